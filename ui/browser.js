// The chrome page of a main window: its title bar with the window controls,
// and the start of the panels. Commands go through the shell's page bridge.
(function () {
  "use strict";

  const bridge = window.__elvast;
  const host = {
    invoke(name, args) {
      if (!bridge || typeof bridge.invoke !== "function") {
        return Promise.reject("This page runs outside Elvast.");
      }
      return bridge.invoke(name, args ?? {});
    },
    listen(event, handler) {
      if (bridge && typeof bridge.listen === "function") return bridge.listen(event, handler);
      return Promise.resolve(() => {});
    },
  };

  const status = document.getElementById("status");
  function showStatus(text, isError) {
    status.textContent = text;
    status.classList.toggle("error", Boolean(isError));
  }

  function windowAction(action) {
    return host.invoke("desktop_window", { action }).catch((reason) => showStatus(String(reason), true));
  }

  document.getElementById("minimize").addEventListener("click", () => windowAction("minimize"));
  document.getElementById("maximize").addEventListener("click", () => windowAction("toggleMaximize"));
  document.getElementById("close").addEventListener("click", () => windowAction("close"));
  host.listen("browser-close-request", () => windowAction("closeConfirmed"));

  // The title bar moves the window: a press on a drag region hands the drag
  // to the shell.
  document.getElementById("tabstrip").addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !event.target.closest("[data-drag-region]")) return;
    host.invoke("plugin:window|start_dragging").catch(() => {});
  });

  async function start() {
    try {
      const identity = await host.invoke("desktop_window", { action: "identity" });
      document.getElementById("window-label").textContent = identity.label;
      document.title = identity.main ? "Elvast" : `Elvast · ${identity.label}`;
      showStatus("Ready.");
    } catch (reason) {
      showStatus(String(reason), true);
    }
  }

  // Asked by the program before it applies an update: nothing here holds
  // unsaved work yet.
  window.ElvastBrowser = {
    readiness() {
      return { ready: true };
    },
    host,
  };

  start();
})();
