// Where an address leads: a search provider's address for typed words, the
// program's own applications at their local homes, the route an application
// keeps in its address's fragment, and where a hosted workspace's address
// crosses into a sign-in.
import { APP_NAMES, CORVANA_ROUTE_KEYS, LOCAL_CORVANA_HOME, LOCAL_DEVICES_HOME, LOCAL_KINDS, LOCAL_MEMORY_HOME, LOCAL_ROUTE_KEYS, ROUTE_KEYS, SEARCH, isObject, isString } from "./tables.js";

export function parse(text) {
  try {
    return new URL(text);
  } catch (_) {
    return null;
  }
}

export function provider(id) {
  return SEARCH.find((entry) => entry.id === id) ?? SEARCH[0];
}
export function searchUrl(providerId, text) {
  return provider(providerId).template + encodeURIComponent(text);
}
export function isLocalKind(kind) {
  return LOCAL_KINDS.includes(kind);
}

export function routeQuery(route, keys) {
  const params = new URLSearchParams();
  for (const key of keys) {
    const value = route?.[key];
    if (value !== undefined && value !== null && value !== "") params.set(key, String(value));
  }
  return params.toString();
}
export function readRoute(url, keys) {
  const params = new URLSearchParams(url.hash.replace(/^#/, ""));
  const route = {};
  for (const key of keys) {
    const value = params.get(key);
    if (value) route[key] = value;
  }
  return route;
}
export function withFragment(home, query) {
  return query ? `${home}#${query}` : home;
}
export function localMemoryUrl(route) {
  return withFragment(LOCAL_MEMORY_HOME, routeQuery(route, LOCAL_ROUTE_KEYS));
}
export function localCorvanaUrl(route) {
  return withFragment(LOCAL_CORVANA_HOME, routeQuery(route, CORVANA_ROUTE_KEYS));
}
// A window engine serves the program's applications either as hosts under
// localhost ("http://memory.localhost/") or as schemes of their own
// ("memory://localhost/"). The session keeps and saves the first form, so
// saved tabs and favorites mean the same on every engine, and writes an
// address in the engine's form only where the engine or the person sees it.
export const HOSTED_LOCAL = /^http:\/\/(memory|devices|corvana)\.localhost(?=[/?#]|$)/i;
export const OWN_SCHEME_LOCAL = /^(memory|devices|corvana):\/\/localhost(?=[/?#]|$)/i;
export function canonicalLocal(address) {
  const own = OWN_SCHEME_LOCAL.exec(String(address ?? ""));
  return own ? `http://${own[1].toLowerCase()}.localhost${String(address).slice(own[0].length)}` : address;
}
// `origins` maps "memory", "devices" and "corvana" to the origin the
// program says its engine serves them at; an application without one keeps
// the address as it stands.
export function servedLocal(address, origins) {
  const text = canonicalLocal(address);
  const own = HOSTED_LOCAL.exec(String(text ?? ""));
  const origin = own && isObject(origins) ? origins[own[1].toLowerCase()] : null;
  if (!isString(origin) || !/^[a-z][a-z0-9+.-]*:\/\/[^/?#]+$/i.test(origin)) return text;
  return origin + (String(text).slice(own[0].length) || "/");
}
export function localRoute(address, home, keys) {
  const url = parse(canonicalLocal(address));
  if (!url || url.origin !== new URL(home).origin) return null;
  return readRoute(url, keys);
}
export const localMemoryRoute = (address) => localRoute(address, LOCAL_MEMORY_HOME, LOCAL_ROUTE_KEYS);
export const localCorvanaRoute = (address) => localRoute(address, LOCAL_CORVANA_HOME, CORVANA_ROUTE_KEYS);
export function isLocalDevices(address) {
  const url = parse(canonicalLocal(address));
  return Boolean(url) && url.origin === new URL(LOCAL_DEVICES_HOME).origin;
}
export function sameRoute(a, b, keys) {
  return keys.every((key) => (a?.[key] ?? "") === (b?.[key] ?? ""));
}

export function hostedUrl(home, route) {
  const url = parse(home);
  if (!url) return "";
  url.search = "";
  url.hash = "";
  return withFragment(url.href, routeQuery(route, ROUTE_KEYS));
}
export function routeOf(location, home) {
  const url = parse(location);
  const base = parse(home);
  if (!url || !base || url.origin !== base.origin || url.pathname !== base.pathname) return null;
  const route = readRoute(url, ROUTE_KEYS);
  if (!route.app) route.app = "memory";
  return route;
}
export function hostedTitle(route) {
  return (route && APP_NAMES[route.app]) || "Elvast";
}
export function isDefaultHome(route) {
  return Boolean(route) && route.app === "memory" && Object.keys(route).length === 1;
}
export function validAccount(id) {
  return isString(id) && id.length <= 64 && /^[A-Za-z0-9][A-Za-z0-9-]*$/.test(id);
}
export function accountOf(id) {
  return validAccount(id) ? id.toLowerCase() : null;
}
export function authBoundary(location, home) {
  const url = parse(location);
  const base = parse(home);
  if (!url || !base || url.origin !== base.origin) return null;
  if (url.pathname === "/cdn-cgi/access/logout") return "logout";
  if (url.pathname === "/cdn-cgi/access/login" || url.pathname.startsWith("/cdn-cgi/access/login/")) return "login";
  return null;
}
