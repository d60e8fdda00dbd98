// The in-page menu (or its copy on the program's popup surface).
import { S } from "./state.js";
import { $, el, quietTooltip, restoreTooltip } from "./dom.js";
import { modalClose, modalOpen } from "./dialogs.js";
import { closePopups, closeSurface, showOnSurface } from "./surface.js";

function menuMarkup(items) {
  const menu = el("div", { class: "menu-list", role: "menu" });
  items.forEach((item, index) => {
    if (item === "-") menu.append(el("hr", { role: "separator" }));
    else if (item.head !== undefined) menu.append(el("p", { class: "menu-head", text: item.head }));
    else {
      const entry = el("button", { type: "button", role: "menuitem", class: "menu-item", disabled: item.disabled, dataset: { act: `menu:${index}` } }, [
        item.color ? el("span", { class: `swatch small colour-${item.color}`, "aria-hidden": "true" }) : null,
        el("span", { text: item.label }),
      ]);
      menu.append(entry);
    }
  });
  return menu;
}

export function openMenu(items, anchor, label) {
  closeMenu();
  closePopups();
  const panel = $("tab-menu");
  panel.replaceChildren(menuMarkup(items));
  panel.setAttribute("aria-label", label);
  S.menu = { items, anchor };
  quietTooltip(anchor);
  if (S.nativePopups && showOnSurface("menu", panel, label, "left", anchor)) return;
  panel.hidden = false;
  const box = anchor.getBoundingClientRect();
  const height = panel.offsetHeight;
  panel.style.left = `${Math.max(4, Math.min(box.left, window.innerWidth - panel.offsetWidth - 4))}px`;
  panel.style.top = `${Math.max(4, Math.min(box.bottom + 2, window.innerHeight - height - 4))}px`;
  S.menu.inPage = true;
  modalOpen();
  panel.querySelector(".menu-item:not([disabled])")?.focus();
}

export function closeMenu(giveFocus) {
  const menu = S.menu;
  if (!menu) return;
  S.menu = null;
  restoreTooltip();
  const panel = $("tab-menu");
  if (menu.inPage) {
    panel.hidden = true;
    modalClose();
  } else {
    closeSurface();
  }
  if (giveFocus) menu.anchor?.focus?.();
}

export function onMenuKey(event) {
  const entries = [...$("tab-menu").querySelectorAll(".menu-item:not([disabled])")];
  const at = entries.indexOf(document.activeElement);
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    const by = event.key === "ArrowDown" ? 1 : -1;
    entries[(at + by + entries.length) % entries.length]?.focus();
  } else if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closeMenu(true);
  } else if (event.key === "Tab") {
    closeMenu(false);
  }
}
