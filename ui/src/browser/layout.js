// The chrome's inset: where the tab web views start below and beside it.
import { narrow, program, S, SIDEBAR_WIDTH } from "./state.js";
import { $ } from "./dom.js";

export function inset() {
  const top = Math.round($("chrome").getBoundingClientRect().height) || 92;
  const left = S.sidebarOpen && !narrow() ? SIDEBAR_WIDTH : 0;
  return { top, left };
}

export function reportLayout() {
  const { top, left } = inset();
  document.documentElement.style.setProperty("--chrome-top", `${top}px`);
  program.layout({ top, left }).catch(() => {});
}
