// @ts-check
// The popup page: shows one request of the shell at a time, places it under
// its anchor, and reports choices, keys, dismissal and its size through the
// one command it may call.
import { focusables, panelKey } from "../browser/panel_keys.js";
import { keepEngineMenuToText } from "../browser/engine_menu.js";

const GAP = 6;
const EDGE = 4;
const bridge = /** @type {any} */ (window).__elvast;
const invoke = bridge && typeof bridge.invoke === "function"
  ? (/** @type {string} */ name, /** @type {any} */ args) => bridge.invoke(name, args)
  : async () => null; // outside the program nothing listens
const container = /** @type {HTMLElement} */ (document.getElementById("popup"));
/** @type {any} */
let shown = null;

function report(/** @type {object} */ event) {
  invoke("popup_event", { event: { nonce: shown ? shown.nonce : null, ...event } }).catch(() => {});
}

// A window that cannot be see-through (no compositor) is exactly the
// panel: no room is left round it for a shadow it could not blend.
const opaque = /** @type {any} */ (window).__elvastOpaqueWindow === true;
if (opaque) document.body.classList.add("opaque");

function pad() {
  if (opaque) return 0;
  const value = parseFloat(getComputedStyle(document.body).getPropertyValue("--popup-pad"));
  return Number.isFinite(value) ? value : 18;
}

function place() {
  const panel = /** @type {HTMLElement | null} */ (container.firstElementChild);
  if (!shown || !panel) return;
  const { anchor, viewport } = shown;
  const margin = pad();
  panel.style.maxHeight = `${Math.max(120, viewport.height - (anchor.y + anchor.height) - GAP - 16)}px`;
  panel.style.maxWidth = `${Math.max(160, viewport.width - 20)}px`;
  panel.style.overflow = "auto";
  const box = panel.getBoundingClientRect();
  const width = box.width + 2 * margin;
  const height = box.height + 2 * margin;
  let left = shown.align === "right" ? anchor.x + anchor.width - (width - margin) : anchor.x - margin;
  let top = anchor.y + anchor.height + GAP - margin;
  left = Math.max(EDGE - margin, Math.min(left, viewport.width - width + margin - EDGE));
  top = Math.max(EDGE - margin, Math.min(top, viewport.height - height + margin - EDGE));
  report({ type: "size", left, top, width, height });
  const first = focusables(panel)[0];
  if (first) first.focus({ preventScroll: true });
}

// The next animation frame; a hidden window paints no frames, so a short
// timer stands in when none comes (the popup is hidden until placed).
function nextFrame(/** @type {() => void} */ run) {
  let done = false;
  const once = () => { if (!done) { done = true; run(); } };
  requestAnimationFrame(once);
  setTimeout(once, 50);
}

function show(/** @type {any} */ request) {
  shown = request;
  document.documentElement.dataset.chromeShade = request.shade || "forest";
  container.replaceChildren();
  const panel = document.createElement(request.kind === "menu" ? "div" : "section");
  panel.id = request.id;
  panel.className = request.className || "";
  // Named as the shell names its own panel, so a reader hears which popup it is in.
  panel.setAttribute("role", request.kind === "menu" ? "menu" : "dialog");
  panel.setAttribute("aria-label", request.kind === "menu" ? request.label || "Menu" : request.label || "");
  panel.innerHTML = request.html;
  panel.hidden = false;
  container.append(panel);
  nextFrame(place);
}

function clear() {
  shown = null;
  container.replaceChildren();
}

keepEngineMenuToText(document);
document.addEventListener("keydown", (event) => {
  const panel = container.firstElementChild;
  if (!shown || !panel) return;
  if (event.key === "Escape") {
    event.preventDefault();
    report({ type: "key", key: "Escape" });
  } else if (panelKey(event, panel, shown.kind)) {
    // the panel moved the focus within itself
  } else if (event.ctrlKey && event.key.length === 1) {
    event.preventDefault();
    report({ type: "key", key: event.key, ctrl: true, shift: event.shiftKey, alt: event.altKey });
  }
});

container.addEventListener("click", (event) => {
  const target = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest("[data-act]"));
  if (!target || target.matches("input, select") || target.hasAttribute("disabled")) return;
  report({ type: "act", act: target.dataset.act || "", value: null });
});
container.addEventListener("change", (event) => {
  const target = /** @type {HTMLInputElement} */ (event.target);
  const acting = /** @type {HTMLElement | null} */ (target.closest("[data-act]"));
  if (!acting) return;
  const value = target.type === "radio" || target.type === "checkbox" ? target.checked : target.value;
  // A shade chosen here colours the panel still open as it does the window.
  const shade = /^shade:(.+)$/.exec(acting.dataset.act || "");
  if (shade && value === true) document.documentElement.dataset.chromeShade = shade[1];
  report({ type: "act", act: acting.dataset.act || "", value });
});
window.addEventListener("resize", () => { if (shown) nextFrame(place); });

/** @type {any} */ (window).__elvastPopup = { show, clear };
report({ type: "ready" });
