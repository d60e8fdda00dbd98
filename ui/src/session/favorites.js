// Favorites: the reference a tab leaves when it is kept, and the kept list
// read back, grown, shrunk, reordered and renamed, each as a new list.
import { cleanRelease } from "./records.js";
import { KINDS, MOST_FAVORITES, clamp, cut, isObject, isString } from "./tables.js";

export function referenceOf(tab) {
  if (!tab || tab.kind === "new") return null;
  if (tab.kind === "file") return tab.path ? { key: `file:${tab.path}`, kind: "file", title: tab.title, location: "", path: tab.path, app: null } : null;
  if (tab.kind === "game") return { key: "game", kind: "game", title: "Games", location: "game:room", path: null, app: null };
  if (tab.kind === "web" && tab.app) {
    return { key: `app:${tab.app.project}:${tab.app.release}`, kind: "web", title: tab.app.name || tab.title, location: tab.location, path: null, app: { ...tab.app } };
  }
  if (!tab.location) return null;
  return { key: `${tab.kind}:${tab.location}`, kind: tab.kind, title: tab.title, location: tab.location, path: null, app: null };
}
export function sanitizeFavorite(item) {
  if (!isObject(item) || !isString(item.key) || !item.key || item.key.length > 2100) return null;
  if (!KINDS.includes(item.kind) || item.kind === "new") return null;
  return {
    key: item.key, kind: item.kind,
    title: cut(isString(item.title) && item.title ? item.title : "Favorite", 120),
    location: isString(item.location) ? cut(item.location, 2048) : "",
    path: isString(item.path) ? item.path : null,
    app: cleanRelease(item.app),
  };
}
export function cleanFavorites(list) {
  const seen = new Set();
  const clean = [];
  for (const entry of Array.isArray(list) ? list : []) {
    const favorite = sanitizeFavorite(entry);
    if (favorite && !seen.has(favorite.key)) {
      seen.add(favorite.key);
      clean.push(favorite);
    }
  }
  return clean.slice(0, MOST_FAVORITES);
}
export function favoritesWith(list, reference) {
  const clean = cleanFavorites(list);
  const favorite = sanitizeFavorite(reference);
  if (favorite && !clean.some((entry) => entry.key === favorite.key)) clean.push(favorite);
  return clean.slice(0, MOST_FAVORITES);
}
export function favoritesWithout(list, key) {
  return cleanFavorites(list).filter((entry) => entry.key !== key);
}
export function favoritesMoved(list, key, index) {
  const clean = cleanFavorites(list);
  const from = clean.findIndex((entry) => entry.key === key);
  if (from < 0) return clean;
  const [entry] = clean.splice(from, 1);
  clean.splice(clamp(Math.trunc(Number(index) || 0), 0, clean.length), 0, entry);
  return clean;
}
export function favoritesRenamed(list, key, title) {
  return cleanFavorites(list).map((entry) => (entry.key === key && title ? { ...entry, title: cut(title, 120) } : entry));
}
