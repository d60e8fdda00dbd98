// One window's tab session: its tabs in order and in groups, the one shown,
// each tab's history, the tabs closed recently, and how navigation reports,
// closing, reopening and moving change them. The page feeds it what happened
// and shows what it decides.
import { classifyAddress, titleFromUrl } from "./addresses.js";
import { favoritesMoved, favoritesRenamed, favoritesWith, favoritesWithout, referenceOf, sanitizeFavorite } from "./favorites.js";
import { shortcut } from "./keys.js";
import { cleanRelease, cleanRequest, cleanTab, persistTab } from "./records.js";
import { restoreSession } from "./restore.js";
import { accountOf, canonicalLocal, hostedTitle, hostedUrl, isDefaultHome, isLocalDevices, isLocalKind, localCorvanaRoute, localCorvanaUrl, localMemoryRoute, localMemoryUrl, parse, provider, routeOf, sameRoute, servedLocal } from "./routes.js";
import { APP_NAMES, CORVANA_ROUTE_KEYS, GROUP_COLORS, LOCAL_CORVANA_TITLE, LOCAL_DEVICES_HOME, LOCAL_DEVICES_TITLE, LOCAL_MEMORY_TITLE, LOCAL_ROUTE_KEYS, MOST_CLOSED, MOST_HISTORY, RANGE, ROUTE_KEYS, SEARCH, TAB_ID, clamp, cut, idNumber, isObject, isString } from "./tables.js";

