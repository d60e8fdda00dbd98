// The tab session of one window: which tabs it holds, in which order and
// groups, which one is shown, what was closed recently and where a typed
// address leads. Pure logic: no page element, no command, no network, so the
// page feeds it clicks, keys and navigation reports and asks the program to
// show what it decides.
(function (root) {
  "use strict";

  const KINDS = ["new", "web", "workspace", "game", "file", "memory", "devices", "corvana"];
  const LOCAL_KINDS = ["memory", "devices", "corvana"];
  const GROUP_COLORS = ["grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan"];
  const SEARCH = [
    { id: "duckduckgo", name: "DuckDuckGo", template: "https://duckduckgo.com/?q=" },
    { id: "google", name: "Google", template: "https://www.google.com/search?q=" },
    { id: "bing", name: "Bing", template: "https://www.bing.com/search?q=" },
    { id: "brave", name: "Brave Search", template: "https://search.brave.com/search?q=" },
    { id: "ecosia", name: "Ecosia", template: "https://www.ecosia.org/search?q=" },
  ];
  const APP_NAMES = {
    memory: "Memory", chat: "Chat", agents: "Agents", canvas: "Canvas", compute: "Devices",
    corvana: "Corvana", server: "Server", people: "People", apps: "Apps",
  };
  const LOCAL_MEMORY_HOME = "http://memory.localhost/";
  const LOCAL_MEMORY_TITLE = "Memory · this computer";
  const LOCAL_DEVICES_HOME = "http://devices.localhost/";
  const LOCAL_DEVICES_TITLE = "Devices · this computer";
  const LOCAL_CORVANA_HOME = "http://corvana.localhost/";
  const LOCAL_CORVANA_TITLE = "Projects · this computer";
  const LOCAL_ROUTE_KEYS = ["app", "agent", "conversation", "canvas", "record", "scope", "focus", "draft", "draftId"];
  const CORVANA_ROUTE_KEYS = ["project"];
  const ROUTE_KEYS = ["app", "record", "agent", "conversation", "repository", "canvas", "scope", "focus", "ref", "path", "view"];
  const DESTINATIONS = [
    { id: "memory", name: "Memory", hint: "Pages, notes, canvases and files on this computer", kind: "memory", group: "apps" },
    { id: "chat", name: "Chats", hint: "Talk with your assistant; it hands building to the builder", kind: "memory", app: "chat", group: "apps" },
    { id: "agents", name: "Agents", hint: "Your assistant, your builder and the agents you add", kind: "memory", app: "agents", group: "apps" },
    { id: "corvana", name: "Corvana", hint: "Your applications, releases and versions", kind: "corvana", group: "apps" },
    { id: "compute", name: "Devices", hint: "This computer, its sandboxes and the computers you keep", kind: "devices", group: "apps" },
    { id: "server", name: "Server", hint: "Engines, tools, skills, applications, the review schedule and connections on this computer", kind: "memory", app: "server", group: "apps" },
    { id: "workspace", name: "Quorvel account", hint: "Your Memory on the company server", app: "memory", group: "online" },
    { id: "corvana-online", name: "Corvana online", hint: "Repositories, versions and runs on the company server", app: "corvana", group: "hidden" },
    { id: "people", name: "People", hint: "People in your online workspace (administration)", app: "people", group: "admin" },
    { id: "server-online", name: "Account settings", hint: "Connections and settings of your online account", app: "server", group: "online" },
    { id: "games", name: "Games", hint: "Play the room in this window", kind: "game", group: "extension" },
  ];
  const MOST_TABS_SEEN = 50;
  const MOST_HISTORY = 50;
  const MOST_CLOSED = 10;
  const MOST_GROUPS = 50;
  const MOST_FAVORITES = 200;
  const RANGE = 1000000;

  const TAB_ID = /^tab-[1-9]\d{0,8}$/;
  const GROUP_ID = /^group-[1-9]\d{0,12}$/;
  const LOOPBACK = ["localhost", "127.0.0.1", "[::1]"];

  const cut = (text, most) => String(text ?? "").slice(0, most);
  const isString = (value) => typeof value === "string";
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
  const idNumber = (id) => Number(String(id).replace(/^[a-z]+-/, ""));

  function parse(text) {
    try {
      return new URL(text);
    } catch (_) {
      return null;
    }
  }

  function provider(id) {
    return SEARCH.find((entry) => entry.id === id) ?? SEARCH[0];
  }
  function searchUrl(providerId, text) {
    return provider(providerId).template + encodeURIComponent(text);
  }
  function isLocalKind(kind) {
    return LOCAL_KINDS.includes(kind);
  }

  // ---- routes in an address's fragment ------------------------------------

  function routeQuery(route, keys) {
    const params = new URLSearchParams();
    for (const key of keys) {
      const value = route?.[key];
      if (value !== undefined && value !== null && value !== "") params.set(key, String(value));
    }
    return params.toString();
  }
  function readRoute(url, keys) {
    const params = new URLSearchParams(url.hash.replace(/^#/, ""));
    const route = {};
    for (const key of keys) {
      const value = params.get(key);
      if (value) route[key] = value;
    }
    return route;
  }
  function withFragment(home, query) {
    return query ? `${home}#${query}` : home;
  }
  function localMemoryUrl(route) {
    return withFragment(LOCAL_MEMORY_HOME, routeQuery(route, LOCAL_ROUTE_KEYS));
  }
  function localCorvanaUrl(route) {
    return withFragment(LOCAL_CORVANA_HOME, routeQuery(route, CORVANA_ROUTE_KEYS));
  }
  // A window engine serves the program's applications either as hosts under
  // localhost ("http://memory.localhost/") or as schemes of their own
  // ("memory://localhost/"). The session keeps and saves the first form, so
  // saved tabs and favorites mean the same on every engine, and writes an
  // address in the engine's form only where the engine or the person sees it.
  const HOSTED_LOCAL = /^http:\/\/(memory|devices|corvana)\.localhost(?=[/?#]|$)/i;
  const OWN_SCHEME_LOCAL = /^(memory|devices|corvana):\/\/localhost(?=[/?#]|$)/i;
  function canonicalLocal(address) {
    const own = OWN_SCHEME_LOCAL.exec(String(address ?? ""));
    return own ? `http://${own[1].toLowerCase()}.localhost${String(address).slice(own[0].length)}` : address;
  }
  // `origins` maps "memory", "devices" and "corvana" to the origin the
  // program says its engine serves them at; an application without one keeps
  // the address as it stands.
  function servedLocal(address, origins) {
    const text = canonicalLocal(address);
    const own = HOSTED_LOCAL.exec(String(text ?? ""));
    const origin = own && isObject(origins) ? origins[own[1].toLowerCase()] : null;
    if (!isString(origin) || !/^[a-z][a-z0-9+.-]*:\/\/[^/?#]+$/i.test(origin)) return text;
    return origin + (String(text).slice(own[0].length) || "/");
  }
  function localRoute(address, home, keys) {
    const url = parse(canonicalLocal(address));
    if (!url || url.origin !== new URL(home).origin) return null;
    return readRoute(url, keys);
  }
  const localMemoryRoute = (address) => localRoute(address, LOCAL_MEMORY_HOME, LOCAL_ROUTE_KEYS);
  const localCorvanaRoute = (address) => localRoute(address, LOCAL_CORVANA_HOME, CORVANA_ROUTE_KEYS);
  function isLocalDevices(address) {
    const url = parse(canonicalLocal(address));
    return Boolean(url) && url.origin === new URL(LOCAL_DEVICES_HOME).origin;
  }
  function sameRoute(a, b, keys) {
    return keys.every((key) => (a?.[key] ?? "") === (b?.[key] ?? ""));
  }

  function hostedUrl(home, route) {
    const url = parse(home);
    if (!url) return "";
    url.search = "";
    url.hash = "";
    return withFragment(url.href, routeQuery(route, ROUTE_KEYS));
  }
  function routeOf(location, home) {
    const url = parse(location);
    const base = parse(home);
    if (!url || !base || url.origin !== base.origin || url.pathname !== base.pathname) return null;
    const route = readRoute(url, ROUTE_KEYS);
    if (!route.app) route.app = "memory";
    return route;
  }
  function hostedTitle(route) {
    return (route && APP_NAMES[route.app]) || "Elvast";
  }
  function isDefaultHome(route) {
    return Boolean(route) && route.app === "memory" && Object.keys(route).length === 1;
  }
  function validAccount(id) {
    return isString(id) && id.length <= 64 && /^[A-Za-z0-9][A-Za-z0-9-]*$/.test(id);
  }
  function accountOf(id) {
    return validAccount(id) ? id.toLowerCase() : null;
  }
  function authBoundary(location, home) {
    const url = parse(location);
    const base = parse(home);
    if (!url || !base || url.origin !== base.origin) return null;
    if (url.pathname === "/cdn-cgi/access/logout") return "logout";
    if (url.pathname === "/cdn-cgi/access/login" || url.pathname.startsWith("/cdn-cgi/access/login/")) return "login";
    return null;
  }

  // ---- addresses -----------------------------------------------------------

  function gateUrl(url, workspaceOrigin) {
    const blocked = (reason) => ({ ok: false, kind: "blocked", reason });
    if (["javascript:", "data:", "file:", "blob:", "elvast:", "tauri:"].includes(url.protocol)) {
      return blocked("That address cannot be opened.");
    }
    const loopback = LOOPBACK.includes(url.hostname.toLowerCase());
    if (url.protocol === "http:" && !loopback) return blocked("Sites open over HTTPS, except a preview on this computer.");
    if (url.protocol !== "https:" && url.protocol !== "http:") return blocked("That address cannot be opened.");
    const workspace = Boolean(workspaceOrigin) && url.origin === workspaceOrigin;
    return { ok: true, kind: workspace ? "workspace" : "web", url: url.href, workspace };
  }

  function classifyAddress(input, options = {}) {
    const text = String(input ?? "").trim();
    if (!text) return { ok: false, kind: "blocked", reason: "Enter an address or a search." };
    let candidate = null;
    const hostPort = /^([A-Za-z0-9_.-]+|\[[0-9A-Fa-f:.]+\]):(\d{2,5})([/?#]\S*)?$/.exec(text);
    if (hostPort) {
      candidate = (LOOPBACK.includes(hostPort[1].toLowerCase()) ? "http://" : "https://") + text;
    } else if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) && !/\s/.test(text)) {
      candidate = text;
    } else if (/^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}([/:?#]\S*)?$/.test(text)) {
      candidate = "https://" + text;
    }
    if (candidate !== null) {
      const url = parse(candidate);
      if (!url) return { ok: false, kind: "blocked", reason: "That address is not valid." };
      return { ...gateUrl(url, options.workspaceOrigin), search: false };
    }
    const url = parse(searchUrl(options.providerId, text));
    if (!url) return { ok: false, kind: "blocked", reason: "That search could not be opened." };
    return { ...gateUrl(url, null), search: true };
  }

  function titleFromUrl(text) {
    const url = parse(text);
    if (!url) return text ? String(text) : "New tab";
    return url.hostname || url.href;
  }

  function cleanRelease(app) {
    if (!isObject(app) || !isString(app.project) || !isString(app.release) || !app.project || !app.release) return null;
    return {
      project: cut(app.project, 64),
      release: cut(app.release, 64),
      name: isString(app.name) ? cut(app.name, 120) : "",
      projectName: isString(app.projectName) ? cut(app.projectName, 120) : "",
    };
  }
  function cleanRequest(request) {
    if (!isObject(request) || request.kind !== "chat" || !isString(request.text) || !request.text) return null;
    return { kind: "chat", text: cut(request.text, 4000) };
  }

  // ---- policies ------------------------------------------------------------

  const POLICIES = {
    web: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "sites", trusted: false },
    workspace: { commands: [], credentials: false, workspaceAccess: true, localFiles: false, profile: "workspace", trusted: "origin-only" },
    file: { commands: ["project.read", "project.write"], credentials: false, workspaceAccess: false, localFiles: "granted-folders", profile: "shell", trusted: "shell" },
    game: { commands: ["games"], credentials: false, workspaceAccess: false, localFiles: false, profile: "shell", trusted: "shell" },
    memory: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "memory", trusted: "app-origin" },
    devices: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "devices", trusted: "app-origin", hostShell: false },
    corvana: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "corvana", trusted: "app-origin" },
  };
  const SHELL_POLICY = { commands: ["browser"], credentials: false, workspaceAccess: false, localFiles: false, profile: "shell", trusted: "shell" };
  function policyFor(kind) {
    return { ...(POLICIES[kind] ?? SHELL_POLICY) };
  }

  // ---- tab records -----------------------------------------------------------

  function persistTab(tab) {
    return {
      id: tab.id, kind: tab.kind, title: tab.title, location: tab.location,
      history: tab.history.slice(), index: tab.index, path: tab.path,
      draft: tab.draft ? { ...tab.draft } : null, dirty: tab.dirty, uncertain: tab.uncertain,
      request: tab.request ? { ...tab.request } : null,
      accountId: tab.kind === "workspace" ? tab.accountId : null,
      group: tab.group ?? null, app: tab.app ? { ...tab.app } : null, touched: Boolean(tab.touched),
    };
  }

  // A saved or handed-over tab made safe to use, or null.
  function cleanTab(saved) {
    if (!isObject(saved) || !isString(saved.id) || !TAB_ID.test(saved.id) || !KINDS.includes(saved.kind)) return null;
    let history = Array.isArray(saved.history) ? saved.history.filter(isString).slice(0, MOST_HISTORY) : [];
    let index = typeof saved.index === "number" && Number.isFinite(saved.index) ? Math.trunc(saved.index) : 0;
    index = history.length ? clamp(index, 0, history.length - 1) : 0;
    const location = isString(saved.location) ? saved.location : (history[index] ?? "");
    const web = saved.kind === "web";
    if (web) {
      history = [location];
      index = 0;
    } else if (!history.length) {
      history = [location];
      index = 0;
    }
    let draft = null;
    if (isObject(saved.draft)) {
      draft = { ...saved.draft };
      if ("text" in draft) draft.text = String(draft.text ?? "");
    }
    return {
      id: saved.id, kind: saved.kind,
      title: cut(isString(saved.title) && saved.title ? saved.title : "Tab", 120),
      location, history, index,
      path: isString(saved.path) ? saved.path : null,
      draft, dirty: saved.dirty === true,
      uncertain: web ? true : saved.uncertain === true,
      request: saved.kind === "workspace" ? cleanRequest(saved.request) : null,
      accountId: saved.kind === "workspace" ? accountOf(saved.accountId) : null,
      chosenWhileSignedOut: false, resident: false,
      group: isString(saved.group) && GROUP_ID.test(saved.group) ? saved.group : null,
      app: web ? cleanRelease(saved.app) : null,
      touched: web ? saved.touched === true : false,
      authPending: false, authHold: null, authNotice: null, authToken: 0,
    };
  }

  // ---- keyboard --------------------------------------------------------------

  function shortcut(event) {
    if (!event) return null;
    const key = String(event.key ?? "");
    const lower = key.toLowerCase();
    const ctrl = Boolean(event.ctrl || event.meta);
    const { shift, alt } = { shift: Boolean(event.shift), alt: Boolean(event.alt) };
    if (alt && !ctrl && !shift && key === "ArrowLeft") return { type: "back" };
    if (alt && !ctrl && !shift && key === "ArrowRight") return { type: "forward" };
    if (key === "F5" && !ctrl && !alt && !shift) return { type: "reload" };
    if (!ctrl || alt) return null;
    if (lower === "t") return { type: shift ? "reopen" : "new" };
    if (lower === "w" && !shift) return { type: "close" };
    if (lower === "l" && !shift) return { type: "address" };
    if (lower === "r" && !shift) return { type: "reload" };
    if (key === "Tab") return { type: shift ? "prev" : "next" };
    if (lower === "d" && shift) return { type: "favorite" };
    if (lower === "n" && shift) return { type: "window" };
    if (lower === "b" && !shift) return { type: "sidebar" };
    if (lower === "e" && !shift) return { type: "launcher" };
    if (/^[1-9]$/.test(key) && !shift) return { type: "index", index: Number(key) - 1 };
    return null;
  }

  // ---- favorites -------------------------------------------------------------

  function referenceOf(tab) {
    if (!tab || tab.kind === "new") return null;
    if (tab.kind === "file") return tab.path ? { key: `file:${tab.path}`, kind: "file", title: tab.title, location: "", path: tab.path, app: null } : null;
    if (tab.kind === "game") return { key: "game", kind: "game", title: "Games", location: "game:room", path: null, app: null };
    if (tab.kind === "web" && tab.app) {
      return { key: `app:${tab.app.project}:${tab.app.release}`, kind: "web", title: tab.app.name || tab.title, location: tab.location, path: null, app: { ...tab.app } };
    }
    if (!tab.location) return null;
    return { key: `${tab.kind}:${tab.location}`, kind: tab.kind, title: tab.title, location: tab.location, path: null, app: null };
  }
  function sanitizeFavorite(item) {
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
  function cleanFavorites(list) {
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
  function favoritesWith(list, reference) {
    const clean = cleanFavorites(list);
    const favorite = sanitizeFavorite(reference);
    if (favorite && !clean.some((entry) => entry.key === favorite.key)) clean.push(favorite);
    return clean.slice(0, MOST_FAVORITES);
  }
  function favoritesWithout(list, key) {
    return cleanFavorites(list).filter((entry) => entry.key !== key);
  }
  function favoritesMoved(list, key, index) {
    const clean = cleanFavorites(list);
    const from = clean.findIndex((entry) => entry.key === key);
    if (from < 0) return clean;
    const [entry] = clean.splice(from, 1);
    clean.splice(clamp(Math.trunc(Number(index) || 0), 0, clean.length), 0, entry);
    return clean;
  }
  function favoritesRenamed(list, key, title) {
    return cleanFavorites(list).map((entry) => (entry.key === key && title ? { ...entry, title: cut(title, 120) } : entry));
  }

  // ---- suggestions -------------------------------------------------------------

  function suggest(input, context = {}) {
    const text = String(input ?? "").trim();
    if (!text) return [];
    const needle = text.toLowerCase();
    const has = (value) => isString(value) && value.toLowerCase().includes(needle);
    const classified = classifyAddress(text, context);
    const rows = [];
    if (classified.ok && !classified.search) {
      rows.push({ type: "url", label: `Open ${classified.url}`, hint: classified.kind === "workspace" ? "Your workspace" : "Website", url: classified.url, kind: classified.kind, primary: true });
    }
    const tabs = (context.tabs ?? []).filter((tab) => tab.id !== context.activeId && tab.kind !== "new").slice(0, MOST_TABS_SEEN);
    tabs.filter((tab) => has(tab.title) || has(tab.location) || has(tab.path)).slice(0, 3)
      .forEach((tab) => rows.push({ type: "tab", label: tab.title, hint: "Open tab", id: tab.id }));
    (context.destinations ?? DESTINATIONS).filter((entry) => has(entry.name) || has(entry.hint)).slice(0, 4)
      .forEach((entry) => rows.push({ type: "destination", label: entry.name, hint: entry.group === "online" ? `${entry.hint} · online` : entry.hint, id: entry.id }));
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

  // ---- the session -------------------------------------------------------------

  function createSession(saved, options = {}) {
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

    // Restore.
    if (isObject(saved)) {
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
        tab.group = null;
        noteId(tab.id);
        state.closed.push(tab);
      }
      state.activeId = tabOf(saved.activeId) ? saved.activeId : (state.tabs[0]?.id ?? null);
      for (const tab of state.tabs) tab.resident = tab.id === state.activeId;
      dropEmptyGroups();
      normalise();
    }

    function drawId(kind) {
      const id = `${kind}-${state.next}`;
      state.next += 1;
      return id;
    }
    function setActive(tab) {
      state.activeId = tab ? tab.id : null;
      if (tab) tab.resident = true;
      return tab;
    }

    // Adds a tab beside the active tab's group run, or at the end.
    function addTab(fields) {
      const location = fields.location ?? "";
      const history = fields.history ?? [location];
      const tab = {
        id: drawId("tab"), kind: fields.kind, title: cut(fields.title || "New tab", 120), location,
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
      if (keep) {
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
      openLocalMemory(route) {
        const location = localMemoryUrl(route);
        const want = localMemoryRoute(location);
        const found = state.tabs.find((tab) => tab.kind === "memory" && sameRoute(localMemoryRoute(tab.location), want, LOCAL_ROUTE_KEYS));
        if (found) return setActive(found);
        const title = route?.app ? `${APP_NAMES[route.app] ?? "Memory"} · this computer` : LOCAL_MEMORY_TITLE;
        return addTab({ kind: "memory", title, location });
      },
      openLocalDevices() {
        return selectFound(state.tabs.find((tab) => tab.kind === "devices")) ?? addTab({ kind: "devices", title: LOCAL_DEVICES_TITLE, location: LOCAL_DEVICES_HOME });
      },
      openLocalCorvana(route) {
        const location = localCorvanaUrl(route);
        const want = localCorvanaRoute(location);
        const found = state.tabs.find((tab) => tab.kind === "corvana" && sameRoute(localCorvanaRoute(tab.location), want, CORVANA_ROUTE_KEYS));
        return found ? setActive(found) : addTab({ kind: "corvana", title: LOCAL_CORVANA_TITLE, location });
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

  const api = root.ElvastTabs ?? (root.ElvastTabs = {});
  Object.assign(api, {
    KINDS, LOCAL_KINDS, GROUP_COLORS, SEARCH, APP_NAMES, DESTINATIONS, ROUTE_KEYS, LOCAL_ROUTE_KEYS, CORVANA_ROUTE_KEYS,
    LOCAL_MEMORY_HOME, LOCAL_MEMORY_TITLE, LOCAL_DEVICES_HOME, LOCAL_DEVICES_TITLE, LOCAL_CORVANA_HOME, LOCAL_CORVANA_TITLE,
    createSession, classifyAddress, gateUrl, policyFor, provider, searchUrl, isLocalKind, titleFromUrl,
    localMemoryUrl, localCorvanaUrl, localMemoryRoute, localCorvanaRoute, isLocalDevices, servedLocal, suggest, shortcut,
    hostedUrl, routeOf, hostedTitle, isDefaultHome, validAccount, accountOf, authBoundary,
    referenceOf, sanitizeFavorite, favoritesWith, favoritesWithout, favoritesMoved, favoritesRenamed, persistTab,
  });
})(typeof window !== "undefined" ? window : globalThis);
