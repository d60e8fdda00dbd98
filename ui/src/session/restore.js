// A saved session read back into a fresh one: the search provider, the
// groups, the open and the recently closed tabs and the one shown. Every
// entry is checked (a session file is outside input) and every id is noted,
// so a tab drawn later never takes the id of one read back.
import { cleanTab } from "./records.js";
import { GROUP_COLORS, GROUP_ID, MOST_CLOSED, MOST_GROUPS, SEARCH, cut, isObject, isString } from "./tables.js";

export function restoreSession(state, saved, noteId) {
  const tabOf = (id) => state.tabs.find((tab) => tab.id === id) ?? null;
  const groupOf = (id) => state.groups.find((group) => group.id === id) ?? null;
  if (SEARCH.some((entry) => entry.id === saved.providerId)) state.providerId = saved.providerId;
  for (const entry of (Array.isArray(saved.groups) ? saved.groups : []).slice(0, MOST_GROUPS)) {
    if (!isObject(entry) || !isString(entry.id) || !GROUP_ID.test(entry.id) || groupOf(entry.id)) continue;
    state.groups.push({
      id: entry.id, name: cut(isString(entry.name) ? entry.name : "", 60),
      color: GROUP_COLORS.includes(entry.color) ? entry.color : "grey", collapsed: entry.collapsed === true,
    });
  }
  for (const entry of Array.isArray(saved.tabs) ? saved.tabs : []) {
    const tab = cleanTab(entry);
    if (!tab || tabOf(tab.id) || (tab.kind === "game" && state.tabs.some((other) => other.kind === "game"))) continue;
    if (tab.group && !groupOf(tab.group)) tab.group = null;
    noteId(tab.id);
    state.tabs.push(tab);
  }
  for (const entry of (Array.isArray(saved.closed) ? saved.closed : []).slice(0, MOST_CLOSED)) {
    const tab = cleanTab(entry);
    if (!tab || tabOf(tab.id) || state.closed.some((other) => other.id === tab.id)) continue;
    noteId(tab.id);
    // A new tab is no place to come back to (see removing a tab).
    if (tab.kind === "new") continue;
    tab.group = null;
    state.closed.push(tab);
  }
  state.activeId = tabOf(saved.activeId) ? saved.activeId : (state.tabs[0]?.id ?? null);
  for (const tab of state.tabs) tab.resident = tab.id === state.activeId;
}
