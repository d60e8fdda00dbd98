// The tab strip, which is also the window's title bar.
import { GROUP_COLOURS, S } from "./state.js";
import { $, acceptDrops, el, setText } from "./dom.js";
import { tabGlyph } from "./glyphs.js";
import { saveQuietly } from "./saving.js";
import { selectTab, toggleGroup } from "./opening.js";
import { closeTab, moveTabToWindow } from "./moving.js";
import { openGroupMenu, openTabMenu } from "./tab_menus.js";
import { openMenu } from "./menu.js";
import { failedTitle } from "./failure.js";
import { provide } from "./ops.js";

// The strip keeps one node per tab and per group for as long as they live:
// a redraw when a tab's page reports in changes only what differs, so a drag,
// hover or focus under way in the strip survives it.
const stripNodes = { tabs: new Map(), heads: new Map(), selected: null };

function drawStrip() {
  const strip = $("chrome-tabs");
  const session = S.session;
  const active = session.active();
  const wanted = [];
  let lastGroup = null;
  for (const tab of session.state.tabs) {
    const group = tab.group ? session.group(tab.group) : null;
    if (group && tab.group !== lastGroup) wanted.push(groupHeadNode(group));
    lastGroup = tab.group;
    wanted.push(tabNode(tab, group, tab === active));
  }
  forgetGone(stripNodes.tabs, (id) => session.tab(id));
  forgetGone(stripNodes.heads, (id) => session.group(id));
  wanted.forEach((node, at) => {
    if (strip.children[at] !== node) strip.insertBefore(node, strip.children[at] ?? null);
  });
  while (strip.children.length > wanted.length) strip.lastElementChild.remove();
  showOverflow();
  if (stripNodes.selected !== active?.id) {
    stripNodes.selected = active?.id ?? null;
    keepSelectedInSight();
  }
}

// Tabs shrink to their narrowest as the window narrows; past that the strip
// scrolls, and a control after it lists every tab, so none is out of reach.
function showOverflow() {
  const strip = $("chrome-tabs");
  $("chrome-overflow").hidden = strip.scrollWidth <= strip.clientWidth + 1;
}

// The chosen tab is wholly in the strip's sight: scrolled to when it is
// chosen, and again whenever the strip changes width (the window narrowed,
// the control after the strip came, a restart laying the window out), which
// otherwise left it cut at an edge or out of sight.
function keepSelectedInSight() {
  const strip = $("chrome-tabs");
  const selected = strip.querySelector(".tab.selected");
  if (!selected) return;
  const sight = strip.getBoundingClientRect();
  const tab = selected.getBoundingClientRect();
  if (tab.left < sight.left) strip.scrollLeft -= sight.left - tab.left;
  else if (tab.right > sight.right) strip.scrollLeft += Math.min(tab.right - sight.right, tab.left - sight.left);
}

export function watchOverflow() {
  new ResizeObserver(() => {
    showOverflow();
    keepSelectedInSight();
  }).observe($("chrome-tabs"));
  $("chrome-overflow").addEventListener("click", (event) => openOverflowMenu(event.currentTarget));
}

function openOverflowMenu(anchor) {
  const active = S.session.active();
  const items = S.session.state.tabs.map((tab) => {
    const title = S.session.displayOf(tab).title + (tab.dirty ? " •" : "");
    return { label: `${tab === active ? "✓" : tabGlyph(tab)}  ${title}`, run: () => selectTab(tab.id) };
  });
  openMenu([{ head: `${items.length} open tabs` }, ...items], anchor, "All tabs");
}

function forgetGone(nodes, lives) {
  for (const [id, node] of nodes) {
    if (lives(id)) continue;
    node.remove();
    nodes.delete(id);
  }
}

function groupHeadNode(group) {
  let head = stripNodes.heads.get(group.id);
  if (!head) {
    const id = group.id;
    // A group's head stands among the tabs, so it is one of the tab list's
    // own entries: the arrows reach it, and Enter or a click folds the group.
    head = el("button", { type: "button", class: "group-head", role: "tab", "aria-selected": "false", tabindex: "-1", dataset: { group: id } });
    head.addEventListener("click", () => toggleGroup(id));
    head.addEventListener("keydown", (event) => {
      if (stepAlongStrip(event, head)) return;
      if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
        event.preventDefault();
        openGroupMenu(id, head);
      }
    });
    head.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      openGroupMenu(id, head);
    });
    acceptDrops(head, carriesTab);
    head.addEventListener("drop", (event) => {
      event.preventDefault();
      const tabId = event.dataTransfer.getData("text/elvast-tab");
      if (S.session.addToGroup(tabId, id)) {
        drawStrip();
        saveQuietly();
      }
    });
    stripNodes.heads.set(id, head);
  }
  const count = S.session.tabsOfGroup(group.id).length;
  const name = group.name || "Group";
  setText(head, group.collapsed ? `${name} ▸` : name);
  head.title = `${name} · ${count} tab${count === 1 ? "" : "s"}. Click to ${group.collapsed ? "expand" : "collapse"}; right-click for options.`;
  head.setAttribute("aria-expanded", String(!group.collapsed));
  head.style.background = GROUP_COLOURS[group.color];
  return head;
}

