// The Games page's only way to the program: its commands and its events,
// through the host object the window gives the page.

import { gamesCommands } from "./commands.js";

export const bridge = window.__elvast;
export const $ = (id) => document.getElementById(id);

export function invoke(name, args) {
  if (!bridge || typeof bridge.invoke !== "function") return Promise.reject("This page runs outside Elvast.");
  return bridge.invoke(name, args ?? {});
}
export const commands = gamesCommands(invoke);
export function listen(event, handler) {
  if (bridge && typeof bridge.listen === "function") return bridge.listen(event, (message) => handler(message ? message.payload : undefined));
  return Promise.resolve(() => {});
}
