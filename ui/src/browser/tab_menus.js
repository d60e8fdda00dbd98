// The menus of a tab and of a tab group.
import { S, T } from "./state.js";
import { askName } from "./dialogs.js";
import { saveQuietly } from "./saving.js";
import { parkActive, showActive } from "./showing.js";
import { toggleGroup } from "./opening.js";
import { closeTab, closeTabs, moveTabToWindow, otherWindows } from "./moving.js";
import { openMenu } from "./menu.js";
import { toggleFavorite } from "./favorites.js";
import { ops } from "./ops.js";

export async function openTabMenu(id, anchor) {
  const tab = S.session.tab(id);
  if (!tab) return;
  const session = S.session;
  const reference = T.referenceOf(tab);
  const starred = reference && S.favorites.some((entry) => entry.key === reference.key);
  const windows = await otherWindows();
  const tabs = session.state.tabs;
  const at = tabs.indexOf(tab);
  const items = [
    { head: tab.title },
    { label: "New tab to the right", run: async () => {
      await parkActive();
      session.select(id);
      const fresh = session.openNew();
      session.move(fresh.id, session.state.tabs.indexOf(tab) + 1);
      await showActive();
      saveQuietly();
    } },
    { label: starred ? "Remove from favorites" : "Add to favorites", disabled: !reference, run: () => toggleFavorite(tab) },
    "-",
    { label: "Add to new group…", run: async () => {
      const answer = await askName("Name the group", "", true, "grey");
      if (!answer) return;
      session.createGroup([id], answer.name, answer.color);
      ops.drawStrip();
      saveQuietly();
    } },
    ...session.state.groups.filter((group) => group.id !== tab.group).map((group) => ({
      label: `Add to “${group.name || "Group"}”`, color: group.color, run: () => {
        session.addToGroup(id, group.id);
        ops.drawStrip();
        saveQuietly();
      },
    })),
    tab.group ? { label: "Remove from group", run: () => {
      session.removeFromGroup(id);
      ops.drawStrip();
      saveQuietly();
    } } : null,
    "-",
    { label: "Move to new window", run: () => moveTabToWindow(id, null, null) },
    ...windows.map((entry) => ({ label: `Move to window “${entry.title || entry.label}”`, run: () => moveTabToWindow(id, entry.label, null) })),
    "-",
    { label: "Close", run: () => closeTab(id) },
    { label: "Close other tabs", disabled: tabs.length < 2, run: () => closeTabs(tabs.filter((other) => other !== tab).map((other) => other.id)) },
    { label: "Close tabs to the right", disabled: at === tabs.length - 1, run: () => closeTabs(tabs.slice(at + 1).map((other) => other.id)) },
  ].filter(Boolean);
  openMenu(items, anchor, `Menu of ${tab.title}`);
}

export function openGroupMenu(groupId, anchor) {
  const group = S.session.group(groupId);
  if (!group) return;
  const name = group.name || "Group";
  const members = () => S.session.tabsOfGroup(groupId);
  openMenu([
    { head: name },
    { label: group.collapsed ? "Expand" : "Collapse", run: () => toggleGroup(groupId) },
    { label: "Rename and recolour…", run: async () => {
      const answer = await askName("Name the group", group.name, true, group.color);
      if (!answer) return;
      S.session.updateGroup(groupId, { name: answer.name, color: answer.color });
      ops.drawStrip();
      saveQuietly();
    } },
    { label: "New tab in group", run: async () => {
      await parkActive();
      const last = members().pop();
      if (last) S.session.select(last.id);
      const fresh = S.session.openNew();
      S.session.addToGroup(fresh.id, groupId);
      await showActive();
      saveQuietly();
    } },
    "-",
    { label: "Move group to new window", run: async () => {
      const kept = { ...group };
      for (const tab of members()) await moveTabToWindow(tab.id, null, kept);
    } },
    { label: "Ungroup (keep the tabs)", run: () => {
      S.session.ungroup(groupId);
      ops.drawStrip();
      saveQuietly();
    } },
    { label: "Close group", run: () => closeTabs(members().map((tab) => tab.id)) },
  ], anchor, `Menu of group ${name}`);
}
