// The tab session's fixed tables (kinds of tab, group colours, search
// providers, the program's own applications and their homes, the places the
// new tab page offers, the limits on what a session keeps) and the small
// helpers every part of it shares.
import destinations from "../../destinations.json";

export const KINDS = ["new", "web", "workspace", "game", "file", "memory", "devices", "corvana"];
export const LOCAL_KINDS = ["memory", "devices", "corvana"];
export const GROUP_COLORS = ["grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan"];
export const SEARCH = [
  { id: "duckduckgo", name: "DuckDuckGo", template: "https://duckduckgo.com/?q=" },
  { id: "google", name: "Google", template: "https://www.google.com/search?q=" },
  { id: "bing", name: "Bing", template: "https://www.bing.com/search?q=" },
  { id: "brave", name: "Brave Search", template: "https://search.brave.com/search?q=" },
  { id: "ecosia", name: "Ecosia", template: "https://www.ecosia.org/search?q=" },
];
export const APP_NAMES = {
  memory: "Memory", chat: "Chat", agents: "Agents", canvas: "Canvas", compute: "Devices",
  corvana: "Corvana", server: "Server", people: "People", apps: "Apps",
};
export const LOCAL_MEMORY_HOME = "http://memory.localhost/";
export const LOCAL_MEMORY_TITLE = "Memory · this computer";
export const LOCAL_DEVICES_HOME = "http://devices.localhost/";
export const LOCAL_DEVICES_TITLE = "Devices · this computer";
export const LOCAL_CORVANA_HOME = "http://corvana.localhost/";
export const LOCAL_CORVANA_TITLE = "Projects · this computer";
// The places a launch target, the launcher and the new tab can name, and the
// route keys that tell two tabs of an application apart: one table, which the
// program reads too when it opens the launched application's tab beside this
// page.
export const LOCAL_ROUTE_KEYS = destinations.memoryRouteKeys;
export const CORVANA_ROUTE_KEYS = destinations.corvanaRouteKeys;
export const ROUTE_KEYS = ["app", "record", "agent", "conversation", "repository", "canvas", "scope", "focus", "ref", "path", "view"];
export const DESTINATIONS = destinations.destinations;
export const MOST_TABS_SEEN = 50;
export const MOST_HISTORY = 50;
export const MOST_CLOSED = 10;
export const MOST_GROUPS = 50;
export const MOST_FAVORITES = 200;
export const RANGE = 1000000;

export const TAB_ID = /^tab-[1-9]\d{0,8}$/;
export const GROUP_ID = /^group-[1-9]\d{0,12}$/;
export const LOOPBACK = ["localhost", "127.0.0.1", "[::1]"];

export const cut = (text, most) => String(text ?? "").slice(0, most);
export const isString = (value) => typeof value === "string";
export const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
export const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
export const idNumber = (id) => Number(String(id).replace(/^[a-z]+-/, ""));
