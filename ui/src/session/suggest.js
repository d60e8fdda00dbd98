// The rows offered under the address field as the person types.
import { classifyAddress } from "./addresses.js";
import { provider } from "./routes.js";
import { DESTINATIONS, MOST_TABS_SEEN, isString } from "./tables.js";

export function suggest(input, context = {}) {
  const text = String(input ?? "").trim();
  if (!text) return [];
  const needle = text.toLowerCase();
  const has = (value) => isString(value) && value.toLowerCase().includes(needle);
  const classified = classifyAddress(text, context);
  const rows = [];
  if (classified.ok && !classified.search) {
    rows.push({ type: "url", label: `Open ${classified.url}`, hint: classified.kind === "workspace" ? "Your workspace" : "Website", url: classified.url, kind: classified.kind, primary: true });
  }
  // A destination named by what was typed ("mem" for Memory) is what the
  // person is after: it comes before the open tabs, whose titles and
  // addresses (a search site's results for "memory") match only in passing;
  // a destination that matches by its hint alone follows them.
  const destinations = (context.destinations ?? DESTINATIONS).filter((entry) => has(entry.name) || has(entry.hint)).slice(0, 4);
  const destinationRow = (entry) => ({ type: "destination", label: entry.name, hint: entry.group === "online" ? `${entry.hint} · online` : entry.hint, id: entry.id });
  destinations.filter((entry) => has(entry.name)).forEach((entry) => rows.push(destinationRow(entry)));
  const tabs = (context.tabs ?? []).filter((tab) => tab.id !== context.activeId && tab.kind !== "new").slice(0, MOST_TABS_SEEN);
  tabs.filter((tab) => has(tab.title) || has(tab.location) || has(tab.path)).slice(0, 3)
    .forEach((tab) => rows.push({ type: "tab", label: tab.title, hint: "Open tab", id: tab.id }));
  destinations.filter((entry) => !has(entry.name)).forEach((entry) => rows.push(destinationRow(entry)));
  (context.favorites ?? []).filter((entry) => has(entry.title)).slice(0, 4)
    .forEach((entry) => rows.push({ type: "favorite", label: entry.title, hint: "Favorite", key: entry.key }));
  (context.recents ?? []).filter(has).slice(0, 3)
    .forEach((path) => rows.push({ type: "folder", label: path, hint: "Folder on this computer", path }));
  (context.files ?? []).filter((file) => has(file.name)).slice(0, 4)
    .forEach((file) => rows.push({ type: "file", label: file.name, hint: file.folder, folder: file.folder, name: file.name }));
  (context.localMemory ?? []).slice(0, 5)
    .forEach((hit) => rows.push({ type: "local-memory", label: hit.title || "Untitled", hint: `Memory on this computer · ${hit.type || "record"}`, id: hit.id }));
  (context.memory ?? []).slice(0, 5)
    .forEach((hit) => rows.push({ type: "memory", label: hit.title || "Untitled", hint: `Workspace Memory · ${hit.type || "record"}`, id: hit.id }));
  if (classified.ok && classified.search) {
    rows.push({ type: "search", label: `Search the web for “${text}”`, hint: provider(context.providerId).name, url: classified.url, primary: true });
  }
  rows.push({ type: "ask", label: `Ask an agent: “${text}”`, hint: "Starts a conversation in Chat; nothing is sent until you send it", text });
  return rows;
}
