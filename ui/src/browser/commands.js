// Every command the shell page sends to the program, with the arguments it
// sends. The chrome calls the program only through these functions, and the
// front-end contract check sends each of them to the real program, so a
// command that stops taking what the page sends fails there.
//
// `invoke(name, args)` is the host's command call; `inset` is the chrome's
// {top, left}, sent with every request that shows a tab.

// The command's action that closes each kind of tab that has a web view.
const CLOSE_ACTIONS = { web: "close", workspace: "closeHosted", memory: "closeMemory", devices: "closeDevices", corvana: "closeCorvana" };

export const hasTabView = (kind) => kind in CLOSE_ACTIONS;

export function shellCommands(invoke) {
  const tab = (args) => invoke("browser_tab", args);
  const desktopWindow = (action) => invoke("desktop_window", { action });
  const state = (args) => invoke("browser_state", args);
  const project = (args) => invoke("desktop_project", args);
  return {
    // tab web views
    layout: ({ top, left }) => tab({ action: "layout", top, left }),
    showSite: (id, url, navigate, { top, left }) => tab({ action: "site", tab: id, url, navigate, top, left }),
    showHosted: (id, url, request, { top, left }) => tab({ action: "hosted", tab: id, url, request, top, left }),
    restoreHosted: (id, url, { top, left }) => tab({ action: "hosted", tab: id, url, navigate: true, top, left }),
    showLocal: (kind, id, url, { top, left }, navigate = false) => tab({ action: kind, tab: id, url, navigate, top, left }),
    showOwnPanel: (games) => tab({ action: "local", games }),
    openRelease: (project_, release) => tab({ action: "openRelease", project: project_, release }),
    describe: (url) => tab({ action: "describe", url }),
    locate: (id) => tab({ action: "locate", tab: id }),
    back: (id) => tab({ action: "back", tab: id }),
    forward: (id) => tab({ action: "forward", tab: id }),
    reload: (id) => tab({ action: "reload", tab: id }),
    closeView: (kind, id) => tab({ action: CLOSE_ACTIONS[kind], tab: id }),
    moveTab: (id, toWindow, record, group) => tab({ action: toWindow ? "moveTo" : "detach", tab: id, toWindow, record, group }),
    focusChrome: () => tab({ action: "focusChrome" }),
    remembered: () => tab({ action: "remembered" }),
    identityCheck: (id) => invoke("identity_check", { tab: id, link: false }),
    // the window
    windowIdentity: () => desktopWindow("identity"),
    windows: () => desktopWindow("list"),
    openWindow: () => desktopWindow("open"),
    adopted: () => desktopWindow("adopted"),
    windowState: () => desktopWindow("state"),
    minimize: () => desktopWindow("minimize"),
    toggleMaximize: () => desktopWindow("toggleMaximize"),
    closeWindow: () => desktopWindow("close"),
    closeConfirmed: () => desktopWindow("closeConfirmed"),
    startDragging: () => invoke("plugin:window|start_dragging", {}),
    setModal: (open) => invoke("set_modal", { open }),
    openPopup: (request) => invoke("chrome_popup", { request: { ...request, action: "open" } }),
    closePopup: (nonce) => invoke("chrome_popup", { request: { action: "close", nonce } }),
    // what the page keeps
    loadState: () => state({ action: "load" }),
    saveState: (value) => state({ action: "save", value }),
    loadFavorites: () => state({ action: "loadFavorites" }),
    saveFavorites: (value) => state({ action: "saveFavorites", value }),
    setShade: (shade) => invoke("desktop_settings", { action: "set", shade }),
    setGamesEnabled: (enabled) => invoke("desktop_settings", { action: "set", gamesEnabled: enabled }),
    removeGames: () => invoke("games_extension", { action: "remove" }),
    // folders and files on this computer
    openFolder: (path) => project({ action: "open", path }),
    chooseFolder: () => project({ action: "choose" }),
    readFile: (path) => project({ action: "read", path }),
    statFile: (path) => project({ action: "stat", path }),
    writeFile: (path, text, baseHash, force) => project({ action: "write", path, text, baseHash, force }),
    // the workspace on this computer
    workspaceIndex: () => invoke("workspace_index", { action: "list" }),
    startChat: (agentId, title) => invoke("workspace_index", { action: "startChat", agentId, title }),
    feed: () => invoke("workspace_feed", { action: "list" }),
    dismissFeed: (id) => invoke("workspace_feed", { action: "dismiss", id }),
    search: (q) => invoke("workspace_search", { q }),
    tabWork: (id) => invoke("workspace_work", { tab: id }),
    windowWork: () => invoke("workspace_work", {}),
  };
}
