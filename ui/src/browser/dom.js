// Small helpers for building and finding the page's elements.
import { S } from "./state.js";

export const $ = (id) => document.getElementById(id);

export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of [].concat(children)) if (child) node.append(child);
  return node;
}

// The tab that was shown when the new tab page's line last spoke.
let noteTab = null;

export function note(text, tone) {
  const line = $("nt-status");
  noteTab = S.session?.active()?.id ?? null;
  line.textContent = text || "";
  line.classList.toggle("good", tone === "good");
  line.classList.toggle("bad", tone === "bad");
}

// The line tells of what was just done where the person was, such as a star
// given to a site's tab: once another tab is shown it has nothing to say
// there, and a new tab opened later starts without it.
export function forgetNoteUnlessOn(tab) {
  if (tab?.id !== noteTab && $("nt-status").textContent) note("");
}

export const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};

// The desktop engine draws a control's `title` as a window of its own, above
// every other, so the tooltip of the control that opened a popup or a menu
// would cover what it opened: that control has no tooltip while it is open.
let quieted = null;

export function quietTooltip(control) {
  restoreTooltip();
  const title = control?.getAttribute?.("title");
  if (!title) return;
  quieted = { control, title };
  control.removeAttribute("title");
}

export function restoreTooltip() {
  if (!quieted) return;
  const { control, title } = quieted;
  quieted = null;
  if (!control.hasAttribute("title")) control.setAttribute("title", title);
}

// Lets `node` take drops that `wanted` accepts. A drop is offered to the
// element the pointer last entered, and the engine takes that element's
// answer to dragenter as the answer until a dragover follows: both are
// cancelled, or a drop let go just after the pointer crossed a tab's glyph
// or title would be refused.
export function acceptDrops(node, wanted = () => true) {
  const accept = (event) => {
    if (wanted(event)) event.preventDefault();
  };
  node.addEventListener("dragenter", accept);
  node.addEventListener("dragover", accept);
}
