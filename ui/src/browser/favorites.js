// Favorites: kept by the program, shown in the sidebar and the toolbar.
import { errorText, program, S, T } from "./state.js";
import { note } from "./dom.js";
import { askName } from "./dialogs.js";
import { parkActive } from "./showing.js";
import { openAddress, openCorvana, openDevices, openGames, openHosted, openMemory, selectTab } from "./opening.js";
import { openMenu } from "./menu.js";
import { drawToolbar } from "./toolbar.js";
import { openFile } from "./files.js";
import { ops, provide } from "./ops.js";

export async function loadFavorites() {
  const list = await program.loadFavorites().catch(() => []);
  S.favorites = T.favoritesWith(list, null);
  drawFavoritesEverywhere();
}

function drawFavoritesEverywhere() {
  ops.drawSidebar();
  drawToolbar();
  if (S.session.active()?.kind === "new") ops.drawNewTab();
}

export async function saveFavorites(list) {
  S.favorites = list;
  try {
    await program.saveFavorites(JSON.parse(JSON.stringify(list)));
  } catch (error) {
    note(errorText(error), "bad");
  }
  drawFavoritesEverywhere();
}

export async function toggleFavorite(tab) {
  const reference = T.referenceOf(tab);
  if (!reference) return;
  if (S.favorites.some((entry) => entry.key === reference.key)) {
    await saveFavorites(T.favoritesWithout(S.favorites, reference.key));
    note(`Removed “${reference.title}” from favorites.`, "good");
  } else {
    await saveFavorites(T.favoritesWith(S.favorites, reference));
    note(`“${reference.title}” is a favorite now. Find it in the sidebar (Ctrl+B).`, "good");
  }
}

async function openFavorite(favorite) {
  switch (favorite.kind) {
    case "memory":
      return openMemory(T.localMemoryRoute(favorite.location) ?? {});
    case "corvana":
      return openCorvana(T.localCorvanaRoute(favorite.location) ?? {});
    case "devices":
      return openDevices();
    case "game":
      return openGames();
    case "file": {
      const path = favorite.path ?? "";
      const separator = path.includes("\\") ? "\\" : "/";
      const parts = path.split(/[/\\]/);
      const name = parts.pop();
      return openFile(parts.join(separator), name);
    }
    case "workspace":
      return openHosted(null, { location: favorite.location });
    default: {
      const open = S.session.state.tabs.find((tab) => tab.kind === "web" && (favorite.app
        ? tab.app && tab.app.project === favorite.app.project && tab.app.release === favorite.app.release
        : tab.location === favorite.location));
      if (open) return selectTab(open.id, { fromNewTab: true });
      await parkActive();
      const before = S.session.active();
      S.session.openNew();
      if (before?.kind === "new") S.session.discardNew(before.id);
      return openAddress(favorite.location || "http://127.0.0.1:1/", favorite.app);
    }
  }
}

export function openFavoriteMenu(favorite, anchor) {
  const at = S.favorites.findIndex((entry) => entry.key === favorite.key);
  openMenu([
    { head: favorite.title },
    { label: "Open", run: () => openFavorite(favorite) },
    { label: "Rename…", run: async () => {
      const answer = await askName("Name this favorite", favorite.title, false);
      if (answer?.name) await saveFavorites(T.favoritesRenamed(S.favorites, favorite.key, answer.name));
    } },
    { label: "Move up", disabled: at === 0, run: () => saveFavorites(T.favoritesMoved(S.favorites, favorite.key, at - 1)) },
    { label: "Move down", disabled: at === S.favorites.length - 1, run: () => saveFavorites(T.favoritesMoved(S.favorites, favorite.key, at + 1)) },
    "-",
    { label: "Remove from favorites", run: () => saveFavorites(T.favoritesWithout(S.favorites, favorite.key)) },
  ], anchor, `Menu of ${favorite.title}`);
}

provide({ openFavorite });
