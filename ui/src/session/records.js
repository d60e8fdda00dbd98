// One tab as it is kept: the few fields saved of it, a saved tab read back
// with every field checked (a session file is outside input), and the rights
// a tab of each kind is given.
import { accountOf } from "./routes.js";
import { GROUP_ID, KINDS, MOST_HISTORY, TAB_ID, clamp, cut, isObject, isString } from "./tables.js";

export function cleanRelease(app) {
  if (!isObject(app) || !isString(app.project) || !isString(app.release) || !app.project || !app.release) return null;
  return {
    project: cut(app.project, 64),
    release: cut(app.release, 64),
    name: isString(app.name) ? cut(app.name, 120) : "",
    projectName: isString(app.projectName) ? cut(app.projectName, 120) : "",
  };
}
export function cleanRequest(request) {
  if (!isObject(request) || request.kind !== "chat" || !isString(request.text) || !request.text) return null;
  return { kind: "chat", text: cut(request.text, 4000) };
}

export const POLICIES = {
  web: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "sites", trusted: false },
  workspace: { commands: [], credentials: false, workspaceAccess: true, localFiles: false, profile: "workspace", trusted: "origin-only" },
  file: { commands: ["project.read", "project.write"], credentials: false, workspaceAccess: false, localFiles: "granted-folders", profile: "shell", trusted: "shell" },
  game: { commands: ["games"], credentials: false, workspaceAccess: false, localFiles: false, profile: "shell", trusted: "shell" },
  memory: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "memory", trusted: "app-origin" },
  devices: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "devices", trusted: "app-origin", hostShell: false },
  corvana: { commands: [], credentials: false, workspaceAccess: false, localFiles: false, profile: "corvana", trusted: "app-origin" },
};
export const SHELL_POLICY = { commands: ["browser"], credentials: false, workspaceAccess: false, localFiles: false, profile: "shell", trusted: "shell" };
export function policyFor(kind) {
  return { ...(POLICIES[kind] ?? SHELL_POLICY) };
}

export function persistTab(tab) {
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
export function cleanTab(saved) {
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
