// The address field's suggestions and what choosing one opens.
import { LOOKUP_DELAY, program, S, T, uuid } from "./state.js";
import { $, el } from "./dom.js";
import { glyphOf } from "./glyphs.js";
import { destinations, openAddress, openDestination, openFrom, openHosted, openMemory, selectTab } from "./opening.js";
import { openFile, openFolder } from "./files.js";
import { ops, provide } from "./ops.js";

function suggestContext() {
  return {
    providerId: S.session.state.providerId, workspaceOrigin: S.host.workspaceOrigin, tabs: S.session.state.tabs,
    activeId: S.session.state.activeId, recents: S.recents, favorites: S.favorites,
    files: S.folder ? S.folder.files.map((name) => ({ folder: S.folder.path, name })) : [],
    memory: S.memory.results, localMemory: S.memory.local, destinations: destinations(),
  };
}

function drawRows() {
  const list = $("nt-suggest");
  const field = $("chrome-address");
  const tab = S.session.active();
  if (!tab || tab.kind !== "new" || document.activeElement !== field) {
    list.hidden = true;
    S.rows = [];
    return;
  }
  const text = field.value.trim();
  S.rows = T.suggest(text, suggestContext());
  if (S.selected >= S.rows.length) S.selected = -1;
  // The same rows drawn again (a Memory lookup that found nothing new, say)
  // keep their elements: a row replaced between the press and the release
  // of a click takes the click with it.
  const keys = S.rows.map((row) => JSON.stringify(row));
  const shown = [...list.children];
  if (keys.length !== shown.length || keys.some((key, index) => shown[index].dataset.key !== key)) {
    list.replaceChildren(...S.rows.map((row, index) => {
      const glyph = row.type === "destination" ? glyphOf(row.id) : glyphOf(row.type);
      return el("li", {
        role: "option", class: "row", id: `nt-row-${index}`, dataset: { key: keys[index] },
        onmousedown: (event) => event.preventDefault(), onclick: () => chooseRow(row),
      }, [
        el("span", { class: "row-glyph", "aria-hidden": "true", text: glyph }),
        el("span", { class: "row-label", text: row.label }),
        el("span", { class: "row-hint", text: row.hint }),
      ]);
    }));
  }
  for (const [index, item] of [...list.children].entries()) item.setAttribute("aria-selected", String(index === S.selected));
  list.hidden = S.rows.length === 0;
  const box = $("chrome-address-wrap").getBoundingClientRect();
  list.style.left = `${Math.max(8, box.left)}px`;
  list.style.width = `${Math.min(box.width, window.innerWidth - 16)}px`;
  list.style.top = `${box.bottom + 6}px`;
  list.style.maxHeight = `${Math.min(440, window.innerHeight * 0.6)}px`;
  if (text.length < 2) {
    S.memory = { text: "", results: [], local: [] };
  } else if (text !== S.memory.text) {
    scheduleLookup(text);
  }
}

function scheduleLookup(text) {
  clearTimeout(S.lookupTimer);
  S.lookupTimer = setTimeout(async () => {
    if ($("chrome-address").value.trim() !== text) return;
    S.memory.text = text;
    const answer = await program.search(text).catch(() => null);
    if ($("chrome-address").value.trim() !== text || !answer) return;
    S.memory = { text, results: answer.results ?? [], local: answer.local ?? [] };
    drawRows();
  }, LOOKUP_DELAY);
}

async function chooseRow(row) {
  $("nt-suggest").hidden = true;
  switch (row.type) {
    case "url":
    case "search":
      return openAddress(row.url);
    case "tab":
      return selectTab(row.id, { fromNewTab: true });
    case "destination":
      return openDestination(row.id);
    case "favorite": {
      const favorite = S.favorites.find((entry) => entry.key === row.key);
      return favorite ? ops.openFavorite(favorite) : undefined;
    }
    case "folder":
      $("chrome-address").value = "";
      await openFolder(row.path);
      return drawRows();
    case "file":
      return openFile(row.folder, row.name);
    case "local-memory":
      return openMemory({ record: row.id });
    case "memory":
      return openHosted({ app: "memory", record: row.id });
    case "ask":
      return openFrom(() => S.session.openLocalMemory({ app: "chat", draft: row.text, draftId: uuid() }));
    default:
      return undefined;
  }
}

function submitField() {
  const field = $("chrome-address");
  const text = field.value.trim();
  const tab = S.session.active();
  if (tab && tab.kind === "new") {
    if (!text) return;
    if (S.selected >= 0 && S.rows[S.selected]) return chooseRow(S.rows[S.selected]);
    const primary = S.rows.find((row) => row.primary);
    if (primary) return chooseRow(primary);
  }
  return openAddress(field.value);
}

export function onFieldKey(event) {
  const tab = S.session.active();
  if (event.key === "Enter") {
    event.preventDefault();
    submitField();
    return;
  }
  if (!tab || tab.kind !== "new") return;
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    const positions = S.rows.length + 1;
    const current = S.selected < 0 ? S.rows.length : S.selected;
    const next = (current + (event.key === "ArrowDown" ? 1 : -1) + positions) % positions;
    S.selected = next === S.rows.length ? -1 : next;
    drawRows();
  } else if (event.key === "Escape" && event.target.value) {
    event.preventDefault();
    event.stopPropagation();
    event.target.value = "";
    S.selected = -1;
    drawRows();
  }
}

provide({ drawRows });
