// The popups' panels, drawn in the page or on the program's popup surface.
import { errorText, program, randomHex, S } from "./state.js";
import { $, restoreTooltip } from "./dom.js";
import { modalClose } from "./dialogs.js";

export const POPUPS = {
  launcher: { button: "chrome-launcher", panel: "sb-launcher", label: "Applications" },
  account: { button: "chrome-account", panel: "account-menu", label: "Account and workspace" },
  settings: { button: "chrome-settings", panel: "settings-menu", label: "Settings" },
};

export function showOnSurface(kind, panel, label, align, anchor) {
  const box = anchor.getBoundingClientRect();
  const nonce = randomHex(8);
  S.nonce = nonce;
  program.openPopup({
    nonce, kind, id: panel.id, className: panel.className, html: panel.innerHTML, label, align, shade: S.shade,
    anchor: { x: box.left, y: box.top, width: box.width, height: box.height },
    viewport: { width: window.innerWidth, height: window.innerHeight },
  }).catch((error) => {
    console.warn("The popup surface did not open:", errorText(error));
    if (S.nonce === nonce) S.nonce = null;
  });
  return true;
}

export function closeSurface() {
  if (!S.nonce) return;
  const nonce = S.nonce;
  S.nonce = null;
  program.closePopup(nonce).catch(() => {});
}

export function hidePopup(name) {
  const popup = POPUPS[name];
  $(popup.panel).hidden = true;
  $(popup.button).setAttribute("aria-expanded", "false");
  restoreTooltip();
}

export function closePopups() {
  const name = S.popup;
  if (!name) return;
  S.popup = null;
  hidePopup(name);
  if (S.popupInPage) modalClose();
  else closeSurface();
}
