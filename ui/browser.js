// The browser chrome of a main window: the tab strip that is also the title
// bar, the toolbar with the address, the sidebar, the popups and menus, the
// new tab page, file tabs and the questions asked before anything is lost.
// It decides nothing about tabs itself (the session module does) and talks to
// the program only through the commands and events the host object carries.
(function () {
  "use strict";

  const T = window.ElvastTabs;
  const $ = (id) => document.getElementById(id);
  const SAVE_DELAY = 600;
  const RESIZE_DELAY = 150;
  const NARROW = 760;
  const SIDEBAR_WIDTH = 280;
  const INDEX_REFRESH = 3000;
  const SURFACE_GUARD = 450;
  const LOOKUP_DELAY = 300;
  const ACCEPT_WEBSITES_FOR = 120000;
  const GROUP_COLOURS = { grey: "#7a8a80", blue: "#3b6fb6", red: "#b9463a", yellow: "#b08a1f", green: "#2f7a55", pink: "#b4508f", purple: "#7557b1", cyan: "#2d8b9c" };
  const SHADES = [
    { id: "forest", label: "Forest", strip: "#294b3d", toolbar: "#f2f6f1" },
    { id: "slate", label: "Slate", strip: "#303d53", toolbar: "#f1f4fa" },
    { id: "berry", label: "Berry", strip: "#681637", toolbar: "#fcf2f6" },
    { id: "sand", label: "Sand", strip: "#d5c4a7", toolbar: "#faf7f0" },
  ];
  const GLYPHS = {
    new: "✦", web: "◍", app: "◆", workspace: "☁", game: "♞", file: "▤", memory: "❖", devices: "▣", corvana: "⬡",
    chat: "✉", agents: "☺", canvas: "▦", compute: "▣", server: "⚙", people: "☻", apps: "◆", games: "♞",
    folder: "▰", page: "▤", note: "▫", tab: "▭", favorite: "★", url: "↗", search: "⌕", ask: "✎", "local-memory": "❖",
  };
  const ACTIVITY = { thinking: "Thinking…", working: "Working…", waiting: "Waiting for you", done: "Done", blocked: "Needs attention" };
  const FEED_GLYPHS = { document: "✧", decision: "◗", progress: "≈", artifact: "◇", question: "?" };

  const S = {
    started: false, session: null, host: null, recents: [], favorites: [],
    identity: { label: "main", prefix: 0, main: true }, folder: null, editors: new Map(),
    saveTimer: null, saveChain: Promise.resolve(), saving: 0, saveError: null, closing: false,
    knownAccount: null, loggedOut: false, bindChecks: new Map(), showChain: Promise.resolve(), sidebarOpen: false, overlay: false,
    gamesEnabled: false, modal: 0, nativePopups: false, popup: null, nonce: null, shade: "forest",
    marketplace: null, index: null, indexSignature: "", indexBusy: false, indexTimer: null,
    rows: [], selected: -1, memory: { text: "", results: [], local: [] }, lookupTimer: null,
    menu: null, surfaceClosed: null, acceptedUntil: 0, feedSignature: "", feedBusy: false, app: null,
    releasesChecked: new Set(),
  };

  // ---- small helpers ---------------------------------------------------------

  function el(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key === "dataset") Object.assign(node.dataset, value);
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : value);
    }
    for (const child of [].concat(children)) if (child) node.append(child);
    return node;
  }
  const invoke = (name, args) => S.host.invoke(name, args ?? {});
  const glyphOf = (key) => GLYPHS[key] ?? "▫";
  const errorText = (error) => (error && error.message) || String(error ?? "");
  function note(text, tone) {
    const line = $("nt-status");
    line.textContent = text || "";
    line.classList.toggle("good", tone === "good");
    line.classList.toggle("bad", tone === "bad");
  }
  function randomHex(bytes) {
    const data = new Uint8Array(bytes);
    crypto.getRandomValues(data);
    return Array.from(data, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }
  function uuid() {
    return crypto.randomUUID ? crypto.randomUUID() : randomHex(16).replace(/(.{8})(.{4})(.{4})(.{4})(.{12})/, "$1-$2-$3-$4-$5");
  }
  const narrow = () => window.innerWidth <= NARROW;

  // ---- the modal count ---------------------------------------------------------

  function modalOpen() {
    S.modal += 1;
    if (S.modal === 1) invoke("set_modal", { open: true }).catch(() => {});
  }
  function modalClose() {
    if (S.modal === 0) return;
    S.modal -= 1;
    if (S.modal === 0) invoke("set_modal", { open: false }).catch(() => {});
  }

  // ---- dialogs -------------------------------------------------------------------

  function ask({ title, message, confirm = "OK", cancel = "Cancel", danger = false, notice = false }) {
    return new Promise((resolve) => {
      const dialog = $("ask-dialog");
      $("ask-title").textContent = title;
      $("ask-message").textContent = message;
      const yes = $("ask-confirm");
      const no = $("ask-cancel");
      yes.textContent = confirm;
      yes.classList.toggle("danger", danger);
      no.textContent = cancel;
      no.hidden = notice;
      let answer = false;
      const finish = (value) => {
        answer = value;
        dialog.close();
      };
      yes.onclick = () => finish(true);
      no.onclick = () => finish(false);
      dialog.onclose = () => {
        modalClose();
        resolve(answer);
      };
      modalOpen();
      dialog.showModal();
      (notice ? yes : no).focus();
    });
  }
  const tell = (title, message) => ask({ title, message, notice: true });

  function askName(title, value, colours, colour = "grey") {
    return new Promise((resolve) => {
      const dialog = $("name-dialog");
      const field = $("name-field");
      const swatches = $("name-colours");
      $("name-title").textContent = title;
      field.value = value ?? "";
      let chosen = colour;
      swatches.replaceChildren();
      swatches.hidden = !colours;
      if (colours) {
        for (const id of Object.keys(GROUP_COLOURS)) {
          const swatch = el("button", { type: "button", class: `swatch colour-${id}`, title: id, "aria-label": id, "aria-pressed": String(id === chosen), dataset: { colour: id } });
          swatch.addEventListener("click", () => {
            chosen = id;
            swatches.querySelectorAll(".swatch").forEach((node) => node.setAttribute("aria-pressed", String(node.dataset.colour === id)));
          });
          swatches.append(swatch);
        }
      }
      let answer = null;
      $("name-form").onsubmit = (event) => {
        event.preventDefault();
        answer = { name: field.value.trim(), color: chosen };
        dialog.close();
      };
      $("name-cancel").onclick = () => dialog.close();
      dialog.onclose = () => {
        modalClose();
        resolve(answer);
      };
      modalOpen();
      dialog.showModal();
      field.focus();
      field.select();
    });
  }

  // ---- saving ----------------------------------------------------------------------

  function saveNow() {
    clearTimeout(S.saveTimer);
    S.saveTimer = null;
    const value = JSON.parse(JSON.stringify({ session: S.session.persist(), recents: S.recents, sidebarOpen: S.sidebarOpen }));
    S.saving += 1;
    const run = S.saveChain.catch(() => {}).then(() => invoke("browser_state", { action: "save", value }))
      .then(() => {
        S.saveError = null;
      }, (error) => {
        S.saveError = errorText(error);
        $("file-status").textContent = `Could not preserve the tabs: ${S.saveError}. Keep this window open and save your files.`;
        throw error;
      })
      .finally(() => {
        S.saving -= 1;
      });
    S.saveChain = run;
    return run;
  }
  const saveQuietly = () => saveNow().catch(() => {});
  function saveSoon() {
    if (S.saveTimer) return;
    S.saveTimer = setTimeout(() => {
      S.saveTimer = null;
      saveQuietly();
    }, SAVE_DELAY);
  }

  // ---- the inset and the layout -------------------------------------------------------

  function inset() {
    const top = Math.round($("chrome").getBoundingClientRect().height) || 92;
    const left = S.sidebarOpen && !narrow() ? SIDEBAR_WIDTH : 0;
    return { top, left };
  }
  function reportLayout() {
    const { top, left } = inset();
    document.documentElement.style.setProperty("--chrome-top", `${top}px`);
    invoke("browser_tab", { action: "layout", top, left }).catch(() => {});
  }
  let resizeTimer = null;
  function onResize() {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (S.sidebarOpen && S.overlay !== narrow()) setSidebar(true);
      reportLayout();
    }, RESIZE_DELAY);
  }

  // ---- showing the active tab -------------------------------------------------------------

  function queue(work) {
    const run = S.showChain.catch(() => {}).then(work);
    S.showChain = run.catch(() => {});
    return run;
  }

  // The address at which a tab's release is served in this run, when that is
  // not where the tab was left: a preview's port lasts only as long as the
  // program, so a release kept from an earlier run is opened again, at the
  // same page. Asked once per tab and run; null when nothing moved.
  async function releaseAddress(tab) {
    if (!tab.app || S.releasesChecked.has(tab.id)) return null;
    S.releasesChecked.add(tab.id);
    return liveReleaseAddress(tab.app, tab.location);
  }

  async function liveReleaseAddress(app, location) {
    const served = await invoke("browser_tab", { action: "describe", url: location || "http://127.0.0.1:1/" }).catch(() => null);
    if (served?.app && served.app.release === app.release) return null;
    const opened = await invoke("browser_tab", { action: "openRelease", project: app.project, release: app.release }).catch(() => null);
    if (!opened?.url) return null;
    const base = new URL(opened.url);
    const old = location ? new URL(location, base) : base;
    return new URL(`${old.pathname}${old.search}${old.hash}`, base).href;
  }

  function showPanel(name) {
    $("new-tab").hidden = name !== "new";
    $("file-tab").hidden = name !== "file";
    $("games").hidden = name !== "game";
    $("elvast-area").hidden = name !== "view";
    document.body.dataset.panel = name;
  }

  function showActive() {
    const tab = S.session.active();
    drawStrip();
    drawToolbar();
    if (!tab) return Promise.resolve();
    const { top, left } = inset();
    if (tab.kind === "new") {
      $("chrome-address").value = "";
      showPanel("new");
      drawNewTab();
      $("chrome-address").focus();
    } else if (tab.kind === "file" || tab.kind === "game") {
      showPanel(tab.kind);
    } else {
      showPanel("view");
    }
    return queue(async () => {
      if (S.session.active() !== tab) return;
      try {
        if (tab.kind === "web") {
          const moved = await releaseAddress(tab);
          if (S.session.active() !== tab) return;
          if (moved) S.session.releaseMoved(tab.id, moved);
          await invoke("browser_tab", { action: "site", tab: tab.id, url: tab.location, navigate: Boolean(moved), top, left });
        } else if (tab.kind === "workspace") {
          await invoke("browser_tab", { action: "hosted", tab: tab.id, url: tab.location, request: tab.request, top, left });
        } else if (T.isLocalKind(tab.kind)) {
          await invoke("browser_tab", { action: tab.kind, tab: tab.id, url: S.session.servedAddress(tab), top, left });
        } else {
          await invoke("browser_tab", { action: "local", games: tab.kind === "game" });
          if (S.session.active() !== tab) return;
          if (tab.kind === "file") await showFile(tab);
          else if (tab.kind === "game") S.host.refreshGames?.();
          else $("chrome-address").focus();
        }
      } catch (error) {
        if (T.isLocalKind(tab.kind)) note(errorText(error), "bad");
      }
    });
  }

  async function parkActive() {
    const tab = S.session.active();
    if (!tab) return;
    if (tab.kind === "file") parkFile(tab);
    if (tab.kind !== "workspace" && !T.isLocalKind(tab.kind)) return;
    try {
      const answer = await invoke("browser_tab", { action: "locate", tab: tab.id });
      if (!answer?.url) return;
      if (tab.kind === "workspace") noteHosted(tab, answer.url, false);
      else if (S.session.navigated(tab.id, answer.url, null)) saveSoon();
    } catch (_) {
      // a tab that cannot say where it is keeps its last address
    }
  }

  // Runs an opening operation from the current tab: a new tab that only served
  // to open something else is dropped once another tab is shown.
  async function openFrom(open) {
    await parkActive();
    const before = S.session.active();
    const wasNew = before && before.kind === "new" ? before : null;
    const opened = open();
    if (wasNew && S.session.active() !== wasNew) S.session.discardNew(wasNew.id);
    await showActive();
    await saveQuietly();
    return opened;
  }
  const openMemory = (route) => openFrom(() => S.session.openLocalMemory(route ?? {}));
  const openDevices = () => openFrom(() => S.session.openLocalDevices());
  const openCorvana = (route) => openFrom(() => S.session.openLocalCorvana(route ?? {}));
  const openGames = () => openFrom(() => S.session.openGame());

  function openHosted(route, extra = {}) {
    return openFrom(() => S.session.openHosted({
      home: S.host.website, route: route ?? (extra.location ? undefined : { app: "memory" }), accountId: S.knownAccount, ...extra,
    }));
  }

  function openDestination(id) {
    const destination = T.DESTINATIONS.find((entry) => entry.id === id);
    if (!destination) return Promise.resolve();
    if (destination.kind === "game") return openGames();
    if (destination.kind === "memory") return openMemory(destination.app ? { app: destination.app } : {});
    if (destination.kind === "devices") return openDevices();
    if (destination.kind === "corvana") return openCorvana({});
    return openHosted({ app: destination.app });
  }

  // ---- workspace tabs and the sign-in return ---------------------------------------------------

  function noteHosted(tab, address, pageLoad) {
    if (tab.kind !== "workspace") return;
    if (!T.routeOf(address, S.host.website)) {
      if (T.authBoundary(address, S.host.website) === "logout") {
        S.knownAccount = null;
        S.loggedOut = true;
      }
      return;
    }
    S.session.navigated(tab.id, address, null, { home: S.host.website, pageLoad });
    applyNotice(tab);
  }

  function takeNotice(tab) {
    const notice = tab.authNotice;
    tab.authNotice = null;
    return notice;
  }

  async function applyNotice(tab) {
    const notice = takeNotice(tab);
    if (!notice || ["ignore", "pending", "hold"].includes(notice.type)) return;
    if (notice.type === "wait") {
      const answer = await invoke("identity_check", { tab: tab.id, link: false }).catch(() => null);
      if (S.session.tab(tab.id) !== tab || tab.kind !== "workspace" || tab.authToken !== notice.token) return;
      const signedIn = answer?.state === "person" && T.validAccount(answer?.id);
      if (signedIn) {
        S.knownAccount = answer.id.toLowerCase();
        S.loggedOut = false;
      }
      else if (answer?.state === "signed-out" || answer?.state === "waiting") S.knownAccount = null;
      S.session.navigated(tab.id, tab.location.split("#")[0], null, {
        home: S.host.website, pageLoad: true, settled: true, signedIn, accountId: signedIn ? answer.id : null,
      });
      return applyNotice(tab);
    }
    // After a logout the tab's owner says nothing about who is signed in now:
    // the site is asked again before the window takes an account back.
    if (S.loggedOut && (notice.type === "keep" || notice.type === "adopt")) bindCheck(tab);
    else if (tab.accountId) S.knownAccount = tab.accountId;
    if (notice.type === "restore") {
      const { top, left } = inset();
      invoke("browser_tab", { action: "hosted", tab: tab.id, url: notice.url, navigate: true, top, left }).catch(() => {});
      saveSoon();
      return;
    }
    if (notice.type === "bind") bindCheck(tab);
    if (S.session.active() === tab) drawToolbar();
    drawStrip();
    saveSoon();
  }

  async function bindCheck(tab) {
    const number = (S.bindChecks.get(tab.id) ?? 0) + 1;
    S.bindChecks.set(tab.id, number);
    const answer = await invoke("identity_check", { tab: tab.id, link: false }).catch(() => null);
    if (S.bindChecks.get(tab.id) !== number || !answer) return;
    if (answer.state === "signed-out" || answer.state === "waiting") S.knownAccount = null;
    if (answer.state === "person" && T.validAccount(answer.id)) {
      S.knownAccount = answer.id.toLowerCase();
      S.loggedOut = false;
      if (S.session.bindAccount(tab.id, answer.id)) saveSoon();
    }
  }

  // ---- the tab strip ------------------------------------------------------------------------------

  function tabGlyph(tab) {
    if (tab.kind === "memory") return glyphOf(T.localMemoryRoute(tab.location)?.app ?? "memory");
    if (tab.kind === "web") return glyphOf(tab.app ? "app" : "web");
    if (tab.kind === "workspace") return glyphOf(T.routeOf(tab.location, S.host.website)?.app ?? "workspace");
    return glyphOf(tab.kind);
  }

  // The strip keeps one node per tab and per group for as long as they live:
  // a redraw when a tab's page reports in changes only what differs, so a drag,
  // hover or focus under way in the strip survives it.
  const stripNodes = { tabs: new Map(), heads: new Map(), selected: null };

  function drawStrip() {
    const strip = $("chrome-tabs");
    const session = S.session;
    const active = session.active();
    const wanted = [];
    let lastGroup = null;
    for (const tab of session.state.tabs) {
      const group = tab.group ? session.group(tab.group) : null;
      if (group && tab.group !== lastGroup) wanted.push(groupHeadNode(group));
      lastGroup = tab.group;
      wanted.push(tabNode(tab, group, tab === active));
    }
    forgetGone(stripNodes.tabs, (id) => session.tab(id));
    forgetGone(stripNodes.heads, (id) => session.group(id));
    wanted.forEach((node, at) => {
      if (strip.children[at] !== node) strip.insertBefore(node, strip.children[at] ?? null);
    });
    while (strip.children.length > wanted.length) strip.lastElementChild.remove();
    if (stripNodes.selected !== active?.id) {
      stripNodes.selected = active?.id ?? null;
      strip.querySelector(".tab.selected")?.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
  }

  function forgetGone(nodes, lives) {
    for (const [id, node] of nodes) {
      if (lives(id)) continue;
      node.remove();
      nodes.delete(id);
    }
  }

  const setText = (node, text) => {
    if (node.textContent !== text) node.textContent = text;
  };

  function groupHeadNode(group) {
    let head = stripNodes.heads.get(group.id);
    if (!head) {
      const id = group.id;
      head = el("button", { type: "button", class: "group-head", dataset: { group: id } });
      head.addEventListener("click", () => toggleGroup(id));
      head.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        openGroupMenu(id, head);
      });
      head.addEventListener("dragover", (event) => {
        if (event.dataTransfer.types.includes("text/elvast-tab")) event.preventDefault();
      });
      head.addEventListener("drop", (event) => {
        event.preventDefault();
        const tabId = event.dataTransfer.getData("text/elvast-tab");
        if (S.session.addToGroup(tabId, id)) {
          drawStrip();
          saveQuietly();
        }
      });
      stripNodes.heads.set(id, head);
    }
    const count = S.session.tabsOfGroup(group.id).length;
    const name = group.name || "Group";
    setText(head, group.collapsed ? `${name} ▸` : name);
    head.title = `${name} · ${count} tab${count === 1 ? "" : "s"}. Click to ${group.collapsed ? "expand" : "collapse"}; right-click for options.`;
    head.style.background = GROUP_COLOURS[group.color];
    return head;
  }

  function tabNode(tab, group, selected) {
    let item = stripNodes.tabs.get(tab.id);
    if (!item) {
      item = newTabNode(tab.id);
      stripNodes.tabs.set(tab.id, item);
    }
    const display = S.session.displayOf(tab);
    item.title = display.real ? `${display.title} · ${display.real}` : display.title;
    item.dataset.kind = tab.kind;
    item.tabIndex = selected ? 0 : -1;
    item.setAttribute("aria-selected", String(selected));
    setText(item.querySelector(".tab-glyph"), tabGlyph(tab));
    setText(item.querySelector(".tab-title"), display.title + (tab.dirty ? " •" : ""));
    item.querySelector(".tab-close").setAttribute("aria-label", `Close ${display.title}`);
    item.querySelector(".badge").hidden = tab.kind !== "workspace";
    item.classList.toggle("selected", selected);
    item.classList.toggle("dirty", tab.dirty);
    item.classList.toggle("app", Boolean(display.app));
    item.classList.toggle("online", Boolean(display.online));
    item.classList.toggle("grouped", Boolean(group));
    item.hidden = Boolean(group?.collapsed) && !selected;
    if (group) item.style.setProperty("--group", GROUP_COLOURS[group.color]);
    else item.style.removeProperty("--group");
    return item;
  }

  function newTabNode(id) {
    const item = el("div", { class: "tab", role: "tab", draggable: "true", dataset: { tab: id } }, [
      el("span", { class: "tab-glyph", "aria-hidden": "true" }),
      el("span", { class: "tab-title" }),
      el("span", { class: "badge", text: "online" }),
      el("button", { type: "button", class: "tab-close", text: "×", tabindex: "-1" }),
    ]);
    item.addEventListener("click", (event) => {
      if (event.target.closest(".tab-close")) closeTab(id);
      else selectTab(id);
    });
    item.addEventListener("auxclick", (event) => {
      if (event.button === 1) closeTab(id);
    });
    item.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      openTabMenu(id, item);
    });
    item.addEventListener("keydown", (event) => {
      const tab = S.session.tab(id);
      if (tab) onTabKey(event, tab, item);
    });
    item.addEventListener("dragstart", (event) => {
      event.dataTransfer.setData("text/elvast-tab", id);
      event.dataTransfer.effectAllowed = "move";
      item.classList.add("dragging");
    });
    item.addEventListener("dragend", (event) => {
      item.classList.remove("dragging");
      if (event.dataTransfer.dropEffect === "none" && S.session.state.tabs.length > 1 && outsideWindow(event)) {
        moveTabToWindow(id, null, null);
      }
    });
    item.addEventListener("dragover", (event) => {
      if (!event.dataTransfer.types.includes("text/elvast-tab")) return;
      event.preventDefault();
      item.classList.add("drop-before");
    });
    item.addEventListener("dragleave", () => item.classList.remove("drop-before"));
    item.addEventListener("drop", (event) => {
      event.preventDefault();
      item.classList.remove("drop-before");
      const moved = event.dataTransfer.getData("text/elvast-tab");
      const index = S.session.state.tabs.findIndex((tab) => tab.id === id);
      if (!moved || moved === id || index < 0) return;
      S.session.move(moved, index);
      drawStrip();
      saveQuietly();
    });
    return item;
  }

  const outsideWindow = (event) => event.clientX <= 0 || event.clientY <= 0 || event.clientX >= window.innerWidth || event.clientY >= window.innerHeight;

  function onTabKey(event, tab, item) {
    const visible = [...$("chrome-tabs").querySelectorAll(".tab:not([hidden])")];
    const at = visible.indexOf(item);
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      const by = event.key === "ArrowLeft" ? -1 : 1;
      visible[(at + by + visible.length) % visible.length]?.focus();
    } else if (event.key === "Delete") {
      event.preventDefault();
      closeTab(tab.id);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      selectTab(tab.id);
    } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      openTabMenu(tab.id, item);
    }
  }

  async function selectTab(id) {
    if (S.session.active()?.id === id) return;
    await parkActive();
    const left = S.session.active();
    S.session.select(id);
    if (left && left.kind === "new" && S.session.active() !== left) S.session.discardNew(left.id);
    await showActive();
    saveSoon();
  }

  async function toggleGroup(groupId) {
    const group = S.session.group(groupId);
    if (!group) return;
    S.session.updateGroup(groupId, { collapsed: !group.collapsed });
    await showActive();
    saveQuietly();
  }

  // ---- closing tabs ---------------------------------------------------------------------------

  const CLOSE_ACTIONS = { web: "close", workspace: "closeHosted", memory: "closeMemory", devices: "closeDevices", corvana: "closeCorvana" };
  const NO_ANSWER = { memory: "Memory on this computer did not answer.", corvana: "Corvana on this computer did not answer." };

  async function closeTab(id) {
    const tab = S.session.tab(id);
    if (!tab) return false;
    if (S.editors.get(id)?.saving) {
      await tell("Still saving", `“${tab.title}” is still saving. Wait a moment before closing its tab.`);
      return false;
    }
    if (tab.kind === "workspace" || T.isLocalKind(tab.kind)) {
      let answer;
      try {
        answer = await invoke("workspace_work", { tab: id });
      } catch (_) {
        answer = { work: "unknown", reason: NO_ANSWER[tab.kind] ?? "The workspace did not answer." };
      }
      if (answer?.work === "unsaved") {
        const yes = await ask({
          title: `Close “${tab.title}”?`, danger: true, confirm: "Close anyway", cancel: "Keep it open",
          message: `${answer.reason || "This tab holds unsaved work."} Closing the tab now loses what is not saved; the page itself stays.`,
        });
        if (!yes) return false;
      } else if (answer?.work === "unknown") {
        const yes = await ask({
          title: `Close “${tab.title}”?`, confirm: "Close", cancel: "Keep it open",
          message: `${answer.reason || "Elvast could not check this tab for unsaved work."} Closing it loses nothing that was saved.`,
        });
        if (!yes) return false;
      }
    }
    let result = S.session.close(id);
    if (result.needsConfirm) {
      const yes = await ask({ title: result.title, message: result.message, confirm: result.confirmLabel, cancel: result.cancelLabel, danger: result.known });
      result = S.session.confirmClose(id, yes);
      if (!result.ok) return false;
    }
    if (!result.ok) return false;
    S.editors.delete(id);
    const action = CLOSE_ACTIONS[tab.kind];
    if (action) queue(() => invoke("browser_tab", { action, tab: id }).catch(() => {}));
    if (!S.session.active()) S.session.openNew();
    await showActive();
    await saveQuietly();
    return true;
  }
  async function closeTabs(ids) {
    for (const id of ids) if (!(await closeTab(id))) return;
  }

  // ---- moving tabs between windows ---------------------------------------------------------

  async function moveTabToWindow(id, toWindow, group) {
    const tab = S.session.tab(id);
    if (!tab) return;
    if (S.editors.get(id)?.saving) {
      await tell("Still saving", "This file is still saving. Wait a moment before moving its tab.");
      return;
    }
    await parkActive();
    if (tab.kind === "file") parkFile(tab);
    const record = { ...T.persistTab(tab), group: group ? group.id : null };
    let answer;
    try {
      answer = await invoke("browser_tab", { action: toWindow ? "moveTo" : "detach", tab: id, toWindow, record, group: group ?? null });
    } catch (error) {
      note(errorText(error), "bad");
      return;
    }
    if (!answer?.ok) return;
    S.session.release(id);
    S.editors.delete(id);
    if (!S.session.active()) S.session.openNew();
    await showActive();
    saveQuietly();
  }

  async function tabArrived(payload) {
    await parkActive();
    const record = payload?.record ?? payload;
    const tab = S.session.adopt(record);
    if (!tab) return;
    if (payload?.group) {
      const group = S.session.createGroup([tab.id], payload.group.name, payload.group.color);
      if (group) S.session.updateGroup(group.id, { collapsed: false });
    }
    if (S.session.state.tabs.length > 1) {
      for (const other of [...S.session.state.tabs]) if (other !== tab && other.kind === "new" && !other.resident) S.session.discardNew(other.id);
    }
    await showActive();
    saveQuietly();
  }

  // ---- menus -----------------------------------------------------------------------------------

  async function otherWindows() {
    try {
      const answer = await invoke("desktop_window", { action: "list" });
      return (answer?.windows ?? []).filter((entry) => entry.label !== S.identity.label);
    } catch (_) {
      return [];
    }
  }

  async function openTabMenu(id, anchor) {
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
        drawStrip();
        saveQuietly();
      } },
      ...session.state.groups.filter((group) => group.id !== tab.group).map((group) => ({
        label: `Add to “${group.name || "Group"}”`, color: group.color, run: () => {
          session.addToGroup(id, group.id);
          drawStrip();
          saveQuietly();
        },
      })),
      tab.group ? { label: "Remove from group", run: () => {
        session.removeFromGroup(id);
        drawStrip();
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

  function openGroupMenu(groupId, anchor) {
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
        drawStrip();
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
        drawStrip();
        saveQuietly();
      } },
      { label: "Close group", run: () => closeTabs(members().map((tab) => tab.id)) },
    ], anchor, `Menu of group ${name}`);
  }

  function menuMarkup(items) {
    const menu = el("div", { class: "menu-list", role: "menu" });
    items.forEach((item, index) => {
      if (item === "-") menu.append(el("hr", { role: "separator" }));
      else if (item.head !== undefined) menu.append(el("p", { class: "menu-head", text: item.head }));
      else {
        const entry = el("button", { type: "button", role: "menuitem", class: "menu-item", disabled: item.disabled, dataset: { act: `menu:${index}` } }, [
          item.color ? el("span", { class: `swatch small colour-${item.color}`, "aria-hidden": "true" }) : null,
          el("span", { text: item.label }),
        ]);
        menu.append(entry);
      }
    });
    return menu;
  }

  function openMenu(items, anchor, label) {
    closeMenu();
    closePopups();
    const panel = $("tab-menu");
    panel.replaceChildren(menuMarkup(items));
    panel.setAttribute("aria-label", label);
    S.menu = { items, anchor };
    if (S.nativePopups && showOnSurface("menu", panel, label, "left", anchor)) return;
    panel.hidden = false;
    const box = anchor.getBoundingClientRect();
    const height = panel.offsetHeight;
    panel.style.left = `${Math.max(4, Math.min(box.left, window.innerWidth - panel.offsetWidth - 4))}px`;
    panel.style.top = `${Math.max(4, Math.min(box.bottom + 2, window.innerHeight - height - 4))}px`;
    S.menu.inPage = true;
    modalOpen();
    panel.querySelector(".menu-item:not([disabled])")?.focus();
  }

  function closeMenu(giveFocus) {
    const menu = S.menu;
    if (!menu) return;
    S.menu = null;
    const panel = $("tab-menu");
    if (menu.inPage) {
      panel.hidden = true;
      modalClose();
    } else {
      closeSurface();
    }
    if (giveFocus) menu.anchor?.focus?.();
  }

  function onMenuKey(event) {
    const entries = [...$("tab-menu").querySelectorAll(".menu-item:not([disabled])")];
    const at = entries.indexOf(document.activeElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const by = event.key === "ArrowDown" ? 1 : -1;
      entries[(at + by + entries.length) % entries.length]?.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeMenu(true);
    } else if (event.key === "Tab") {
      closeMenu(false);
    }
  }

  // ---- popups ----------------------------------------------------------------------------------

  const POPUPS = {
    launcher: { button: "chrome-launcher", panel: "sb-launcher", label: "Applications", draw: drawLauncher },
    account: { button: "chrome-account", panel: "account-menu", label: "Account and workspace", draw: drawAccount },
    settings: { button: "chrome-settings", panel: "settings-menu", label: "Settings", draw: drawSettings },
  };

  function showOnSurface(kind, panel, label, align, anchor) {
    const box = anchor.getBoundingClientRect();
    const nonce = randomHex(8);
    S.nonce = nonce;
    invoke("chrome_popup", {
      request: {
        action: "open", nonce, kind, id: panel.id, className: panel.className, html: panel.innerHTML, label, align, shade: S.shade,
        anchor: { x: box.left, y: box.top, width: box.width, height: box.height },
        viewport: { width: window.innerWidth, height: window.innerHeight },
      },
    }).catch((error) => {
      console.warn("The popup surface did not open:", errorText(error));
      if (S.nonce === nonce) S.nonce = null;
    });
    return true;
  }
  function closeSurface() {
    if (!S.nonce) return;
    const nonce = S.nonce;
    S.nonce = null;
    invoke("chrome_popup", { request: { action: "close", nonce } }).catch(() => {});
  }

  function hidePopup(name) {
    const popup = POPUPS[name];
    $(popup.panel).hidden = true;
    $(popup.button).setAttribute("aria-expanded", "false");
  }

  function setPopup(name, open) {
    const popup = POPUPS[name];
    if (!open || S.popup === name) {
      if (S.popup === name) closePopups();
      return;
    }
    if (S.popup) closePopups();
    if (S.surfaceClosed && S.surfaceClosed.name === name && Date.now() - S.surfaceClosed.at < SURFACE_GUARD) {
      S.surfaceClosed = null;
      return;
    }
    closeMenu();
    const panel = $(popup.panel);
    popup.draw(panel);
    $(popup.button).setAttribute("aria-expanded", "true");
    S.popup = name;
    if (S.nativePopups) {
      S.popupInPage = false;
      showOnSurface(name, panel, popup.label, "right", $(popup.button));
      return;
    }
    S.popupInPage = true;
    panel.hidden = false;
    modalOpen();
    panel.querySelector("button:not([disabled]), select, input")?.focus();
  }

  function closePopups() {
    const name = S.popup;
    if (!name) return;
    S.popup = null;
    hidePopup(name);
    if (S.popupInPage) modalClose();
    else closeSurface();
  }
  const togglePopup = (name) => setPopup(name, S.popup !== name);

  function tile(destination) {
    return el("button", { type: "button", class: "tile", title: destination.hint, dataset: { act: `dest:${destination.id}` } }, [
      el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyphOf(destination.id) }),
      el("span", { class: "tile-name", text: destination.name }),
    ]);
  }
  function wide(act, title, hint, glyph) {
    return el("button", { type: "button", class: "wide-entry", dataset: { act } }, [
      el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyph }),
      el("span", {}, [el("strong", { text: title }), el("small", { text: hint })]),
    ]);
  }

  function destinations() {
    return T.DESTINATIONS.filter((entry) => entry.id !== "games" || S.gamesEnabled);
  }

  function drawLauncher(panel) {
    const grid = el("div", { class: "tiles" });
    for (const entry of destinations().filter((item) => item.group === "apps" || item.group === "extension")) grid.append(tile(entry));
    // `replaceChildren` would write a missing entry as the text "null".
    panel.replaceChildren(...[
      el("p", { class: "popup-head", text: "Applications" }), grid,
      wide("open-folder", "Open a folder", "Edit files on this computer. They stay here.", "▰"),
      S.marketplace ? wide("marketplace", "Marketplace", "Applications and extensions for this computer", "◈") : null,
      S.gamesEnabled ? null : wide("add-games", "Add Games", "An optional extension, installed from its page when you ask; your saves stay either way.", "♞"),
    ].filter(Boolean));
  }

  function drawAccount(panel) {
    const rows = [
      el("p", { class: "popup-head", text: "Account" }),
      el("p", { class: "profile-name", text: S.host.profileName || "This computer" }),
      el("p", { class: "muted", text: S.knownAccount ? "Quorvel account signed in for this window" : "No Quorvel account connected" }),
    ];
    for (const entry of T.DESTINATIONS.filter((item) => item.group === "online")) {
      rows.push(el("button", { type: "button", class: "menu-item", title: `${entry.hint} · on the company server, signed in when you open it`, dataset: { act: `dest:${entry.id}` } }, [
        el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyphOf(entry.app) }), el("span", { text: entry.name }), el("small", { text: "online" }),
      ]));
    }
    rows.push(el("button", { type: "button", class: "menu-item", dataset: { act: "sync" } }, [el("span", { class: "tile-glyph", text: "⇅" }), el("span", { text: "Connections and sync (Server)…" })]));
    rows.push(el("p", { class: "muted small", text: "An optional company connection. Your local Elvast works independently." }));
    for (const entry of T.DESTINATIONS.filter((item) => item.group === "admin")) {
      rows.push(el("button", { type: "button", class: "menu-item", title: entry.hint, dataset: { act: `dest:${entry.id}` } }, [
        el("span", { class: "tile-glyph", text: glyphOf(entry.app) }), el("span", { text: entry.name }), el("small", { text: "administration · online" }),
      ]));
    }
    panel.replaceChildren(...rows);
  }

  function drawSettings(panel) {
    const select = el("select", { id: "chrome-provider", dataset: { act: "provider" }, "aria-label": "Search engine" });
    for (const entry of T.SEARCH) {
      select.append(el("option", { value: entry.id, text: entry.name, selected: entry.id === S.session.state.providerId }));
    }
    const shades = el("div", { class: "shades", role: "radiogroup", "aria-label": "Theme shade" });
    for (const shade of SHADES) {
      shades.append(el("label", { class: "shade" }, [
        el("input", { type: "radio", name: "chrome-shade", value: shade.id, checked: shade.id === S.shade, dataset: { act: `shade:${shade.id}` } }),
        el("span", { class: `shade-swatch shade-${shade.id}`, "aria-hidden": "true" }),
        el("span", { text: shade.label }),
      ]));
    }
    const about = describeLines();
    panel.replaceChildren(
      el("p", { class: "popup-head", text: "Settings" }),
      el("label", { class: "field-label", for: "chrome-provider", text: "Search engine" }), select,
      el("p", { class: "field-label", text: "Theme shade" }), el("p", { class: "muted small", text: "One shade for your tabs, menus and sidebar." }), shades,
      el("button", { type: "button", class: "menu-item about", dataset: { act: "about" } }, [
        el("span", { class: "tile-glyph", text: "ⓘ" }), el("span", {}, [el("strong", { text: about.version }), el("small", { text: about.update })]),
      ]),
    );
  }

  async function runAction(act, value) {
    const [verb, argument] = String(act).split(/:(.*)/s);
    if (verb === "menu") {
      const item = S.menu?.items[Number(argument)];
      closeMenu();
      if (item?.run && !item.disabled) await item.run();
      return;
    }
    if (verb === "provider") {
      S.session.setProvider(value ?? argument);
      drawRows();
      saveQuietly();
      return;
    }
    if (verb === "shade") {
      chooseShade(argument);
      return;
    }
    closePopups();
    if (verb === "dest") await openDestination(argument);
    else if (verb === "open-folder") await askFolder();
    else if (verb === "sync") await openMemory({ app: "server" });
    else if (verb === "about") (S.host.openUpdates ?? S.host.checkForUpdates)?.();
    else if (verb === "add-games") await setGamesEnabled(true);
    else if (verb === "marketplace") {
      try {
        S.marketplace.open();
      } catch (error) {
        note(errorText(error), "bad");
      }
    }
  }

  function onSurface(payload) {
    if (!payload || payload.nonce !== S.nonce) return;
    if (payload.type === "act") runAction(payload.act, payload.value);
    else if (payload.type === "key") {
      const anchor = S.menu?.anchor ?? (S.popup ? $(POPUPS[S.popup].button) : null);
      closePopups();
      closeMenu();
      if (payload.key === "Escape") anchor?.focus?.();
      else if (payload.ctrl) applyShortcut({ key: payload.key, ctrl: true, shift: payload.shift, alt: payload.alt });
    } else if (payload.type === "closed") {
      S.nonce = null;
      if (S.popup) {
        const name = S.popup;
        S.popup = null;
        hidePopup(name);
        S.surfaceClosed = { name, at: Date.now() };
        if (payload.reason !== "blur") $(POPUPS[name].button).focus();
      }
      if (S.menu) S.menu = null;
    }
  }

  function chooseShade(id, store = true) {
    const shade = SHADES.some((entry) => entry.id === id) ? id : "forest";
    S.shade = shade;
    document.documentElement.dataset.chromeShade = shade;
    document.querySelectorAll('input[name="chrome-shade"]').forEach((input) => { input.checked = input.value === shade; });
    if (store) invoke("desktop_settings", { action: "set", shade }).catch((error) => note(errorText(error), "bad"));
  }

  async function setGamesEnabled(enabled) {
    let answer;
    try {
      answer = await invoke("desktop_settings", { action: "set", gamesEnabled: enabled });
    } catch (error) {
      note(errorText(error), "bad");
      return;
    }
    applyGamesEnabled(answer?.gamesEnabled === true);
    if (S.gamesEnabled) {
      note("Games is in the launcher now.", "good");
      await openGames();
    } else {
      note("Games left the launcher. Your saves and packs stay; add it again any time.", "good");
    }
  }
  function applyGamesEnabled(enabled) {
    S.gamesEnabled = enabled;
    if (S.popup === "launcher" && S.popupInPage) drawLauncher($("sb-launcher"));
    drawSidebar();
    if (S.session.active()?.kind === "new") drawNewTab();
  }

  // ---- the toolbar and the address ---------------------------------------------------------------

  function drawToolbar() {
    const tab = S.session.active();
    const field = $("chrome-address");
    const display = S.session.displayOf(tab);
    const typing = document.activeElement === field && field.dataset.tab === (tab?.id ?? "");
    if (!typing) {
      field.value = tab && ["web", "workspace", "file", "memory", "devices", "corvana"].includes(tab.kind) ? display.address : "";
    }
    field.dataset.tab = tab?.id ?? "";
    field.title = display.app ? `Address on this computer: ${display.real}` : "";
    const place = $("chrome-place");
    const label = !tab ? "" : tab.kind === "workspace" ? "Online" : display.app ? "Application" : T.isLocalKind(tab.kind) ? "This computer" : "";
    place.textContent = label;
    place.hidden = !label;
    const host = tab && (tab.kind === "workspace" || T.isLocalKind(tab.kind));
    $("chrome-back").disabled = !(host || (tab?.kind === "web" && tab.index > 0));
    $("chrome-forward").disabled = !(host || (tab?.kind === "web" && tab.index < tab.history.length - 1));
    $("chrome-reload").disabled = !(tab && ["web", "workspace", "file", "memory", "devices", "corvana"].includes(tab.kind));
    drawStar();
  }

  function drawStar() {
    const star = $("chrome-favorite");
    const reference = T.referenceOf(S.session.active());
    const on = Boolean(reference) && S.favorites.some((entry) => entry.key === reference.key);
    star.disabled = !reference;
    star.textContent = on ? "★" : "☆";
    star.setAttribute("aria-pressed", String(on));
    const label = on ? "Remove this tab from favorites (Ctrl+Shift+D)" : "Add this tab to favorites (Ctrl+Shift+D)";
    star.title = label;
    star.setAttribute("aria-label", label);
  }

  function suggestContext() {
    return {
      providerId: S.session.state.providerId, workspaceOrigin: S.host.workspaceOrigin, tabs: S.session.state.tabs,
      activeId: S.session.state.activeId, recents: S.recents, favorites: S.favorites,
      files: S.folder ? S.folder.files.map((name) => ({ folder: S.folder.path, name })) : [],
      memory: S.memory.results, localMemory: S.memory.local, destinations: destinations(),
    };
  }

  function drawRows() {
    const list = $("nt-suggest");
    const field = $("chrome-address");
    const tab = S.session.active();
    if (!tab || tab.kind !== "new" || document.activeElement !== field) {
      list.hidden = true;
      S.rows = [];
      return;
    }
    const text = field.value.trim();
    S.rows = T.suggest(text, suggestContext());
    if (S.selected >= S.rows.length) S.selected = -1;
    list.replaceChildren(...S.rows.map((row, index) => {
      const glyph = row.type === "destination" ? glyphOf(row.id) : glyphOf(row.type);
      const item = el("li", { role: "option", class: "row", "aria-selected": String(index === S.selected), id: `nt-row-${index}` }, [
        el("span", { class: "row-glyph", "aria-hidden": "true", text: glyph }),
        el("span", { class: "row-label", text: row.label }),
        el("span", { class: "row-hint", text: row.hint }),
      ]);
      item.addEventListener("mousedown", (event) => event.preventDefault());
      item.addEventListener("click", () => chooseRow(row));
      return item;
    }));
    list.hidden = S.rows.length === 0;
    const box = $("chrome-address-wrap").getBoundingClientRect();
    list.style.left = `${Math.max(8, box.left)}px`;
    list.style.width = `${Math.min(box.width, window.innerWidth - 16)}px`;
    list.style.top = `${box.bottom + 6}px`;
    list.style.maxHeight = `${Math.min(440, window.innerHeight * 0.6)}px`;
    if (text.length < 2) {
      S.memory = { text: "", results: [], local: [] };
    } else if (text !== S.memory.text) {
      scheduleLookup(text);
    }
  }

  function scheduleLookup(text) {
    clearTimeout(S.lookupTimer);
    S.lookupTimer = setTimeout(async () => {
      if ($("chrome-address").value.trim() !== text) return;
      S.memory.text = text;
      const answer = await invoke("workspace_search", { q: text }).catch(() => null);
      if ($("chrome-address").value.trim() !== text || !answer) return;
      S.memory = { text, results: answer.results ?? [], local: answer.local ?? [] };
      drawRows();
    }, LOOKUP_DELAY);
  }

  async function chooseRow(row) {
    $("nt-suggest").hidden = true;
    switch (row.type) {
      case "url":
      case "search":
        return openAddress(row.url);
      case "tab":
        return selectTab(row.id);
      case "destination":
        return openDestination(row.id);
      case "favorite": {
        const favorite = S.favorites.find((entry) => entry.key === row.key);
        return favorite ? openFavorite(favorite) : undefined;
      }
      case "folder":
        $("chrome-address").value = "";
        await openFolder(row.path);
        return drawRows();
      case "file":
        return openFile(row.folder, row.name);
      case "local-memory":
        return openMemory({ record: row.id });
      case "memory":
        return openHosted({ app: "memory", record: row.id });
      case "ask":
        return openFrom(() => S.session.openLocalMemory({ app: "chat", draft: row.text, draftId: uuid() }));
      default:
        return undefined;
    }
  }

  function submitField() {
    const field = $("chrome-address");
    const text = field.value.trim();
    const tab = S.session.active();
    if (tab && tab.kind === "new") {
      if (!text) return;
      if (S.selected >= 0 && S.rows[S.selected]) return chooseRow(S.rows[S.selected]);
      const primary = S.rows.find((row) => row.primary);
      if (primary) return chooseRow(primary);
    }
    return openAddress(field.value);
  }

  async function openAddress(text, release) {
    const field = $("chrome-address");
    const classified = T.classifyAddress(text, { providerId: S.session.state.providerId, workspaceOrigin: S.host.workspaceOrigin });
    if (!classified.ok) {
      field.setCustomValidity(classified.reason);
      field.reportValidity();
      return;
    }
    field.setCustomValidity("");
    if (classified.kind === "workspace") return openHosted(null, { location: classified.url });
    await parkActive();
    let app = release ?? null;
    let address = classified.url;
    if (app) address = (await liveReleaseAddress(app, classified.url)) ?? address;
    else if (/^http:\/\/127\.0\.0\.1:\d+/.test(classified.url)) {
      const answer = await invoke("browser_tab", { action: "describe", url: classified.url }).catch(() => null);
      app = answer?.app ?? null;
    }
    const result = S.session.navigate(address, { app, workspaceOrigin: S.host.workspaceOrigin });
    if (!result.ok || !result.tab) return;
    if (app) S.releasesChecked.add(result.tab.id);
    field.blur();
    showPanel("view");
    drawStrip();
    drawToolbar();
    const { top, left } = inset();
    queue(() => invoke("browser_tab", { action: "site", tab: result.tab.id, url: result.url, navigate: true, top, left }).catch(() => {}));
    await saveQuietly();
  }

  function onFieldKey(event) {
    const tab = S.session.active();
    if (event.key === "Enter") {
      event.preventDefault();
      submitField();
      return;
    }
    if (!tab || tab.kind !== "new") return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const positions = S.rows.length + 1;
      const current = S.selected < 0 ? S.rows.length : S.selected;
      const next = (current + (event.key === "ArrowDown" ? 1 : -1) + positions) % positions;
      S.selected = next === S.rows.length ? -1 : next;
      drawRows();
    } else if (event.key === "Escape" && event.target.value) {
      event.preventDefault();
      event.stopPropagation();
      event.target.value = "";
      S.selected = -1;
      drawRows();
    }
  }

  // ---- favorites ----------------------------------------------------------------------------------

  async function loadFavorites() {
    const list = await invoke("browser_state", { action: "loadFavorites" }).catch(() => []);
    S.favorites = T.favoritesWith(list, null);
    drawFavoritesEverywhere();
  }
  function drawFavoritesEverywhere() {
    drawSidebar();
    drawToolbar();
    if (S.session.active()?.kind === "new") drawNewTab();
  }
  async function saveFavorites(list) {
    S.favorites = list;
    try {
      await invoke("browser_state", { action: "saveFavorites", value: JSON.parse(JSON.stringify(list)) });
    } catch (error) {
      note(errorText(error), "bad");
    }
    drawFavoritesEverywhere();
  }
  async function toggleFavorite(tab) {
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

  function favoriteGlyph(favorite) {
    if (favorite.app) return glyphOf("app");
    if (favorite.kind === "memory") return glyphOf(T.localMemoryRoute(favorite.location)?.app ?? "memory");
    return glyphOf(favorite.kind);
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
        if (open) return selectTab(open.id);
        await parkActive();
        const before = S.session.active();
        S.session.openNew();
        if (before?.kind === "new") S.session.discardNew(before.id);
        return openAddress(favorite.location || "http://127.0.0.1:1/", favorite.app);
      }
    }
  }

  function openFavoriteMenu(favorite, anchor) {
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

  // ---- the sidebar --------------------------------------------------------------------------------

  function setSidebar(open) {
    const wasOverlay = S.overlay;
    S.sidebarOpen = open;
    S.overlay = open && narrow();
    document.body.classList.toggle("sidebar-open", open);
    document.body.classList.toggle("sidebar-over", S.overlay);
    $("sidebar").hidden = !open;
    $("chrome-sidebar").setAttribute("aria-pressed", String(open));
    if (S.overlay && !wasOverlay) modalOpen();
    if (!S.overlay && wasOverlay) modalClose();
    drawSidebar();
    reportLayout();
    clearInterval(S.indexTimer);
    S.indexTimer = null;
    if (open) {
      refreshIndex();
      S.indexTimer = setInterval(() => {
        if (document.hidden) return;
        refreshIndex();
        const tab = S.session.active();
        if (!tab || tab.kind === "new") drawFeed();
      }, INDEX_REFRESH);
    }
  }
  function toggleSidebar() {
    setSidebar(!S.sidebarOpen);
    saveSoon();
  }

  async function refreshIndex() {
    if (S.indexBusy || !S.started) return;
    S.indexBusy = true;
    try {
      const answer = await invoke("workspace_index", { action: "list" });
      S.index = { pages: answer?.pages ?? [], chats: answer?.chats ?? [], agents: answer?.agents ?? [] };
      $("sb-status").textContent = "";
      drawSidebar();
    } catch (error) {
      $("sb-status").textContent = errorText(error);
    } finally {
      S.indexBusy = false;
    }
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
  function agentMark(agent) {
    if (agent?.main) return el("span", { class: "mark hue-1", text: "✦", "aria-hidden": "true" });
    const hash = fnv1a(String(agent?.id ?? ""));
    const family = Object.keys(MARK_GLYPHS)[hash % 6];
    const hue = 2 + ((hash >>> 8) % 7);
    return el("span", { class: `mark hue-${hue}`, text: MARK_GLYPHS[family], "aria-hidden": "true" });
  }

  function sideRow(glyph, label, detail, run, current, extra) {
    const row = el("button", { type: "button", class: "side-row", "aria-current": current ? "true" : null, title: label }, [
      typeof glyph === "string" ? el("span", { class: "row-glyph", "aria-hidden": "true", text: glyph }) : glyph,
      el("span", { class: "side-text" }, [el("span", { class: "side-label", text: label }), detail ? el("small", { text: detail }) : null]),
      extra,
    ]);
    row.addEventListener("click", () => {
      if (S.overlay) setSidebar(false);
      run();
    });
    return row;
  }

  function drawSidebar() {
    if (!S.started || !S.sidebarOpen) return;
    const tab = S.session.active();
    const route = tab?.kind === "memory" ? (T.localMemoryRoute(tab.location) ?? {}) : {};
    const signature = JSON.stringify([S.index, route, S.favorites, S.gamesEnabled]);
    if (signature === S.indexSignature) return;
    S.indexSignature = signature;
    const index = S.index ?? { pages: [], chats: [], agents: [] };
    const memory = $("sb-memory");
    memory.hidden = route.app === "chat";
    const pages = index.pages;
    const ids = new Set(pages.map((page) => page.id));
    const top = pages.filter((page) => !page.parentId || !ids.has(page.parentId));
    let current = null;
    if (!route.app || route.app === "memory") {
      const byId = new Map(pages.map((page) => [page.id, page]));
      let node = byId.get(route.record ?? route.scope);
      for (let steps = 0; node && node.parentId && byId.has(node.parentId) && steps < 32; steps += 1) node = byId.get(node.parentId);
      current = node?.id ?? null;
    }
    const memoryList = $("sb-pages");
    memoryList.replaceChildren(
      ...top.map((page) => sideRow(page.type === "folder" ? "▰" : page.type === "page" ? "▤" : "▫", page.title || "Untitled", null,
        () => openMemory(page.type === "folder" ? { scope: page.id } : { record: page.id }), page.id === current)),
    );
    if (!top.length) memoryList.append(el("p", { class: "muted small empty", text: "No pages yet" }));

    const agents = [...index.agents].sort((a, b) => (b.main ? 1 : 0) - (a.main ? 1 : 0) || String(a.name ?? "").localeCompare(String(b.name ?? "")));
    const chats = [...index.chats].sort((a, b) => (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
    const roster = $("sb-chats");
    roster.replaceChildren();
    for (const agent of agents) {
      const mine = chats.filter((chat) => chat.agentId === agent.id);
      const newest = mine[0];
      const busy = mine.find((chat) => chat.activity && chat.activity.state && chat.activity.state !== "idle");
      const line = busy ? (ACTIVITY[busy.activity.state] ?? busy.preview) : newest?.preview
        || (agent.main ? "Your main conversation" : agent.starter === "builder" ? "Builds what you ask for" : "No messages yet");
      const unread = mine.reduce((sum, chat) => sum + (Number(chat.unread) || 0), 0);
      const badge = unread ? el("span", { class: "unread", text: unread > 99 ? "99+" : String(unread) }) : null;
      const row = sideRow(agentMark(agent), agent.name || "Agent", line, () => (newest ? openMemory({ app: "chat", conversation: newest.id }) : startChat(agent)),
        route.app === "chat" && mine.some((chat) => chat.id === route.conversation), badge);
      row.title = newest ? `${agent.name || "Agent"} · ${newest.title}` : agent.name || "Agent";
      roster.append(row);
    }
    for (const chat of chats.filter((entry) => !entry.agentId)) {
      roster.append(sideRow(glyphOf("chat"), chat.title || "Conversation", chat.preview, () => openMemory({ app: "chat", conversation: chat.id }), route.conversation === chat.id));
    }
    if (!roster.childElementCount) roster.append(el("p", { class: "muted small empty", text: "Start a conversation with +" }));
    drawFavoriteList();
  }

  async function startChat(agent) {
    const panel = $("sidebar");
    panel.classList.add("pending");
    $("sb-status").textContent = "";
    try {
      const answer = await invoke("workspace_index", { action: "startChat", agentId: agent?.id, title: `Chat with ${agent?.name || "Agent"}` });
      if (answer?.id) {
        if (S.overlay) setSidebar(false);
        await openMemory({ app: "chat", conversation: answer.id });
        refreshIndex();
      }
    } catch (error) {
      $("sb-status").textContent = errorText(error);
    } finally {
      panel.classList.remove("pending");
    }
  }

  function drawFavoriteList() {
    const section = $("sb-favorites");
    const list = $("sb-favorite-list");
    section.hidden = S.favorites.length === 0;
    list.replaceChildren(...S.favorites.map((favorite, index) => {
      const tooltip = favorite.app ? `${favorite.title} · application on this computer` : favorite.location || favorite.path || favorite.title;
      const more = el("button", { type: "button", class: "more", text: "⋯", "aria-label": `Options for ${favorite.title}` });
      const row = el("div", { class: "favorite", draggable: "true", tabindex: "0", title: tooltip, role: "listitem", dataset: { key: favorite.key } }, [
        el("span", { class: "row-glyph", "aria-hidden": "true", text: favoriteGlyph(favorite) }),
        el("span", { class: "side-label", text: favorite.title }), more,
      ]);
      row.addEventListener("click", (event) => {
        if (event.target === more) openFavoriteMenu(favorite, more);
        else openFavorite(favorite);
      });
      row.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        openFavoriteMenu(favorite, row);
      });
      row.addEventListener("keydown", (event) => {
        if (event.key === "Delete") saveFavorites(T.favoritesWithout(S.favorites, favorite.key));
        else if (event.key === "Enter") openFavorite(favorite);
        else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
          event.preventDefault();
          openFavoriteMenu(favorite, row);
        }
      });
      row.addEventListener("dragstart", (event) => event.dataTransfer.setData("text/elvast-favorite", favorite.key));
      row.addEventListener("dragover", (event) => event.preventDefault());
      row.addEventListener("drop", (event) => {
        event.preventDefault();
        event.stopPropagation();
        dropOnFavorites(event, index);
      });
      return row;
    }));
  }

  function dropOnFavorites(event, index) {
    const key = event.dataTransfer.getData("text/elvast-favorite");
    const tabId = event.dataTransfer.getData("text/elvast-tab");
    if (key) {
      if (index !== undefined && S.favorites[index]?.key !== key) saveFavorites(T.favoritesMoved(S.favorites, key, index));
      return;
    }
    const reference = T.referenceOf(S.session.tab(tabId));
    if (!reference) return;
    let list = T.favoritesWith(S.favorites, reference);
    if (index !== undefined) list = T.favoritesMoved(list, reference.key, index);
    saveFavorites(list);
  }

  // ---- the new tab page -------------------------------------------------------------------------

  function drawNewTab() {
    drawRecent();
    drawFeed();
    drawRows();
  }

  function drawRecent() {
    const section = $("nt-recent");
    const closed = S.session.state.closed.slice(-4).reverse();
    section.hidden = S.recents.length === 0 && closed.length === 0;
    const list = $("nt-recent-list");
    list.replaceChildren(
      ...S.recents.map((path) => el("button", { type: "button", class: "recent", title: path, onclick: () => openFolder(path) }, [
        el("span", { class: "row-glyph", text: "▰", "aria-hidden": "true" }), el("span", { text: path }),
      ])),
      ...closed.map((tab) => el("button", {
        type: "button", class: "recent", title: `Recently closed · ${tab.location || tab.path || tab.title}`, onclick: () => reopenExactly(tab.id),
      }, [el("span", { class: "row-glyph", text: tabGlyph(tab), "aria-hidden": "true" }), el("span", { text: S.session.displayOf(tab).title })])),
    );
  }

  async function reopenExactly(id) {
    const closed = S.session.state.closed;
    const at = closed.findIndex((tab) => tab.id === id);
    if (at < 0) return;
    closed.push(...closed.splice(at, 1));
    await openFrom(() => S.session.reopen());
  }

  async function drawFeed() {
    if (S.feedBusy) return;
    S.feedBusy = true;
    const feed = $("nt-feed");
    try {
      const answer = await invoke("workspace_feed", { action: "list" }).catch(() => null);
      if (!answer || typeof answer !== "object") {
        feed.hidden = true;
        return;
      }
      const entries = answer.entries ?? [];
      const curator = answer.curator ?? null;
      const signature = JSON.stringify([entries.map((entry) => [entry.id, entry.revision, entry.record?.revision, entry.state]), curator?.id, curator?.writes, answer.templates?.version]);
      if (signature === S.feedSignature && !feed.hidden) return;
      S.feedSignature = signature;
      feed.hidden = false;
      feed.replaceChildren(...feedMarkup(entries, answer.templates?.templates ?? {}, curator));
    } finally {
      S.feedBusy = false;
    }
  }

  function curatorChat(curator) {
    const chats = (S.index?.chats ?? []).filter((chat) => chat.agentId === curator.id)
      .sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
    if (chats[0]) return openMemory({ app: "chat", conversation: chats[0].id });
    return invoke("workspace_index", { action: "list" }).then((answer) => {
      const newest = (answer?.chats ?? []).filter((chat) => chat.agentId === curator.id)
        .sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")))[0];
      return newest ? openMemory({ app: "chat", conversation: newest.id }) : startChat({ id: curator.id, name: curator.name });
    }, (error) => note(errorText(error), "bad"));
  }

  function feedMarkup(entries, templates, curator) {
    const name = curator ? String(curator.name ?? "").replace(/[&<>]/g, "") || "your assistant" : "your assistant";
    const nodes = [
      el("header", { class: "feed-head" }, [
        el("p", { class: "kicker", text: "Your workspace, in motion" }),
        el("h1", {}, ["A little room", el("br"), "for what’s next."]),
        el("p", { class: "intro", text: "Pick up an idea. Follow a conversation. Make a little progress." }),
        curator ? el("button", { type: "button", class: "curator", onclick: () => curatorChat(curator) }, [
          agentMark({ main: true }), el("span", {}, [el("strong", { text: `Curated by ${name}` }), el("small", { text: "From your conversations" })]),
        ]) : null,
      ]),
    ];
    if (curator && curator.writes === false) {
      nodes.push(el("div", { class: "feed-notice" }, [
        el("strong", { text: `${name} cannot write to Memory yet.` }),
        el("p", { text: "Keeping notes, reviewing your conversations and filling this feed need that. Nothing was changed by the update; allow it when you are ready." }),
        el("button", { type: "button", text: `Open ${name}’s profile`, onclick: () => openMemory({ app: "agents", agent: curator.id }) }),
      ]));
    }
    nodes.push(el("div", { class: "feed-section" }, [el("h2", { text: "On your mind" }), el("small", { text: "Connected to Memory" })]));
    if (!entries.length) {
      nodes.push(el("article", { class: "card wide sage start" }, [
        el("div", { class: "sheet" }, [el("strong", { text: "Elvast" }), el("p", { text: "One place to think." }), el("span", { class: "chip", text: "Ideas → conversations → Memory" })]),
        el("div", {}, [
          el("h3", { text: "Nothing here yet" }),
          el("p", { text: `Ask ${name} to create a project or keep a few notes. What it keeps in Memory shows up here, with a link back to the conversation it came from.` }),
          el("button", { type: "button", class: "primary", text: `Talk to ${name}`, onclick: () => (curator ? curatorChat(curator) : openMemory({ app: "chat" })) }),
        ]),
      ]));
      return nodes;
    }
    const grid = el("div", { class: "feed-grid" });
    for (const entry of entries) grid.append(feedCard(entry, templates));
    nodes.push(grid);
    nodes.push(el("p", { class: "muted feed-count", text: entries.length === 1 ? "One thing worth your attention." : `${entries.length} things worth your attention.` }));
    return nodes;
  }

  function feedCard(entry, templates) {
    const template = templates[entry.template] ?? templates.note ?? { kicker: entry.template, action: "Open", accent: "sage", size: "regular" };
    const record = entry.record ?? {};
    const open = () => openMemory({ record: entry.recordId });
    const props = Object.entries(record.props ?? {}).filter(([, value]) => value !== null && value !== "" && !(Array.isArray(value) && !value.length)).slice(0, 3);
    const path = Array.isArray(record.path) ? record.path : [];
    const card = el("article", { class: `card ${template.accent || "sage"} ${template.size === "wide" ? "wide" : ""}` }, [
      template.size === "wide" ? el("div", { class: "sheet" }, [
        el("strong", { text: record.title || "A record" }),
        ...String(record.excerpt ?? "").split(/ · |\n/).filter(Boolean).slice(0, 3).map((line) => el("p", { text: line })),
        path.length ? el("span", { class: "chip", text: path.slice(-2).join(" → ") }) : null,
      ]) : null,
      el("div", { class: "card-body" }, [
        el("p", { class: "kicker" }, [el("span", { class: "card-glyph", text: FEED_GLYPHS[entry.template] ?? "▫" }), ` ${template.kicker ?? ""}`]),
        el("button", { type: "button", class: "card-title", text: record.title || "A record", onclick: open }),
        el("p", { class: "excerpt", text: String(record.excerpt ?? "").slice(0, 220) }),
        props.length ? el("ul", { class: "props" }, props.map(([key, value]) => el("li", { title: key, text: Array.isArray(value) ? value.join(", ") : String(value) }))) : null,
        entry.reason ? el("p", { class: "reason", text: entry.reason }) : null,
        el("button", { type: "button", class: "card-open", text: template.action || "Open", onclick: open }),
      ]),
      el("footer", {}, [
        entry.conversationId
          ? el("button", { type: "button", class: "link", text: "From a conversation", onclick: () => openMemory({ app: "chat", conversation: entry.conversationId }) })
          : el("span", { text: record.changedSince ? "Changed since it was added" : "In Memory" }),
        el("span", { class: "muted", text: path.join(" / ") }),
        el("button", { type: "button", class: "dismiss", text: "×", title: "Take this out of the feed", "aria-label": "Take this out of the feed", onclick: async () => {
          try {
            await invoke("workspace_feed", { action: "dismiss", id: entry.id });
          } catch (error) {
            note(errorText(error), "bad");
          }
          S.feedSignature = "";
          drawFeed();
        } }),
      ]),
    ]);
    return card;
  }

  // ---- folders and file tabs ---------------------------------------------------------------------

  async function askFolder() {
    if (S.session.active()?.kind !== "new") {
      await parkActive();
      S.session.openNew();
      await showActive();
    }
    const form = $("nt-folder-form");
    form.hidden = false;
    form.scrollIntoView({ block: "center" });
    $("nt-folder-path").focus();
  }

  async function openFolder(path) {
    let answer;
    try {
      answer = await invoke("desktop_project", { action: "open", path });
    } catch (error) {
      answer = { ok: false, reason: errorText(error) };
    }
    if (!answer?.ok) {
      note(answer?.reason || "That folder could not be opened.", "bad");
      return;
    }
    const folder = answer.folder?.path ?? path;
    S.recents = [folder, ...S.recents.filter((entry) => entry !== folder)].slice(0, 6);
    S.folder = { path: folder, name: answer.folder?.name ?? folder, files: answer.files ?? [] };
    $("nt-folder-form").hidden = false;
    $("nt-folder-path").value = folder;
    drawFiles();
    drawRecent();
    note(S.folder.files.length ? "Choose a file to open it in its own tab." : "This folder has no text files.", "good");
    await saveQuietly();
  }

  function drawFiles() {
    const section = $("nt-files");
    section.hidden = !S.folder;
    if (!S.folder) return;
    $("nt-files-head").textContent = S.folder.name;
    $("nt-file-list").replaceChildren(...S.folder.files.map((file) => el("button", {
      type: "button", class: "file", onclick: () => openFile(S.folder.path, file),
    }, [el("span", { class: "row-glyph", text: "▤", "aria-hidden": "true" }), el("span", { text: file })])));
  }

  function joinPath(folder, relative) {
    const separator = folder.includes("\\") ? "\\" : "/";
    return folder.replace(/[/\\]+$/, "") + separator + String(relative).replace(/\//g, separator);
  }

  async function openFile(folder, relative) {
    const path = joinPath(folder, relative);
    const open = S.session.state.tabs.find((tab) => tab.kind === "file" && tab.path === path);
    if (open) return selectTab(open.id);
    let answer;
    try {
      answer = await invoke("desktop_project", { action: "read", path });
    } catch (error) {
      answer = { ok: false, reason: errorText(error) };
    }
    if (!answer?.ok) {
      note(answer?.reason || "That file could not be read.", "bad");
      return;
    }
    await openFrom(() => {
      const tab = S.session.openFile(path, String(relative).split(/[/\\]/).pop());
      S.editors.set(tab.id, { text: answer.text, baseHash: answer.hash, selection: [0, 0], scroll: 0, saving: false, restored: false });
      S.session.park(tab.id, { dirty: false, baseHash: answer.hash });
      return tab;
    });
  }

  function fileStatus(tab, text, tone) {
    if (S.session.active() !== tab) return;
    const line = $("file-status");
    line.textContent = text;
    line.classList.toggle("good", tone === "good");
    line.classList.toggle("bad", tone === "bad");
  }

  async function showFile(tab) {
    const editor = $("file-editor");
    $("file-title").textContent = tab.title;
    $("file-save-anyway").hidden = true;
    editor.disabled = true;
    let state = S.editors.get(tab.id);
    if (!state && tab.dirty && tab.draft && "text" in tab.draft) {
      state = { text: tab.draft.text, baseHash: tab.draft.baseHash ?? null, selection: [0, 0], scroll: 0, saving: false, restored: true };
      S.editors.set(tab.id, state);
    }
    if (!state) {
      const answer = await invoke("desktop_project", { action: "read", path: tab.path }).catch((error) => ({ ok: false, reason: errorText(error) }));
      if (!answer?.ok) {
        editor.value = "";
        fileStatus(tab, answer?.reason || "This file could not be read from disk.", "bad");
        return;
      }
      state = { text: answer.text, baseHash: answer.hash, selection: [0, 0], scroll: 0, saving: false, restored: false };
      S.editors.set(tab.id, state);
      S.session.park(tab.id, { dirty: false, baseHash: answer.hash });
      fileStatus(tab, tab.path);
    } else if (tab.dirty) {
      const stat = await invoke("desktop_project", { action: "stat", path: tab.path }).catch(() => null);
      if (stat?.ok && stat.hash !== state.baseHash) fileStatus(tab, "This file changed on disk while you were editing. Saving will ask before overwriting it.", "bad");
      else fileStatus(tab, state.restored ? "Restored your unsaved draft from the last session." : tab.path);
    } else {
      const answer = await invoke("desktop_project", { action: "read", path: tab.path }).catch((error) => ({ ok: false, reason: errorText(error) }));
      if (answer?.ok) {
        const changed = answer.hash !== state.baseHash;
        state.text = answer.text;
        state.baseHash = answer.hash;
        fileStatus(tab, changed ? "Reloaded: this file changed on disk." : tab.path);
      } else {
        fileStatus(tab, answer?.reason || tab.path, "bad");
      }
    }
    if (S.session.active() !== tab) return;
    editor.disabled = false;
    editor.value = state.text;
    editor.setSelectionRange(state.selection[0], state.selection[1]);
    editor.scrollTop = state.scroll;
    editor.focus();
  }

  function parkFile(tab) {
    const state = S.editors.get(tab.id);
    if (!state) return;
    const editor = $("file-editor");
    if (!$("file-tab").hidden && $("file-editor").dataset.tab === tab.id) {
      state.selection = [editor.selectionStart, editor.selectionEnd];
      state.scroll = editor.scrollTop;
    }
    S.session.park(tab.id, tab.dirty ? { text: state.text, dirty: true, baseHash: state.baseHash } : { dirty: false, baseHash: state.baseHash });
  }

  function onEditorInput() {
    const tab = S.session.active();
    const state = tab && S.editors.get(tab.id);
    if (!state) return;
    state.text = $("file-editor").value;
    S.session.park(tab.id, { text: state.text, dirty: true, baseHash: state.baseHash });
    drawStrip();
    saveSoon();
  }

  async function saveFile(force) {
    const tab = S.session.active();
    const state = tab && tab.kind === "file" ? S.editors.get(tab.id) : null;
    if (!state || state.saving) return;
    const text = state.text;
    state.saving = true;
    let answer;
    try {
      answer = await invoke("desktop_project", { action: "write", path: tab.path, text, baseHash: state.baseHash, force: Boolean(force) });
    } catch (error) {
      answer = { ok: false, reason: errorText(error) };
    } finally {
      state.saving = false;
    }
    if (answer?.ok) {
      state.baseHash = answer.hash;
      state.restored = false;
      $("file-save-anyway").hidden = true;
      if (state.text !== text) {
        S.session.park(tab.id, { text: state.text, dirty: true, baseHash: state.baseHash });
        fileStatus(tab, "Earlier changes saved. Your newer edits still need saving.");
      } else {
        S.session.park(tab.id, { dirty: false, baseHash: state.baseHash });
        fileStatus(tab, `Saved. ${tab.path}`, "good");
      }
    } else if (answer?.conflict) {
      if (S.session.active() === tab) $("file-save-anyway").hidden = false;
      fileStatus(tab, answer.reason || "This file changed on disk since you opened it. Your draft is kept; nothing was written.", "bad");
    } else {
      fileStatus(tab, `${answer?.reason || "The file could not be saved."} Your draft is kept in this tab.`, "bad");
    }
    drawStrip();
    saveQuietly();
  }

  async function reloadFile(tab) {
    if (tab.dirty) {
      const yes = await ask({
        title: `Reload “${tab.title}” from disk?`, danger: true, confirm: "Reload and discard", cancel: "Keep my changes",
        message: "The unsaved changes in this tab are discarded; the file on disk is read again.",
      });
      if (!yes) return;
    }
    S.editors.delete(tab.id);
    S.session.park(tab.id, null);
    await showFile(tab);
    drawStrip();
  }

  // ---- keys and actions ----------------------------------------------------------------------------

  async function applyShortcut(keys) {
    const action = S.session.shortcut(keys);
    if (action) await applyAction(action);
    return action;
  }

  async function applyAction(action) {
    const session = S.session;
    const active = session.active();
    switch (action.type) {
      case "new":
        await openFrom(() => session.openNew());
        return;
      case "reopen":
        if (session.state.closed.length) await openFrom(() => session.reopen());
        return;
      case "close":
        if (active) await closeTab(active.id);
        return;
      case "next":
      case "prev":
        await parkActive();
        session.cycle(action.type === "next" ? 1 : -1);
        await showActive();
        saveSoon();
        return;
      case "index":
        await parkActive();
        session.selectIndex(action.index);
        await showActive();
        saveSoon();
        return;
      case "address":
        await invoke("browser_tab", { action: "focusChrome" }).catch(() => {});
        $("chrome-address").focus();
        $("chrome-address").select();
        return;
      case "back":
      case "forward":
        if (!active) return;
        if (active.kind === "workspace" || T.isLocalKind(active.kind)) {
          invoke("browser_tab", { action: action.type, tab: active.id }).catch(() => {});
        } else if (active.kind === "web") {
          const moved = action.type === "back" ? session.back() : session.forward();
          if (moved.ok) {
            invoke("browser_tab", { action: action.type, tab: active.id }).catch(() => {});
            drawToolbar();
            saveSoon();
          }
        }
        return;
      case "reload":
        if (!active) return;
        if (active.kind === "file") await reloadFile(active);
        else if (active.kind === "web" || active.kind === "workspace" || T.isLocalKind(active.kind)) {
          invoke("browser_tab", { action: "reload", tab: active.id }).catch(() => {});
        }
        return;
      case "favorite":
        await toggleFavorite(active);
        return;
      case "window":
        invoke("desktop_window", { action: "open" }).catch((error) => note(errorText(error), "bad"));
        return;
      case "sidebar":
        await invoke("browser_tab", { action: "focusChrome" }).catch(() => {});
        toggleSidebar();
        return;
      case "launcher":
        await invoke("browser_tab", { action: "focusChrome" }).catch(() => {});
        togglePopup("launcher");
        return;
      default:
    }
  }

  function onKey(event) {
    if (!S.started) return;
    if (event.defaultPrevented) return;
    const dialogOpen = $("ask-dialog").open || $("name-dialog").open;
    if (event.key === "Escape" && S.popup && !dialogOpen && !S.menu) {
      const button = $(POPUPS[S.popup].button);
      closePopups();
      button.focus();
      return;
    }
    if (dialogOpen) return;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "s" && S.session.active()?.kind === "file") {
      event.preventDefault();
      saveFile(false);
      return;
    }
    const keys = { key: event.key, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey, alt: event.altKey };
    if (!S.session.shortcut(keys)) return;
    event.preventDefault();
    applyShortcut(keys);
  }

  // ---- the window ----------------------------------------------------------------------------------

  async function reflectMaximized() {
    const state = await invoke("desktop_window", { action: "state" }).catch(() => null);
    const button = $("chrome-maximize");
    const maximized = state?.maximized === true;
    button.textContent = maximized ? "❐" : "□";
    button.title = maximized ? "Restore" : "Maximize";
    button.setAttribute("aria-label", button.title);
  }

  function touchedWebsites() {
    return S.session.state.tabs.filter((tab) => tab.kind === "web" && tab.touched && !tab.app);
  }
  function websitesSentence(tabs, tail) {
    return tabs.length === 1
      ? `The website tab “${tabs[0].title}” may hold an unfinished form Elvast cannot see.${tail}`
      : `${tabs.length} website tabs may hold an unfinished form Elvast cannot see.${tail}`;
  }
  const anySaving = () => [...S.editors.values()].some((state) => state.saving);

  async function closeWindow() {
    if (S.closing) return;
    S.closing = true;
    try {
      if (anySaving()) {
        await tell("Still saving", "A file is still saving. Wait a moment before closing the window.");
        return;
      }
      await parkActive();
      await saveNow();
      const others = await otherWindows();
      const word = others.length ? "this window" : "Elvast";
      const Word = others.length ? "this window" : "Elvast";
      let work;
      try {
        work = await invoke("workspace_work", {});
      } catch (_) {
        work = { work: "unknown" };
      }
      if (work?.work === "unsaved" || work?.work === "unknown") {
        const unsaved = work.work === "unsaved";
        const yes = await ask({
          title: `Close ${word}?`, danger: unsaved, confirm: `Close ${Word}`, cancel: "Keep it open",
          message: unsaved
            ? `${work.reason || "A tab holds unfinished work."} Closing now loses what is not saved.`
            : `${work.reason || "A tab could not be checked for unsaved work."} Nothing that was saved is lost.`,
        });
        if (!yes) return;
      }
      const touched = touchedWebsites();
      if (touched.length) {
        const yes = await ask({
          title: `Close ${word}?`, confirm: `Close ${Word}`, cancel: "Keep it open",
          message: websitesSentence(touched, " Website addresses reopen next time; local file drafts are kept."),
        });
        if (!yes) return;
      }
      await saveNow();
      await invoke("desktop_window", { action: "closeConfirmed" });
    } catch (error) {
      await tell("Elvast stayed open", `The tabs could not be saved: ${errorText(error)}`);
    } finally {
      S.closing = false;
    }
  }

  function readiness() {
    if (!S.started || !S.session || S.saveTimer || S.saving > 0 || S.saveError) {
      return { ready: false, reason: "Wait until the browser has saved its tabs, then try again." };
    }
    if (anySaving()) return { ready: false, reason: "A local file is still saving. Wait a moment, then update again." };
    const touched = touchedWebsites();
    if (touched.length && Date.now() >= S.acceptedUntil) {
      return { ready: false, askable: true, count: touched.length, reason: websitesSentence(touched, " Finish it, or confirm the update anyway.") };
    }
    return { ready: true };
  }

  // The program asks this as it quits: a save still waiting for its delay
  // runs at once, so the tabs come back as they were at the quit. True while
  // a save is under way.
  function saveBeforeQuit() {
    if (!S.started || !S.session) return false;
    if (S.saveTimer) saveQuietly();
    return S.saving > 0;
  }

  async function confirmWebsiteWork() {
    const state = readiness();
    if (state.ready || !state.askable) return true;
    const yes = await ask({
      title: "Update anyway?", confirm: "Update and restart", cancel: "Not yet",
      message: `${state.reason} Website addresses reopen after the restart; local file drafts and your work in Elvast are kept.`,
    });
    if (yes) S.acceptedUntil = Date.now() + ACCEPT_WEBSITES_FOR;
    return yes;
  }

  function describeLines() {
    const app = S.app ?? {};
    const version = app.edition === "beta" ? `Elvast Beta ${app.version ?? ""}` : `Elvast ${app.version ?? ""}`;
    const update = app.update ?? {};
    const line = update.version && update.phase === "available" ? `Update ${update.version} available` : update.phase === "installing" ? "Updating…" : "About and updates";
    return { version: version.trim(), update: line };
  }
  function describe(app) {
    S.app = app ?? S.app;
    if (!S.started) return;
    const lines = describeLines();
    $("sb-version").textContent = lines.version;
    $("sb-update").textContent = lines.update;
    if (typeof app?.settings?.shade === "string" && app.settings.shade !== S.shade) chooseShade(app.settings.shade, false);
  }

  // ---- events of the program ----------------------------------------------------------------------

  function onSiteChanged(payload) {
    const tab = S.session.tab(payload?.tab);
    if (!tab) return;
    if (tab.kind === "workspace") {
      noteHosted(tab, payload.url, true);
      return;
    }
    if (!S.session.navigated(tab.id, payload.url, null)) return;
    if (tab === S.session.active()) drawToolbar();
    drawStrip();
    saveSoon();
  }

  async function onSitePopup(payload) {
    if (!payload?.url) return;
    await parkActive();
    S.session.openNew();
    let app = null;
    if (/^http:\/\/127\.0\.0\.1:\d+/.test(payload.url)) {
      app = (await invoke("browser_tab", { action: "describe", url: payload.url }).catch(() => null))?.app ?? null;
    }
    const result = S.session.navigate(payload.url, { app, workspaceOrigin: S.host.workspaceOrigin });
    if (!result.ok || !result.tab) return;
    if (app) S.releasesChecked.add(result.tab.id);
    showPanel("view");
    drawStrip();
    drawToolbar();
    const { top, left } = inset();
    await queue(() => invoke("browser_tab", { action: "site", tab: result.tab.id, url: result.url, navigate: true, top, left }).catch(() => {}));
    saveQuietly();
  }

  function listenAll() {
    const on = (event, handler) => S.host.listen(event, handler);
    on("chrome-popup", onSurface);
    on("chrome-key", (payload) => applyShortcut({ key: payload?.key, ctrl: payload?.ctrl, shift: payload?.shift, alt: payload?.alt }));
    on("browser-close-request", closeWindow);
    on("site-changed", onSiteChanged);
    on("site-title", (payload) => {
      if (!S.session.retitle(payload?.tab, payload?.title)) return;
      drawStrip();
      saveSoon();
    });
    on("site-touched", (payload) => {
      if (S.session.touched(payload?.tab)) saveSoon();
    });
    on("site-popup", onSitePopup);
    on("hosted-carried", (payload) => {
      if (S.session.carried(payload?.tab)) saveQuietly();
    });
    on("tab-arrived", tabArrived);
    on("favorites-changed", loadFavorites);
    on("settings-changed", (payload) => {
      if (typeof payload?.gamesEnabled === "boolean") applyGamesEnabled(payload.gamesEnabled);
      if (typeof payload?.shade === "string") chooseShade(payload.shade, false);
    });
    on("workspace-changed", () => {
      if (S.sidebarOpen) refreshIndex();
      const tab = S.session.active();
      if (!tab || tab.kind === "new") drawFeed();
    });
    on("open-games", openGames);
    on("open-workspace", () => openHosted({ app: "memory" }));
    on("open-local-project", (payload) => openCorvana(payload?.project ? { project: payload.project } : {}));
    on("open-workspace-devices", () => openHosted({ app: "compute" }));
    on("open-workspace-corvana", () => openHosted({ app: "corvana" }));
    on("open-folder", async (payload) => {
      if (!payload?.path) return;
      await openFrom(() => S.session.openNew());
      await openFolder(payload.path);
    });
  }

  // ---- wiring ----------------------------------------------------------------------------------------

  function wire() {
    $("chrome-new").addEventListener("click", () => applyAction({ type: "new" }));
    $("chrome-minimize").addEventListener("click", () => invoke("desktop_window", { action: "minimize" }).catch(() => {}));
    $("chrome-maximize").addEventListener("click", async () => {
      await invoke("desktop_window", { action: "toggleMaximize" }).catch(() => {});
      reflectMaximized();
    });
    $("chrome-close").addEventListener("click", () => invoke("desktop_window", { action: "close" }).catch(() => {}));
    // The window follows the pointer only once a held button moves it: a
    // quick click, a tap or the first click of a double click leaves the
    // window where it is (a drag begun after the button went up would keep
    // the window on the pointer), and no text is selected on the way.
    let pressed = null;
    $("chrome-bar").addEventListener("mousedown", (event) => {
      if (event.button !== 0 || event.target.closest(".tab, button, input, select")) return;
      event.preventDefault();
      pressed = { x: event.screenX, y: event.screenY };
    });
    window.addEventListener("mousemove", (event) => {
      if (!pressed) return;
      if ((event.buttons & 1) === 0) {
        pressed = null;
        return;
      }
      if (Math.hypot(event.screenX - pressed.x, event.screenY - pressed.y) < 4) return;
      pressed = null;
      invoke("plugin:window|start_dragging").catch(() => {});
    });
    window.addEventListener("mouseup", () => { pressed = null; });
    // The window's size changes when it is maximised or restored by any
    // means (the window manager's keys too): the button follows.
    let sized = 0;
    window.addEventListener("resize", () => {
      clearTimeout(sized);
      sized = setTimeout(reflectMaximized, 150);
    });
    $("chrome-bar").addEventListener("dblclick", (event) => {
      if (event.target.closest(".tab, button")) return;
      $("chrome-maximize").click();
    });
    $("chrome-sidebar").addEventListener("click", toggleSidebar);
    $("sb-update").addEventListener("click", () => (S.host.openUpdates ?? S.host.checkForUpdates)?.());
    $("chrome-back").addEventListener("click", () => applyAction({ type: "back" }));
    $("chrome-forward").addEventListener("click", () => applyAction({ type: "forward" }));
    $("chrome-reload").addEventListener("click", () => applyAction({ type: "reload" }));
    $("chrome-favorite").addEventListener("click", () => toggleFavorite(S.session.active()));
    for (const name of Object.keys(POPUPS)) $(POPUPS[name].button).addEventListener("click", () => togglePopup(name));
    $("chrome-nav").addEventListener("submit", (event) => event.preventDefault());
    const field = $("chrome-address");
    field.addEventListener("keydown", onFieldKey);
    field.addEventListener("input", () => {
      field.setCustomValidity("");
      S.selected = -1;
      drawRows();
    });
    field.addEventListener("focus", () => {
      const tab = S.session.active();
      const display = S.session.displayOf(tab);
      if (display.app) field.value = display.real;
      field.select();
      drawRows();
    });
    field.addEventListener("blur", () => {
      $("nt-suggest").hidden = true;
      if (S.session.active()?.kind !== "new") drawToolbar();
    });
    // Choices in the page's own popups and menus run the same actions the
    // popup surface reports.
    for (const id of ["sb-launcher", "account-menu", "settings-menu", "tab-menu"]) {
      const panel = $(id);
      panel.addEventListener("click", (event) => {
        const target = event.target.closest("[data-act]");
        if (!target || target.disabled || target.matches("input, select")) return;
        runAction(target.dataset.act);
      });
      panel.addEventListener("change", (event) => {
        const target = event.target.closest("[data-act]");
        if (!target) return;
        runAction(target.dataset.act, target.type === "radio" || target.type === "checkbox" ? target.checked : target.value);
      });
    }
    $("tab-menu").addEventListener("keydown", onMenuKey);
    document.addEventListener("mousedown", (event) => {
      if (event.target.closest(".popup, .chrome-popup-button, #tab-menu, dialog")) return;
      closePopups();
      closeMenu();
    });
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", onResize);
    $("sb-memory-home").addEventListener("click", () => openMemory({}));
    $("sb-chats-home").addEventListener("click", () => openMemory({ app: "chat" }));
    $("sb-favorite-list").addEventListener("dragover", (event) => event.preventDefault());
    $("sb-favorite-list").addEventListener("drop", (event) => {
      event.preventDefault();
      dropOnFavorites(event, undefined);
    });
    $("nt-folder-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const path = $("nt-folder-path").value.trim();
      if (path) openFolder(path);
    });
    $("file-editor").addEventListener("input", onEditorInput);
    $("file-save").addEventListener("click", () => saveFile(false));
    $("file-save-anyway").addEventListener("click", () => saveFile(true));
  }

  async function start(host) {
    if (S.started || !T || !host) return;
    S.started = true;
    S.host = {
      ...host,
      workspaceOrigin: host.workspaceOrigin ?? host.websiteOrigin ?? null,
      openUpdates: host.openUpdates ?? host.checkForUpdates,
    };
    document.body.classList.add("browser");
    $("chrome").hidden = false;
    for (const id of ["room-chip", "update-chip", "edition", "fixture"]) {
      const chip = $(id);
      if (chip) $("chrome-status").append(chip);
    }
    const identity = await invoke("desktop_window", { action: "identity" }).catch(() => null);
    if (identity && typeof identity === "object") S.identity = { ...S.identity, ...identity };
    const saved = await invoke("browser_state", { action: "load" }).catch(() => null);
    S.recents = (Array.isArray(saved?.recents) ? saved.recents : []).filter((entry) => typeof entry === "string").slice(0, 6);
    const favorites = await invoke("browser_state", { action: "loadFavorites" }).catch(() => []);
    S.session = T.createSession(saved?.session ?? null, { prefix: S.identity.prefix, origins: host.localOrigins ?? null });
    S.favorites = T.favoritesWith(favorites, null);
    const remembered = await invoke("browser_tab", { action: "remembered" }).catch(() => null);
    if (T.validAccount(remembered?.id)) {
      S.knownAccount = remembered.id.toLowerCase();
      S.session.claimAccount(remembered.id);
    }
    const arrivals = Array.isArray(host.arrivals) ? host.arrivals : [];
    for (const entry of arrivals) {
      const record = entry && entry.record ? entry.record : entry;
      const tab = S.session.adopt(record);
      if (tab && entry?.group) {
        const group = S.session.createGroup([tab.id], entry.group.name, entry.group.color);
        if (group) S.session.updateGroup(group.id, { collapsed: false });
      }
    }
    if (arrivals.length) invoke("desktop_window", { action: "adopted" }).catch(() => {});
    if (!S.session.active()) S.session.openNew();
    chooseShade(host.shade ?? "forest", false);
    S.gamesEnabled = host.gamesEnabled === true;
    if (window.ElvastMarketplace && typeof window.ElvastMarketplace.mount === "function") {
      try {
        let held = false;
        S.marketplace = window.ElvastMarketplace.mount({
          invoke: (name, args) => {
            if (name !== "set_modal") return invoke(name, args);
            const open = Boolean(args?.open);
            if (open && !held) modalOpen();
            if (!open && held) modalClose();
            held = open;
            return Promise.resolve(null);
          },
          listen: host.listen,
          open: (id) => openDestination(id),
        }) ?? null;
      } catch (_) {
        S.marketplace = null;
      }
    }
    wire();
    S.nativePopups = host.popups === true;
    listenAll();
    if (saved?.sidebarOpen === true && !narrow()) setSidebar(true);
    reportLayout();
    reflectMaximized();
    describe(S.app);
    const launch = S.identity.main ? host.launch : null;
    if (launch === "games" || launch === "game:room") {
      await openGames();
    } else if (typeof launch === "string" && launch.startsWith("app:")) {
      const id = launch.slice(4);
      if (T.DESTINATIONS.some((entry) => entry.id === id)) await openDestination(id);
      else await openHosted({ app: id });
    } else {
      await showActive();
    }
  }

  function showWorkspace() {
    if (S.started) openHosted({ app: "memory" });
  }

  // The plain form (before browser mode, or without it) keeps its own title
  // bar controls; closing there has nothing of the chrome to save.
  function wirePlainWindow() {
    const bridge = window.__elvast;
    if (!bridge || typeof bridge.invoke !== "function") return;
    const act = (action) => bridge.invoke("desktop_window", { action }).catch(() => {});
    $("minimize").addEventListener("click", () => act("minimize"));
    $("maximize").addEventListener("click", () => act("toggleMaximize"));
    $("close").addEventListener("click", () => act("close"));
    $("tabbar").addEventListener("mousedown", (event) => {
      if (event.button !== 0 || event.target.closest("button")) return;
      bridge.invoke("plugin:window|start_dragging").catch(() => {});
    });
    if (typeof bridge.listen === "function") {
      bridge.listen("browser-close-request", () => {
        if (!S.started) act("closeConfirmed");
      });
    }
  }
  wirePlainWindow();

  const holdModal = (open) => (open ? modalOpen() : modalClose());
  window.ElvastBrowser = { start, readiness, confirmWebsiteWork, saveBeforeQuit, showWorkspace, describe, holdModal };
})();
