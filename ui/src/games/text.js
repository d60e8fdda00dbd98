// The forms the Games page writes things in, and the two helpers that set a
// line's text and tone or show and hide an element.
import { formatDateTime } from "../../../web/shared/dates.js";
import { page } from "./state.js";

export function packName(entry) {
  if (!entry) return "";
  return `${entry.label || "Pack"} · pack ${entry.version}`;
}
export function eventTime(at) {
  return formatDateTime(at * 1000);
}
export function spot(position) {
  return `(${Number(position[0]).toFixed(1)}, ${Number(position[2]).toFixed(1)})`;
}
export function size(bytes) {
  return `${(Number(bytes || 0) / 1048576).toFixed(1)} MB`;
}
export function productName() {
  return page.status?.app?.edition === "beta" ? "Elvast Beta" : "Elvast";
}
export function hasPosition(value) {
  return value && Array.isArray(value.position) && value.position.length === 3;
}

export function setLine(element, text, tone) {
  element.textContent = text || "";
  element.classList.toggle("good", tone === "good");
  element.classList.toggle("bad", tone === "bad");
}
export function show(element, visible) {
  element.hidden = !visible;
}
