// The chrome's inset: where the tab web views start below and beside it.
// Both measures are rounded up, so a view never covers a fraction of a pixel
// of the chrome; the numbers after `||` stand in when nothing was measured.
import { narrow, program, S } from "./state.js";
import { $ } from "./dom.js";

export function inset() {
  const top = Math.ceil($("chrome").getBoundingClientRect().height) || 93;
  const left = S.sidebarOpen && !narrow() ? Math.ceil($("sidebar").getBoundingClientRect().width) || 260 : 0;
  return { top, left };
}

export function reportLayout() {
  const { top, left } = inset();
  document.documentElement.style.setProperty("--chrome-top", `${top}px`);
  program.layout({ top, left }).catch(() => {});
}
