// What a typed address becomes: a website, the workspace, a search, or
// nothing because it may not be opened at all, and the title a tab shows
// before its page names itself.
import { parse, searchUrl } from "./routes.js";
import { LOOPBACK } from "./tables.js";

export function gateUrl(url, workspaceOrigin) {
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

export function classifyAddress(input, options = {}) {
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

export function titleFromUrl(text) {
  const url = parse(text);
  if (!url) return text ? String(text) : "New tab";
  return url.hostname || url.href;
}
