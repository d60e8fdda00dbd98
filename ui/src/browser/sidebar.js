// The sidebar: this computer's Memory pages and chats, then the favorites.
import { ACTIVITY, errorText, INDEX_REFRESH, narrow, program, S, T } from "./state.js";
import { $, acceptDrops, el } from "./dom.js";
import { agentMark, favoriteGlyph, glyphOf } from "./glyphs.js";
import { modalClose, modalOpen } from "./dialogs.js";
import { saveSoon } from "./saving.js";
import { reportLayout } from "./layout.js";
import { openMemory } from "./opening.js";
import { openFavoriteMenu, saveFavorites } from "./favorites.js";
import { ops, provide } from "./ops.js";

export function setSidebar(open) {
  const wasOverlay = S.overlay;
  S.sidebarOpen = open;
  S.overlay = open && narrow();
  document.body.classList.toggle("sidebar-open", open);
  document.body.classList.toggle("sidebar-over", S.overlay);
  $("sidebar").hidden = !open;
  $("chrome-sidebar").setAttribute("aria-pressed", String(open));
  if (S.overlay && !wasOverlay) modalOpen();
  if (!S.overlay && wasOverlay) modalClose();
  drawSidebar();
  reportLayout();
  clearInterval(S.indexTimer);
  S.indexTimer = null;
  if (open) {
    refreshIndex();
    S.indexTimer = setInterval(() => {
      if (document.hidden) return;
      refreshIndex();
      const tab = S.session.active();
      if (!tab || tab.kind === "new") ops.drawFeed();
    }, INDEX_REFRESH);
  }
}

export function toggleSidebar() {
  setSidebar(!S.sidebarOpen);
  saveSoon();
}

export async function refreshIndex() {
  if (S.indexBusy || !S.started) return;
  S.indexBusy = true;
  try {
    const answer = await program.workspaceIndex();
    S.index = { pages: answer?.pages ?? [], chats: answer?.chats ?? [], agents: answer?.agents ?? [] };
    $("sb-status").textContent = "";
    drawSidebar();
  } catch (error) {
    $("sb-status").textContent = errorText(error);
  } finally {
    S.indexBusy = false;
  }
}

function sideRow(glyph, label, detail, run, current, extra) {
  const row = el("button", { type: "button", class: "side-row", "aria-current": current ? "true" : null, title: label }, [
    typeof glyph === "string" ? el("span", { class: "row-glyph", "aria-hidden": "true", text: glyph }) : glyph,
    el("span", { class: "side-text" }, [el("span", { class: "side-label", text: label }), detail ? el("small", { text: detail }) : null]),
    extra,
  ]);
  row.addEventListener("click", () => {
    if (S.overlay) setSidebar(false);
    run();
  });
  return row;
}

