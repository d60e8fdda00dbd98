// The popup page: draws what the shell sends and reports choices, keys,
// dismissal and its size through the one command it may call.
(function () {
  "use strict";

  const bridge = window.__elvast;
  const invoke = bridge && typeof bridge.invoke === "function"
    ? (name, args) => bridge.invoke(name, args)
    : async () => null;  // outside the program nothing listens
  const surface = document.getElementById("popup");
  let nonce = null;

  function report(event) {
    invoke("popup_event", { event: { nonce, ...event } }).catch(() => {});
  }

  function show(request) {
    nonce = request.nonce ?? null;
    surface.innerHTML = String(request.html ?? "");
    const box = surface.getBoundingClientRect();
    report({ type: "size", width: Math.ceil(box.width), height: Math.ceil(box.height) });
  }

  function clear() {
    nonce = null;
    surface.replaceChildren();
  }

  surface.addEventListener("click", (event) => {
    const target = event.target.closest("[data-choice]");
    if (target) report({ type: "choose", id: target.dataset.choice });
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") report({ type: "dismiss" });
  });

  window.__elvastPopup = { show, clear };
  report({ type: "ready" });
})();
