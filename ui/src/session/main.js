// The tab session of one window: which tabs it holds, in which order and
// groups, which one is shown, what was closed recently and where a typed
// address leads. Pure logic: no page element, no command, no network, so the
// page feeds it clicks, keys and navigation reports and asks the program to
// show what it decides. Bundled at build time into one classic script that
// publishes `ElvastTabs` on the page (or the global object of a test).
import { classifyAddress, gateUrl, titleFromUrl } from "./addresses.js";
import { createSession } from "./create.js";
import { favoritesMoved, favoritesRenamed, favoritesWith, favoritesWithout, referenceOf, sanitizeFavorite } from "./favorites.js";
import { shortcut } from "./keys.js";
import { persistTab, policyFor } from "./records.js";
import {
  accountOf, authBoundary, hostedTitle, hostedUrl, isDefaultHome, isLocalDevices, isLocalKind, localCorvanaRoute,
  localCorvanaUrl, localMemoryRoute, localMemoryUrl, provider, routeOf, searchUrl, servedLocal, validAccount,
} from "./routes.js";
import { suggest } from "./suggest.js";
import {
  APP_NAMES, CORVANA_ROUTE_KEYS, DESTINATIONS, GROUP_COLORS, KINDS, LOCAL_CORVANA_HOME, LOCAL_CORVANA_TITLE,
  LOCAL_DEVICES_HOME, LOCAL_DEVICES_TITLE, LOCAL_KINDS, LOCAL_MEMORY_HOME, LOCAL_MEMORY_TITLE, LOCAL_ROUTE_KEYS,
  ROUTE_KEYS, SEARCH,
} from "./tables.js";

const root = typeof window !== "undefined" ? window : globalThis;
const api = root.ElvastTabs ?? (root.ElvastTabs = {});
Object.assign(api, {
  KINDS, LOCAL_KINDS, GROUP_COLORS, SEARCH, APP_NAMES, DESTINATIONS, ROUTE_KEYS, LOCAL_ROUTE_KEYS, CORVANA_ROUTE_KEYS,
  LOCAL_MEMORY_HOME, LOCAL_MEMORY_TITLE, LOCAL_DEVICES_HOME, LOCAL_DEVICES_TITLE, LOCAL_CORVANA_HOME, LOCAL_CORVANA_TITLE,
  createSession, classifyAddress, gateUrl, policyFor, provider, searchUrl, isLocalKind, titleFromUrl,
  localMemoryUrl, localCorvanaUrl, localMemoryRoute, localCorvanaRoute, isLocalDevices, servedLocal, suggest, shortcut,
  hostedUrl, routeOf, hostedTitle, isDefaultHome, validAccount, accountOf, authBoundary,
  referenceOf, sanitizeFavorite, favoritesWith, favoritesWithout, favoritesMoved, favoritesRenamed, persistTab,
});