function drawSidebar() {
  if (!S.started || !S.sidebarOpen) return;
  const tab = S.session.active();
  const route = tab?.kind === "memory" ? (T.localMemoryRoute(tab.location) ?? {}) : {};
  const signature = JSON.stringify([S.index, route, S.favorites, S.gamesEnabled]);
  if (signature === S.indexSignature) return;
  S.indexSignature = signature;
  const index = S.index ?? { pages: [], chats: [], agents: [] };
  const memory = $("sb-memory");
  memory.hidden = route.app === "chat";
  const pages = index.pages;
  const ids = new Set(pages.map((page) => page.id));
  const top = pages.filter((page) => !page.parentId || !ids.has(page.parentId));
  let current = null;
  if (!route.app || route.app === "memory") {
    const byId = new Map(pages.map((page) => [page.id, page]));
    let node = byId.get(route.record ?? route.scope);
    for (let steps = 0; node && node.parentId && byId.has(node.parentId) && steps < 32; steps += 1) node = byId.get(node.parentId);
    current = node?.id ?? null;
  }
  const memoryList = $("sb-pages");
  memoryList.replaceChildren(
    ...top.map((page) => sideRow(page.type === "folder" ? "▰" : page.type === "page" ? "▤" : "▫", page.title || "Untitled", null,
      () => openMemory(page.type === "folder" ? { scope: page.id } : { record: page.id }), page.id === current)),
  );
  if (!top.length) memoryList.append(el("p", { class: "muted small empty", text: "No pages yet" }));

  const agents = [...index.agents].sort((a, b) => (b.main ? 1 : 0) - (a.main ? 1 : 0) || String(a.name ?? "").localeCompare(String(b.name ?? "")));
  const chats = [...index.chats].sort((a, b) => (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
  const roster = $("sb-chats");
  roster.replaceChildren();
  for (const agent of agents) {
    const mine = chats.filter((chat) => chat.agentId === agent.id);
    const newest = mine[0];
    const busy = mine.find((chat) => chat.activity && chat.activity.state && chat.activity.state !== "idle");
    const line = busy ? (ACTIVITY[busy.activity.state] ?? busy.preview) : newest?.preview
      || (agent.main ? "Your main conversation" : agent.starter === "builder" ? "Builds what you ask for" : "No messages yet");
    const unread = mine.reduce((sum, chat) => sum + (Number(chat.unread) || 0), 0);
    const badge = unread ? el("span", { class: "unread", text: unread > 99 ? "99+" : String(unread) }) : null;
    const row = sideRow(agentMark(agent), agent.name || "Agent", line, () => (newest ? openMemory({ app: "chat", conversation: newest.id }) : startChat(agent)),
      route.app === "chat" && mine.some((chat) => chat.id === route.conversation), badge);
    row.title = newest ? `${agent.name || "Agent"} · ${newest.title}` : agent.name || "Agent";
    roster.append(row);
  }
  for (const chat of chats.filter((entry) => !entry.agentId)) {
    roster.append(sideRow(glyphOf("chat"), chat.title || "Conversation", chat.preview, () => openMemory({ app: "chat", conversation: chat.id }), route.conversation === chat.id));
  }
  if (!roster.childElementCount) roster.append(el("p", { class: "muted small empty", text: "Start a conversation with +" }));
  drawFavoriteList();
}

export async function startChat(agent) {
  const panel = $("sidebar");
  panel.classList.add("pending");
  $("sb-status").textContent = "";
  try {
    const answer = await program.startChat(agent?.id, `Chat with ${agent?.name || "Agent"}`);
    if (answer?.id) {
      if (S.overlay) setSidebar(false);
      await openMemory({ app: "chat", conversation: answer.id });
      refreshIndex();
    }
  } catch (error) {
    $("sb-status").textContent = errorText(error);
  } finally {
    panel.classList.remove("pending");
  }
}

function drawFavoriteList() {
  const section = $("sb-favorites");
  const list = $("sb-favorite-list");
  // The rows are drawn anew for every change; a row that had the keyboard
  // (Delete, or a menu's Move or Remove chosen on it) hands it on below.
  const focused = document.activeElement instanceof Element && list.contains(document.activeElement)
    ? document.activeElement.closest(".favorite") : null;
  const focusedAt = focused ? [...list.children].indexOf(focused) : -1;
  section.hidden = S.favorites.length === 0;
  list.replaceChildren(...S.favorites.map((favorite, index) => {
    const tooltip = favorite.app ? `${favorite.title} · application on this computer` : favorite.location || favorite.path || favorite.title;
    const more = el("button", { type: "button", class: "more", text: "⋯", "aria-label": `Options for ${favorite.title}` });
    const row = el("div", { class: "favorite", draggable: "true", tabindex: "0", title: tooltip, role: "listitem", dataset: { key: favorite.key } }, [
      el("span", { class: "row-glyph", "aria-hidden": "true", text: favoriteGlyph(favorite) }),
      el("span", { class: "side-label", text: favorite.title }), more,
    ]);
    row.addEventListener("click", (event) => {
      if (event.target === more) openFavoriteMenu(favorite, more);
      else ops.openFavorite(favorite);
    });
    row.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      openFavoriteMenu(favorite, row);
    });
    row.addEventListener("keydown", (event) => {
      if (event.key === "Delete") saveFavorites(T.favoritesWithout(S.favorites, favorite.key));
      else if (event.key === "Enter") ops.openFavorite(favorite);
      else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
        event.preventDefault();
        openFavoriteMenu(favorite, row);
      }
    });
    row.addEventListener("dragstart", (event) => event.dataTransfer.setData("text/elvast-favorite", favorite.key));
    acceptDrops(row);
    row.addEventListener("drop", (event) => {
      event.preventDefault();
      event.stopPropagation();
      dropOnFavorites(event, index);
    });
    return row;
  }));
  if (focused) keepFavoriteFocus(list, focused.dataset.key, focusedAt);
}

// The keyboard stays on the favorite it was on, wherever that went; on the
// one that took a removed favorite's place, or the one before it at the end;
// and with none left, on the sidebar's row above the list.
function keepFavoriteFocus(list, key, at) {
  const rows = [...list.children];
  const row = rows.find((candidate) => candidate.dataset.key === key) ?? rows[Math.min(at, rows.length - 1)];
  if (row) {
    row.focus();
    return;
  }
  const above = [...$("sidebar").querySelectorAll("button, [tabindex='0']")]
    .filter((control) => !control.closest("#sb-favorites") && control.getClientRects().length > 0 && !control.disabled
      && (control.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING));
  (above.at(-1) ?? $("chrome-sidebar")).focus();
}

export function dropOnFavorites(event, index) {
  const key = event.dataTransfer.getData("text/elvast-favorite");
  const tabId = event.dataTransfer.getData("text/elvast-tab");
  if (key) {
    if (index !== undefined && S.favorites[index]?.key !== key) saveFavorites(T.favoritesMoved(S.favorites, key, index));
    return;
  }
  const reference = T.referenceOf(S.session.tab(tabId));
  if (!reference) return;
  let list = T.favoritesWith(S.favorites, reference);
  if (index !== undefined) list = T.favoritesMoved(list, reference.key, index);
  saveFavorites(list);
}

provide({ drawSidebar });
