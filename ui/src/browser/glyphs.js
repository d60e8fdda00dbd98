// The glyphs that stand for tabs, favorites, destinations and agents.
import { S, T } from "./state.js";
import { avatarHtml } from "../../../web/chat/0.1.0/identity.js";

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

// An agent's mark is the tile Chat and Agents draw, so one agent looks the
// same in the sidebar, in its conversations and on its profile.
export function agentMark(agent) {
  const holder = document.createElement("template");
  // The markup escapes the agent's name; the tile is drawn by attributes, not styles.
  holder.innerHTML = avatarHtml(agent?.main ? { ...agent, id: agent.id ?? "main" } : agent, { state: "none", size: 30 });
  const tile = holder.content.firstElementChild;
  tile.setAttribute("aria-hidden", "true");
  tile.removeAttribute("role");
  return tile;
}
