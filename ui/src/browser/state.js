// The chrome's state and the constants its parts share. The page has one
// window's worth of state, kept in one object that every part reads and
// writes, so no part keeps a second copy of what another decided.
import { shellCommands } from "./commands.js";

export const T = window.ElvastTabs;
export const SAVE_DELAY = 600;
export const RESIZE_DELAY = 150;
const NARROW = 760;
export const INDEX_REFRESH = 3000;
export const SURFACE_GUARD = 450;
export const LOOKUP_DELAY = 300;
export const ACCEPT_WEBSITES_FOR = 120000;
export const GROUP_COLOURS = { grey: "#7a8a80", blue: "#3b6fb6", red: "#b9463a", yellow: "#b08a1f", green: "#2f7a55", pink: "#b4508f", purple: "#7557b1", cyan: "#2d8b9c" };

export const SHADES = [
  { id: "forest", label: "Forest", strip: "#294b3d", toolbar: "#f2f6f1" },
  { id: "slate", label: "Slate", strip: "#303d53", toolbar: "#f1f4fa" },
  { id: "berry", label: "Berry", strip: "#681637", toolbar: "#fcf2f6" },
  { id: "sand", label: "Sand", strip: "#d5c4a7", toolbar: "#faf7f0" },
];
export const ACTIVITY = { thinking: "Thinking…", working: "Working…", waiting: "Waiting for you", done: "Done", blocked: "Needs attention" };

export const S = {
  started: false, session: null, host: null, recents: [], favorites: [],
  identity: { label: "main", prefix: 0, main: true }, folder: null, editors: new Map(),
  saveTimer: null, saveChain: Promise.resolve(), saving: 0, saveError: null, closing: false,
  knownAccount: null, loggedOut: false, bindChecks: new Map(), showChain: Promise.resolve(), sidebarOpen: false, overlay: false,
  gamesEnabled: false, modal: 0, nativePopups: false, popup: null, nonce: null, shade: "forest",
  marketplace: null, index: null, indexSignature: "", indexBusy: false, indexTimer: null,
  rows: [], selected: -1, memory: { text: "", results: [], local: [] }, lookupTimer: null,
  menu: null, surfaceClosed: null, acceptedUntil: 0, feedSignature: "", feedBusy: false, app: null,
  releasesChecked: new Set(),
  // By tab id: why its page could not be loaded, and where its web view's own history leads.
  failures: new Map(), tabHistory: new Map(),
};

// Any command, as the host calls it; the chrome's own go through `program`.
export const invoke = (name, args) => S.host.invoke(name, args ?? {});
export const program = shellCommands(invoke);

export const errorText = (error) => (error && error.message) || String(error ?? "");

export function randomHex(bytes) {
  const data = new Uint8Array(bytes);
  crypto.getRandomValues(data);
  return Array.from(data, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function uuid() {
  return crypto.randomUUID ? crypto.randomUUID() : randomHex(16).replace(/(.{8})(.{4})(.{4})(.{4})(.{12})/, "$1-$2-$3-$4-$5");
}

export const narrow = () => window.innerWidth <= NARROW;
