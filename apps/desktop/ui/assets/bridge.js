// The page's half of the native bridge. A command goes to the native side as
// one message and comes back as one reply, {"ok": value} or {"error": value};
// events and progress messages arrive through the single page function
// window.__velkReceive, each as a JSON text.
"use strict";
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velk;
  const channels = new Map();
  const listeners = new Set();
  let nextChannel = 1;

  async function invoke(cmd, args, onProgress) {
    if (!handler) throw "native bridge unavailable";
    const message = { cmd, args: args === undefined ? {} : args };
    let channel = 0;
    if (typeof onProgress === "function") {
      channel = nextChannel++;
      channels.set(channel, onProgress);
      message.channels = { onProgress: channel };
    }
    try {
      const reply = JSON.parse(await handler.postMessage(JSON.stringify(message)));
      if (Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
      return reply.ok;
    } finally {
      if (channel) channels.delete(channel);
    }
  }

  function receive(text) {
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (payload.kind === "event") {
      for (const listener of listeners) {
        try {
          listener(payload.event, payload.payload);
        } catch (error) {
          console.error(error);
        }
      }
    } else if (payload.kind === "progress") {
      const onProgress = channels.get(payload.channel);
      if (onProgress) onProgress(payload.message);
    }
  }

  Object.defineProperty(window, "__velkReceive", { value: receive, writable: false, configurable: false });
  Object.defineProperty(window, "velkNative", {
    value: Object.freeze({ invoke, listen: (fn) => listeners.add(fn) }),
    writable: false,
    configurable: false,
  });
})();