function tabNode(tab, group, selected) {
  let item = stripNodes.tabs.get(tab.id);
  if (!item) {
    item = newTabNode(tab.id);
    stripNodes.tabs.set(tab.id, item);
  }
  const display = { ...S.session.displayOf(tab) };
  display.title = failedTitle(tab) ?? display.title;
  const control = item.querySelector(".tab-main");
  control.title = display.real ? `${display.title} · ${display.real}` : display.title;
  item.dataset.kind = tab.kind;
  control.tabIndex = selected ? 0 : -1;
  control.setAttribute("aria-selected", String(selected));
  setText(item.querySelector(".tab-glyph"), tabGlyph(tab));
  setText(item.querySelector(".tab-title"), display.title + (tab.dirty ? " •" : ""));
  item.querySelector(".tab-close").title = `Close ${display.title}`;
  item.querySelector(".badge").hidden = tab.kind !== "workspace";
  item.classList.toggle("selected", selected);
  item.classList.toggle("dirty", tab.dirty);
  item.classList.toggle("app", Boolean(display.app));
  item.classList.toggle("online", Boolean(display.online));
  item.classList.toggle("grouped", Boolean(group));
  item.hidden = Boolean(group?.collapsed) && !selected;
  if (group) item.style.setProperty("--group", GROUP_COLOURS[group.color]);
  else item.style.removeProperty("--group");
  return item;
}

// A tab of the strip is two controls side by side in one piece that is
// dragged: the tab itself, which the tab list holds and the keyboard selects
// (Delete closes it, the menu key opens its menu), and the close for the
// pointer. A button inside the tab's own control would make the two one
// control to a screen reader, and a tab list holds tabs alone, so the close
// is left out of what a reader lists; the tab says its key instead.
function newTabNode(id) {
  const control = el("div", { class: "tab-main", role: "tab", "aria-keyshortcuts": "Delete" }, [
    el("span", { class: "tab-glyph", "aria-hidden": "true" }),
    el("span", { class: "tab-title" }),
    el("span", { class: "badge", text: "online" }),
  ]);
  const close = el("button", { type: "button", class: "tab-close", text: "×", tabindex: "-1", "aria-hidden": "true" });
  const item = el("div", { class: "tab", role: "presentation", draggable: "true", dataset: { tab: id } }, [control, close]);
  item.addEventListener("click", (event) => {
    if (event.target.closest(".tab-close")) closeTab(id);
    else selectTab(id);
  });
  item.addEventListener("auxclick", (event) => {
    if (event.button === 1) closeTab(id);
  });
  item.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    openTabMenu(id, control);
  });
  control.addEventListener("keydown", (event) => {
    const tab = S.session.tab(id);
    if (tab) onTabKey(event, tab, control);
  });
  let carried = false;
  item.addEventListener("dragstart", (event) => {
    event.dataTransfer.setData("text/elvast-tab", id);
    event.dataTransfer.effectAllowed = "move";
    // The engine pictures the tab as it stands when this handler returns. A
    // tab of the strip is see-through, which a screen without a compositor
    // shows as a blank box: the picture is taken of the tab drawn whole, and
    // the tab left behind is dimmed only after (unless the drag already ended).
    carried = true;
    item.classList.add("drag-picture");
    setTimeout(() => {
      item.classList.remove("drag-picture");
      item.classList.toggle("dragging", carried);
    }, 0);
  });
  item.addEventListener("dragend", (event) => {
    carried = false;
    item.classList.remove("dragging", "drag-picture");
    if (event.dataTransfer.dropEffect === "none" && S.session.state.tabs.length > 1 && outsideWindow(event)) {
      moveTabToWindow(id, null, null);
    }
  });
  acceptDrops(item, carriesTab);
  item.addEventListener("dragover", (event) => {
    if (carriesTab(event)) item.classList.add("drop-before");
  });
  item.addEventListener("dragleave", (event) => {
    if (!item.contains(event.relatedTarget)) item.classList.remove("drop-before");
  });
  item.addEventListener("drop", (event) => {
    event.preventDefault();
    item.classList.remove("drop-before");
    const moved = event.dataTransfer.getData("text/elvast-tab");
    const index = S.session.state.tabs.findIndex((tab) => tab.id === id);
    if (!moved || moved === id || index < 0) return;
    S.session.move(moved, index);
    drawStrip();
    saveQuietly();
  });
  return item;
}

const carriesTab = (event) => event.dataTransfer.types.includes("text/elvast-tab");

const outsideWindow = (event) => event.clientX <= 0 || event.clientY <= 0 || event.clientX >= window.innerWidth || event.clientY >= window.innerHeight;

// Left and Right go along the strip's entries, the tabs shown and the
// groups' heads, wrapping at either end.
function stepAlongStrip(event, from) {
  if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return false;
  event.preventDefault();
  const entries = [...$("chrome-tabs").querySelectorAll(".tab:not([hidden]) > .tab-main, .group-head")];
  const at = entries.indexOf(from);
  const by = event.key === "ArrowLeft" ? -1 : 1;
  entries[(at + by + entries.length) % entries.length]?.focus();
  return true;
}

function onTabKey(event, tab, control) {
  if (stepAlongStrip(event, control)) return;
  if (event.key === "Delete") {
    event.preventDefault();
    closeTab(tab.id);
  } else if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    selectTab(tab.id);
  } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
    event.preventDefault();
    openTabMenu(tab.id, control);
  }
}

provide({ drawStrip });
