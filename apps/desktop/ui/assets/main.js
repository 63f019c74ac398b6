// Placeholder until the interface build lands: shows that the page loaded.
document.getElementById("app").textContent = "VELK";
