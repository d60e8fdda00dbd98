// The tab session's fixed tables (kinds of tab, group colours, search
// providers, the program's own applications and their homes, the places the
// new tab page offers, the limits on what a session keeps) and the small
// helpers every part of it shares.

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
export const LOCAL_ROUTE_KEYS = ["app", "agent", "conversation", "canvas", "record", "scope", "focus", "draft", "draftId"];
export const CORVANA_ROUTE_KEYS = ["project"];
export const ROUTE_KEYS = ["app", "record", "agent", "conversation", "repository", "canvas", "scope", "focus", "ref", "path", "view"];
export const DESTINATIONS = [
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
