// Opening and selecting tabs: applications, destinations and typed addresses.
import { program, S, T } from "./state.js";
import { $ } from "./dom.js";
import { saveQuietly, saveSoon } from "./saving.js";
import { inset } from "./layout.js";
import { liveReleaseAddress, parkActive, queue, releaseServedAt, showActive, showPanel } from "./showing.js";
import { drawToolbar } from "./toolbar.js";
import { ops } from "./ops.js";

// Runs an opening operation: a new tab that only served to open something
// else is dropped once another tab is shown.
function openOver(open) {
  const before = S.session.active();
  const wasNew = before && before.kind === "new" ? before : null;
  const opened = open();
  if (wasNew && S.session.active() !== wasNew) S.session.discardNew(wasNew.id);
  return opened;
}

// Runs an opening operation from the current tab once that tab has said
// where it is, since what is opened may be found among the open tabs by
// their addresses.
export async function openFrom(open) {
  await parkActive();
  const opened = openOver(open);
  await showActive();
  await saveQuietly();
  return opened;
}

// A new tab comes in front at once, while the tab it leaves is still saying
// where it is: what the person types straight after asking for it belongs
// in the new tab's address, and a wait for the program first would let it
// land in the old tab's field, to be wiped as the new tab came.
export async function openNewTab() {
  const parked = parkActive();
  openOver(() => S.session.openNew());
  const shown = showActive();
  await parked;
  await shown;
  await saveQuietly();
}

// `tabId`: the id a new tab of the application takes (see the session's openLocalMemory).
export const openMemory = (route, tabId) => openFrom(() => S.session.openLocalMemory(route ?? {}, tabId));

// `section`: the part of Devices another application sends the person to
// ("grant"); its page brings it into view even when its tab was open already.
export async function openDevices(tabId, section) {
  const tab = await openFrom(() => S.session.openLocalDevices(tabId));
  if (!section || !tab || S.session.active() !== tab) return tab;
  const address = S.session.servedAddress({ kind: tab.kind, location: `${T.LOCAL_DEVICES_HOME}#${section}` });
  await queue(() => program.showLocal(tab.kind, tab.id, address, inset(), true).catch(() => {}));
  return tab;
}

export const openCorvana = (route, tabId) => openFrom(() => S.session.openLocalCorvana(route ?? {}, tabId));

export const openGames = () => openFrom(() => S.session.openGame());

export function openHosted(route, extra = {}) {
  return openFrom(() => S.session.openHosted({
    home: S.host.website, route: route ?? (extra.location ? undefined : { app: "memory" }), accountId: S.knownAccount, ...extra,
  }));
}

export function openDestination(id, tabId) {
  const destination = T.DESTINATIONS.find((entry) => entry.id === id);
  if (!destination) return Promise.resolve();
  if (destination.kind === "game") return openGames();
  if (destination.kind === "memory") return openMemory(destination.app ? { app: destination.app } : {}, tabId);
  if (destination.kind === "devices") return openDevices(tabId);
  if (destination.kind === "corvana") return openCorvana({}, tabId);
  return openHosted({ app: destination.app });
}

// Opens what a launch target names ("games", "game:room" or "app:<id>"), at
// a start or handed over by a later one, in the tab `tabId` when the program
// already opened that one for it; false when the target names nothing.
export async function openLaunch(launch, tabId) {
  if (launch === "games" || launch === "game:room") {
    await openGames();
    return true;
  }
  if (typeof launch !== "string" || !launch.startsWith("app:")) return false;
  const id = launch.slice(4);
  if (T.DESTINATIONS.some((entry) => entry.id === id)) await openDestination(id, tabId);
  else await openHosted({ app: id });
  return true;
}

// Selects the tab `id`. A new tab left behind stays in the strip, as the
// person may come back to it, unless it served to reach this tab (an address
// row, a file or favorite already open): then it held nothing and goes.
export async function selectTab(id, { fromNewTab = false } = {}) {
  if (S.session.active()?.id === id) return;
  await parkActive();
  const left = S.session.active();
  S.session.select(id);
  if (fromNewTab && left && left.kind === "new" && S.session.active() !== left) S.session.discardNew(left.id);
  await showActive();
  saveSoon();
}

export async function toggleGroup(groupId) {
  const group = S.session.group(groupId);
  if (!group) return;
  S.session.updateGroup(groupId, { collapsed: !group.collapsed });
  await showActive();
  saveQuietly();
}

export function destinations() {
  return T.DESTINATIONS.filter((entry) => entry.id !== "games" || S.gamesEnabled);
}

export async function openAddress(text, release) {
  const field = $("chrome-address");
  const classified = T.classifyAddress(text, { providerId: S.session.state.providerId, workspaceOrigin: S.host.workspaceOrigin });
  if (!classified.ok) {
    field.setCustomValidity(classified.reason);
    field.reportValidity();
    return;
  }
  field.setCustomValidity("");
  // The page takes the keyboard from here. The field lets go of it too, or
  // the shell page would go on counting it as being typed in and stop
  // showing the tab's address as the tab moves on.
  if (classified.kind === "workspace") {
    field.blur();
    return openHosted(null, { location: classified.url });
  }
  const typedIn = S.session.active();
  await parkActive();
  let app = release ?? null;
  let address = classified.url;
  if (app) address = (await liveReleaseAddress(app, classified.url)) ?? address;
  else app = await releaseServedAt(classified.url);
  // `navigate` acts on the current tab: a person who chose another tab while
  // the program answered has moved on, and the address typed for one tab is
  // never sent into another.
  if (S.session.active() !== typedIn) return;
  const result = S.session.navigate(address, { app, workspaceOrigin: S.host.workspaceOrigin });
  if (!result.ok || !result.tab) return;
  if (app) S.releasesChecked.add(result.tab.id);
  field.blur();
  showPanel("view");
  ops.drawStrip();
  drawToolbar();
  const { top, left } = inset();
  queue(() => program.showSite(result.tab.id, result.url, true, { top, left }).catch(() => {}));
  await saveQuietly();
}
