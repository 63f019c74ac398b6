// The native console: shows what the native side answers, logs every event,
// runs any command with JSON arguments and answers the close question.
"use strict";
(() => {
  const native = window.velkNative;
  const $ = (id) => document.getElementById(id);
  const show = (value) => JSON.stringify(value, null, 2);

  function log(kind, text) {
    const item = document.createElement("li");
    const time = document.createElement("time");
    time.textContent = new Date().toISOString().slice(11, 23);
    const body = document.createElement("code");
    body.textContent = `${kind} ${text}`;
    item.append(time, " ", body);
    $("event-log").prepend(item);
  }

  async function fill(id, cmd) {
    const target = $(id);
    try {
      target.textContent = show(await native.invoke(cmd, {}));
      target.className = "ok";
    } catch (error) {
      target.textContent = `error: ${show(error)}`;
      target.className = "error";
    }
  }

  if (!native) {
    document.body.dataset.bridge = "missing";
    return;
  }

  native.listen(async (event, payload) => {
    log("event", `${event} ${JSON.stringify(payload)}`);
    if (event === "mesh://flush-before-close" && payload && typeof payload.requestId === "number") {
      const allowClose = !$("refuse-close").checked;
      try {
        await native.invoke("app_close_flush_ack", { requestId: payload.requestId, allowClose });
        log("answer", `app_close_flush_ack allowClose=${allowClose}`);
      } catch (error) {
        log("answer", `app_close_flush_ack failed: ${JSON.stringify(error)}`);
      }
    }
  });

  $("run-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const cmd = $("run-command").value.trim();
    const out = $("run-result");
    let args;
    try {
      args = JSON.parse($("run-args").value || "{}");
    } catch (error) {
      out.textContent = `arguments are not JSON: ${error.message}`;
      out.className = "error";
      return;
    }
    const onProgress = $("run-progress").checked ? (m) => log("progress", JSON.stringify(m)) : undefined;
    const started = performance.now();
    try {
      const value = await native.invoke(cmd, args, onProgress);
      out.textContent = show(value);
      out.className = "ok";
    } catch (error) {
      out.textContent = `error: ${show(error)}`;
      out.className = "error";
    }
    log("reply", `${cmd} in ${(performance.now() - started).toFixed(2)} ms`);
  });

  Promise.all([
    fill("bootstrap-status", "bootstrap_status"),
    fill("security-status", "security_status"),
    fill("window-mode", "window_mode"),
  ]).then(() => {
    document.body.dataset.ready = "true";
  });
})();