export function createSession(saved, options = {}) {
  const prefixNumber = Number(options.prefix);
  const prefix = Number.isFinite(prefixNumber) ? clamp(Math.trunc(prefixNumber), 0, 998) : 0;
  const origins = isObject(options.origins) ? { ...options.origins } : null;
  const state = {
    tabs: [], activeId: null, providerId: SEARCH[0].id, next: prefix * RANGE + 1, closed: [], groups: [], prefix,
  };
  const noteId = (id) => {
    const number = idNumber(id);
    if (Math.floor(number / RANGE) === prefix && number >= state.next) state.next = number + 1;
  };
  const tabOf = (id) => state.tabs.find((tab) => tab.id === id) ?? null;
  const groupOf = (id) => state.groups.find((group) => group.id === id) ?? null;
  const active = () => tabOf(state.activeId);

  function normalise() {
    const placed = new Set();
    const order = [];
    for (const tab of state.tabs) {
      if (placed.has(tab)) continue;
      if (!tab.group) {
        order.push(tab);
        placed.add(tab);
        continue;
      }
      for (const member of state.tabs) {
        if (member.group === tab.group && !placed.has(member)) {
          order.push(member);
          placed.add(member);
        }
      }
    }
    state.tabs = order;
  }
  function dropEmptyGroups() {
    state.groups = state.groups.filter((group) => state.tabs.some((tab) => tab.group === group.id));
  }

  if (isObject(saved)) {
    restoreSession(state, saved, noteId);
    dropEmptyGroups();
    normalise();
  }

  function drawId(kind) {
    const id = `${kind}-${state.next}`;
    state.next += 1;
    return id;
  }
  // An id offered from outside (the program opened the tab's view under it)
  // is taken when it is of this window's range and names no tab, open or closed.
  const freeId = (id) => isString(id) && TAB_ID.test(id) && Math.floor(idNumber(id) / RANGE) === prefix &&
    !tabOf(id) && !state.closed.some((tab) => tab.id === id);
  function setActive(tab) {
    state.activeId = tab ? tab.id : null;
    if (tab) tab.resident = true;
    return tab;
  }

  // Adds a tab beside the active tab's group run, or at the end.
  function addTab(fields) {
    const location = fields.location ?? "";
    const history = fields.history ?? [location];
    const id = freeId(fields.id) ? fields.id : drawId("tab");
    noteId(id);
    const tab = {
      id, kind: fields.kind, title: cut(fields.title || "New tab", 120), location,
      history, index: fields.index ?? history.length - 1, path: fields.path ?? null, draft: null, dirty: false,
      uncertain: fields.kind === "web" ? true : fields.uncertain === true,
      request: fields.kind === "workspace" ? cleanRequest(fields.request) : null,
      accountId: fields.kind === "workspace" ? accountOf(fields.accountId) : null,
      chosenWhileSignedOut: false, resident: true, group: null,
      app: fields.kind === "web" ? cleanRelease(fields.app) : null, touched: false,
      authPending: false, authHold: null, authNotice: null, authToken: 0,
    };
    if (tab.kind === "workspace") tab.chosenWhileSignedOut = fields.chosenWhileSignedOut === true && !tab.accountId;
    const current = active();
    if (current && current.group) {
      tab.group = current.group;
      let at = state.tabs.indexOf(current);
      while (at + 1 < state.tabs.length && state.tabs[at + 1].group === current.group) at += 1;
      state.tabs.splice(at + 1, 0, tab);
    } else {
      state.tabs.push(tab);
    }
    return setActive(tab);
  }
  const selectFound = (tab) => (tab ? setActive(tab) : null);

  function touchHistory(tab, address, title) {
    tab.history = tab.history.slice(0, tab.index + 1);
    if (tab.history[tab.index] !== address) {
      tab.history.push(address);
      if (tab.history.length > MOST_HISTORY) tab.history.shift();
      tab.index = tab.history.length - 1;
    }
    tab.location = address;
    if (title) tab.title = cut(title, 120);
  }

  function applyLanding(tab, address, title, accountId, replace) {
    if (address) {
      tab.location = address;
      tab.history = [address];
      tab.index = 0;
    }
    if (title) tab.title = cut(title, 120);
    const account = accountOf(accountId);
    if (account && (!tab.accountId || replace)) tab.accountId = account;
    tab.authPending = false;
    tab.authHold = null;
    tab.authToken += 1;
  }

  function navigatedWorkspace(tab, address, title, info) {
    if (!info || !info.home) {
      tab.location = address;
      tab.history = [address];
      tab.index = 0;
      if (title) tab.title = cut(title, 120);
      return (tab.authNotice = { type: "keep" }), tab;
    }
    const landed = routeOf(address, info.home);
    if (!landed) return (tab.authNotice = { type: "ignore" }), tab;
    // A load that failed is where the person was going, kept so that they
    // can correct it or try again; the site answered nothing, so it says
    // nothing about who is signed in.
    if (info.failed) {
      tab.location = address;
      tab.history = [address];
      tab.index = 0;
      return (tab.authNotice = { type: "ignore" }), tab;
    }
    const current = routeOf(tab.location, info.home);
    const differs = current && !sameRoute(current, landed, ROUTE_KEYS);
    const stripped = info.pageLoad && differs && isDefaultHome(landed) && !isDefaultHome(current);
    if (!info.pageLoad && tab.authPending && isDefaultHome(landed) && differs) return (tab.authNotice = { type: "pending" }), tab;
    if (stripped && !info.settled) {
      tab.authPending = true;
      tab.authToken += 1;
      return (tab.authNotice = { type: "wait", token: tab.authToken }), tab;
    }
    if (stripped) {
      const account = accountOf(info.accountId);
      if (!info.signedIn || !account) {
        tab.authPending = true;
        return (tab.authNotice = { type: "hold" }), tab;
      }
      if ((tab.accountId && tab.accountId !== account) || (!tab.accountId && !tab.chosenWhileSignedOut)) {
        applyLanding(tab, address, title, account, true);
        return (tab.authNotice = { type: "adopt", reason: "account" }), tab;
      }
      if (tab.authHold && tab.authHold.issued && tab.authHold.url === tab.location) {
        applyLanding(tab, address, title, null, false);
        return (tab.authNotice = { type: "adopt", reason: "stale" }), tab;
      }
      if (!tab.accountId) tab.accountId = account;
      tab.authHold = { url: tab.location, issued: true };
      tab.authPending = true;
      return (tab.authNotice = { type: "restore", url: tab.location }), tab;
    }
    applyLanding(tab, address, title, info.accountId, Boolean(tab.accountId && accountOf(info.accountId)));
    const bind = !tab.accountId && info.pageLoad && !info.settled;
    return (tab.authNotice = { type: bind ? "bind" : "keep" }), tab;
  }

  function navigatedWeb(tab, address, title) {
    if (tab.app) {
      const from = parse(tab.location);
      const to = parse(address);
      if (!from || !to || from.origin !== to.origin) tab.app = null;
      else if (title) tab.title = cut(tab.app.name || title, 120);
    }
    const entry = tab.history[tab.index];
    if (address === entry) {
      if (title && !tab.app) tab.title = cut(title, 120);
    } else if (address === tab.history[tab.index - 1]) {
      tab.index -= 1;
      tab.location = address;
    } else if (address === tab.history[tab.index + 1]) {
      tab.index += 1;
      tab.location = address;
    } else {
      touchHistory(tab, address, tab.app ? (tab.app.name || tab.title) : (title || titleFromUrl(address)));
      if (tab.history.length > 1) tab.touched = true;
    }
    return tab;
  }

  function removeTab(tab, keep) {
    const at = state.tabs.indexOf(tab);
    state.tabs.splice(at, 1);
    tab.resident = false;
    tab.authPending = false;
    tab.authHold = null;
    tab.authNotice = null;
    tab.group = null;
    // A new tab held nothing and is no place to come back to: it is not
    // kept among the closed tabs that Recent lists and Ctrl+Shift+T reopens.
    if (keep && tab.kind !== "new") {
      state.closed.push(tab);
      if (state.closed.length > MOST_CLOSED) state.closed.shift();
    }
    if (state.activeId === tab.id) setActive(state.tabs[at] ?? state.tabs[at - 1] ?? null);
    dropEmptyGroups();
  }

  function step(tab, by) {
    if (!tab) return { ok: false, reason: "No tab is open." };
    if (tab.kind !== "web") return { ok: false, hostHistory: tab.kind === "workspace" || isLocalKind(tab.kind), tab };
    const to = tab.index + by;
    if (to < 0) return { ok: false, reason: "There is nothing to go back to.", tab };
    if (to >= tab.history.length) return { ok: false, reason: "There is nothing to go forward to.", tab };
    tab.index = to;
    tab.location = tab.history[to];
    return { ok: true, tab };
  }

  const session = {
    state,
    active,
    tab: tabOf,
    select(id) {
      return selectFound(tabOf(id));
    },
    openNew() {
      return addTab({ kind: "new", title: "New tab", location: "" });
    },
    openGame() {
      return selectFound(state.tabs.find((tab) => tab.kind === "game")) ?? addTab({ kind: "game", title: "Games", location: "game:room" });
    },
    openFile(path, name) {
      const found = state.tabs.find((tab) => tab.kind === "file" && tab.path === path);
      if (found) return setActive(found);
      const last = String(path).split(/[/\\]/).filter(Boolean).pop();
      return addTab({ kind: "file", title: name || last || "File", location: path, path });
    },
    // `id`: the id a new tab takes when it is free.
    openLocalMemory(route, id) {
      const location = localMemoryUrl(route);
      const want = localMemoryRoute(location);
      const found = state.tabs.find((tab) => tab.kind === "memory" && sameRoute(localMemoryRoute(tab.location), want, LOCAL_ROUTE_KEYS));
      if (found) return setActive(found);
      const title = route?.app ? `${APP_NAMES[route.app] ?? "Memory"} · this computer` : LOCAL_MEMORY_TITLE;
      return addTab({ kind: "memory", title, location, id });
    },
    openLocalDevices(id) {
      return selectFound(state.tabs.find((tab) => tab.kind === "devices")) ?? addTab({ kind: "devices", title: LOCAL_DEVICES_TITLE, location: LOCAL_DEVICES_HOME, id });
    },
    openLocalCorvana(route, id) {
      const location = localCorvanaUrl(route);
      const want = localCorvanaRoute(location);
      const found = state.tabs.find((tab) => tab.kind === "corvana" && sameRoute(localCorvanaRoute(tab.location), want, CORVANA_ROUTE_KEYS));
      return found ? setActive(found) : addTab({ kind: "corvana", title: LOCAL_CORVANA_TITLE, location, id });
    },
    // Keeps `id` from being drawn, so a tab opened later may still take it.
    reserve(id) {
      if (isString(id) && TAB_ID.test(id)) noteId(id);
    },
    openHosted({ home, route, location, request, title, accountId } = {}) {
      const where = location || hostedUrl(home, route);
      const wanted = route ?? routeOf(where, home);
      const clean = cleanRequest(request);
      if (!clean) {
        const found = state.tabs.find((tab) => tab.kind === "workspace" &&
          (tab.location === where || (wanted && sameRoute(routeOf(tab.location, home), wanted, ROUTE_KEYS))));
        if (found) return setActive(found);
      }
      const account = accountOf(accountId);
      return addTab({
        kind: "workspace", location: where, request: clean, accountId: account,
        title: title || (clean ? `Ask: ${clean.text}` : hostedTitle(wanted)), chosenWhileSignedOut: !account,
      });
    },
    openWorkspace({ home, route, title, location } = {}) {
      return session.openHosted({ home, route: route ?? (location ? undefined : { app: "memory" }), title, location });
    },
    claimAccount(accountId) {
      const account = accountOf(accountId);
      if (!account) return;
      for (const tab of [...state.tabs, ...state.closed]) if (tab.kind === "workspace" && !tab.accountId) tab.accountId = account;
    },
    bindAccount(id, accountId) {
      const tab = tabOf(id);
      const account = accountOf(accountId);
      if (!tab || tab.kind !== "workspace" || tab.accountId || !account) return null;
      tab.accountId = account;
      return tab;
    },
    carried(id) {
      const tab = tabOf(id);
      if (!tab || !tab.request) return null;
      tab.request = null;
      return tab;
    },
    navigate(text, options = {}) {
      const classified = classifyAddress(text, { providerId: options.providerId ?? state.providerId, workspaceOrigin: options.workspaceOrigin });
      if (!classified.ok || classified.kind === "workspace") return classified;
      const release = cleanRelease(options.app);
      const current = active();
      if (current && current.kind === "web") {
        touchHistory(current, classified.url, null);
        current.resident = true;
        current.app = release;
        if (release && release.name) current.title = release.name;
        return { ok: true, kind: "web", tab: current, url: classified.url };
      }
      const title = release?.name || titleFromUrl(classified.url);
      if (current && current.kind === "new") {
        Object.assign(current, {
          kind: "web", uncertain: true, history: [classified.url], index: 0, location: classified.url,
          app: release, title: cut(title, 120), touched: false,
        });
        return { ok: true, kind: "web", tab: current, url: classified.url, transformed: true };
      }
      const tab = addTab({ kind: "web", title, location: classified.url, app: release });
      return { ok: true, kind: "web", tab, url: classified.url };
    },
    // A release's preview serves at a port of this run: the tab that shows
    // it keeps its release and its place in history at the new address.
    releaseMoved(id, address) {
      const tab = tabOf(id);
      const url = parse(address);
      if (!tab || tab.kind !== "web" || !tab.app || !url) return null;
      tab.history[tab.index] = url.href;
      tab.location = url.href;
      return tab;
    },
    navigated(id, address, title, information) {
      const tab = tabOf(id);
      if (!tab || !isString(address)) return null;
      if (tab.kind === "workspace") return navigatedWorkspace(tab, address, title, information);
      const local = { memory: localMemoryRoute, corvana: localCorvanaRoute, devices: (a) => (isLocalDevices(a) ? {} : null) }[tab.kind];
      if (local) {
        if (!local(address)) return tab;
        const canonical = canonicalLocal(address);
        tab.location = canonical;
        tab.history = [canonical];
        tab.index = 0;
        if (title) tab.title = cut(title, 120);
        return tab;
      }
      if (tab.kind === "web") return navigatedWeb(tab, address, title);
      return null;
    },
    retitle(id, title) {
      const tab = tabOf(id);
      if (!tab || !title) return null;
      if (!(tab.kind === "web" && tab.app && tab.app.name)) tab.title = cut(title, 120);
      return tab;
    },
    touched(id) {
      const tab = tabOf(id);
      if (!tab || tab.kind !== "web") return null;
      tab.touched = true;
      return tab;
    },
    park(id, draft) {
      const tab = tabOf(id);
      if (!tab) return null;
      if (isObject(draft)) {
        tab.draft = { ...draft };
        if ("text" in tab.draft) tab.draft.text = String(tab.draft.text ?? "");
        tab.dirty = draft.dirty === true;
      } else {
        tab.draft = null;
        tab.dirty = false;
      }
      return tab;
    },
    back: () => step(active(), -1),
    forward: () => step(active(), 1),
    displayOf(tab) {
      if (!tab) return { title: "New tab", address: "", real: "" };
      switch (tab.kind) {
        case "web":
          if (tab.app) {
            const name = tab.app.name || "Application";
            const address = tab.app.projectName ? `${name} · ${tab.app.projectName} · on this computer` : `${name} · on this computer`;
            return { title: tab.app.name || tab.title, address, real: tab.location, app: true };
          }
          return { title: tab.title, address: tab.location, real: tab.location };
        case "workspace":
          return { title: tab.title, address: tab.location, real: tab.location, online: true };
        case "file":
          return { title: tab.title, address: tab.path ?? "", real: tab.path ?? "" };
        case "game":
          return { title: "Games", address: "", real: "" };
        case "new":
          return { title: tab.title, address: "", real: "" };
        default: {
          const address = isLocalKind(tab.kind) ? servedLocal(tab.location, origins) : tab.location;
          return { title: tab.title, address, real: address };
        }
      }
    },
    // Where the engine shows a tab of the program's applications.
    servedAddress(tab) {
      return tab && isLocalKind(tab.kind) ? servedLocal(tab.location, origins) : tab?.location;
    },
    close(id) {
      const tab = tabOf(id);
      if (!tab) return { ok: false, reason: "That tab is not open." };
      if (tab.dirty) {
        return {
          ok: false, needsConfirm: true, tab, known: true, title: `Close “${tab.title}”?`,
          message: "This tab has unsaved changes. Closing it discards them.", confirmLabel: "Close and discard", cancelLabel: "Keep it open",
        };
      }
      if (tab.kind === "web" && tab.uncertain && !tab.app && tab.touched) {
        return {
          ok: false, needsConfirm: true, tab, known: false, title: `Close “${tab.title}”?`,
          message: "This website is isolated from Elvast, so Elvast cannot see whether a form on it is unfinished. Nothing of yours is deleted by closing it.",
          confirmLabel: "Close", cancelLabel: "Keep it open",
        };
      }
      removeTab(tab, true);
      return { ok: true, closed: tab, active: active() };
    },
    confirmClose(id, discard) {
      const tab = tabOf(id);
      if (!tab) return { ok: false, reason: "That tab is not open." };
      if (!discard) return { ok: false, cancelled: true, active: active() };
      removeTab(tab, true);
      return { ok: true, closed: tab, active: active() };
    },
    discardNew(id) {
      const tab = tabOf(id);
      if (!tab || tab.kind !== "new" || tab.id === state.activeId) return false;
      removeTab(tab, false);
      return true;
    },
    reopen() {
      const tab = state.closed.pop();
      if (!tab) return null;
      if (tab.kind === "web") {
        tab.history = [tab.location];
        tab.index = 0;
      }
      if (tab.kind === "game") {
        const open = state.tabs.find((other) => other.kind === "game");
        if (open) return setActive(open);
      }
      if (tab.kind === "workspace" || isLocalKind(tab.kind)) {
        const open = state.tabs.find((other) => other.kind === tab.kind && other.location === tab.location);
        if (open) return setActive(open);
      }
      state.tabs.push(tab);
      return setActive(tab);
    },
    move(id, index) {
      const tab = tabOf(id);
      if (!tab) return false;
      const at = state.tabs.indexOf(tab);
      state.tabs.splice(at, 1);
      const to = clamp(Math.trunc(Number(index) || 0), 0, state.tabs.length);
      state.tabs.splice(to, 0, tab);
      const before = state.tabs[to - 1];
      const after = state.tabs[to + 1];
      if (before && after && before.group && before.group === after.group) tab.group = before.group;
      else if (tab.group && before?.group !== tab.group && after?.group !== tab.group) tab.group = null;
      dropEmptyGroups();
      normalise();
      return true;
    },
    adopt(record) {
      const tab = cleanTab(record);
      if (!tab || tabOf(tab.id) || (tab.kind === "game" && state.tabs.some((other) => other.kind === "game"))) return null;
      tab.group = null;
      state.tabs.push(tab);
      state.closed = state.closed.filter((other) => other.id !== tab.id);
      return setActive(tab);
    },
    release(id) {
      const tab = tabOf(id);
      if (!tab) return null;
      const record = persistTab(tab);
      removeTab(tab, false);
      return record;
    },
    cycle(direction) {
      if (!state.tabs.length) return null;
      const at = Math.max(state.tabs.indexOf(active()), 0);
      const by = direction < 0 ? -1 : 1;
      return setActive(state.tabs[(at + by + state.tabs.length) % state.tabs.length]);
    },
    selectIndex(index) {
      if (!state.tabs.length) return null;
      const tab = index === 8 ? state.tabs[state.tabs.length - 1] : state.tabs[index];
      return tab ? setActive(tab) : null;
    },
    shortcut,
    setProvider(id) {
      if (SEARCH.some((entry) => entry.id === id)) state.providerId = id;
      return provider(state.providerId);
    },
    persist() {
      return {
        version: 2, providerId: state.providerId, activeId: state.activeId,
        tabs: state.tabs.map(persistTab), closed: state.closed.map(persistTab),
        groups: state.groups.map((group) => ({ ...group })), next: state.next,
      };
    },
    group: groupOf,
    tabsOfGroup: (groupId) => state.tabs.filter((tab) => tab.group === groupId),
    createGroup(tabIds, name, color) {
      const members = (tabIds ?? []).map(tabOf).filter(Boolean);
      if (!members.length) return null;
      const group = {
        id: `group-${prefix * RANGE + state.next}`, name: cut(name ?? "", 60),
        color: GROUP_COLORS.includes(color) ? color : GROUP_COLORS[state.groups.length % GROUP_COLORS.length], collapsed: false,
      };
      state.next += 1;
      state.groups.push(group);
      for (const tab of members) tab.group = group.id;
      dropEmptyGroups();
      normalise();
      return group;
    },
    addToGroup(tabId, groupId) {
      const tab = tabOf(tabId);
      if (!tab || !groupOf(groupId)) return false;
      tab.group = groupId;
      dropEmptyGroups();
      normalise();
      return true;
    },
    removeFromGroup(tabId) {
      const tab = tabOf(tabId);
      if (!tab || !tab.group) return false;
      const former = tab.group;
      tab.group = null;
      // Placed after the run of its former group, so it visibly leaves it.
      const rest = state.tabs.filter((other) => other !== tab);
      let last = -1;
      rest.forEach((other, at) => { if (other.group === former) last = at; });
      if (last >= 0) {
        rest.splice(last + 1, 0, tab);
        state.tabs = rest;
      }
      dropEmptyGroups();
      normalise();
      return true;
    },
    updateGroup(groupId, changes = {}) {
      const group = groupOf(groupId);
      if (!group) return null;
      if (isString(changes.name)) group.name = cut(changes.name, 60);
      if (GROUP_COLORS.includes(changes.color)) group.color = changes.color;
      if (typeof changes.collapsed === "boolean") {
        const outside = state.tabs.find((tab) => tab.group !== groupId);
        if (changes.collapsed && !outside) {
          group.collapsed = false;
        } else {
          group.collapsed = changes.collapsed;
          if (group.collapsed && active()?.group === groupId) setActive(outside);
        }
      }
      return group;
    },
    ungroup(groupId) {
      if (!groupOf(groupId)) return false;
      for (const tab of state.tabs) if (tab.group === groupId) tab.group = null;
      dropEmptyGroups();
      return true;
    },
    referenceOf,
    sanitizeFavorite,
    favoritesWith,
    favoritesWithout,
    favoritesMoved,
    favoritesRenamed,
  };
  return session;
}
