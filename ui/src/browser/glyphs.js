// The glyphs that stand for tabs, favorites, destinations and agents.
import { S, T } from "./state.js";
import { el } from "./dom.js";

const GLYPHS = {
  new: "✦", web: "◍", app: "◆", workspace: "☁", game: "♞", file: "▤", memory: "❖", devices: "▣", corvana: "⬡",
  chat: "✉", agents: "☺", canvas: "▦", compute: "▣", server: "⚙", people: "☻", apps: "◆", games: "♞",
  folder: "▰", page: "▤", note: "▫", tab: "▭", favorite: "★", url: "↗", search: "⌕", ask: "✎", "local-memory": "❖",
};

export const FEED_GLYPHS = { document: "✧", decision: "◗", progress: "≈", artifact: "◇", question: "?" };

export const glyphOf = (key) => GLYPHS[key] ?? "▫";

export function tabGlyph(tab) {
  if (tab.kind === "memory") return glyphOf(T.localMemoryRoute(tab.location)?.app ?? "memory");
  if (tab.kind === "web") return glyphOf(tab.app ? "app" : "web");
  if (tab.kind === "workspace") return glyphOf(T.routeOf(tab.location, S.host.website)?.app ?? "workspace");
  return glyphOf(tab.kind);
}

export function favoriteGlyph(favorite) {
  if (favorite.app) return glyphOf("app");
  if (favorite.kind === "memory") return glyphOf(T.localMemoryRoute(favorite.location)?.app ?? "memory");
  return glyphOf(favorite.kind);
}

function fnv1a(text) {
  let hash = 2166136261;
  for (const char of text) {
    hash ^= char.codePointAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

const MARK_GLYPHS = { leaf: "❦", seed: "◉", spark: "✷", arch: "⌒", orbit: "◎", weave: "⌘" };

export function agentMark(agent) {
  if (agent?.main) return el("span", { class: "mark hue-1", text: "✦", "aria-hidden": "true" });
  const hash = fnv1a(String(agent?.id ?? ""));
  const family = Object.keys(MARK_GLYPHS)[hash % 6];
  const hue = 2 + ((hash >>> 8) % 7);
  return el("span", { class: `mark hue-${hue}`, text: MARK_GLYPHS[family], "aria-hidden": "true" });
}
