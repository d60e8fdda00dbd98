// The marketplace: what can be added to this computer, as one modal dialog
// over the shell page. The shell mounts it once, the first time it is opened
// from the launcher; the catalogue and every action come from the program.
import { marketplaceCommands } from "./commands.js";

const STATES = {
  included: "Included", installed: "Installed", available: "Available",
  updateAvailable: "Update available", unavailable: "Unavailable", installing: "Installing",
};
const LABELS = { open: "Open", install: "Install", update: "Update", remove: "Remove" };
// The stylesheet lies beside this script, wherever the shell serves it from.
const STYLE = new URL("marketplace.css", document.currentScript?.src ?? location.href).href;
let mounted = false;

function element(tag, props, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined) continue;
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else node.setAttribute(key, value);
  }
  for (const child of children ?? []) if (child) node.append(child);
  return node;
}

const errorText = (error) => (error && error.message) || String(error ?? "");

function size(entry) {
  if (typeof entry.bytes !== "number") return null;
  const megabytes = `${(entry.bytes / 1048576).toFixed(1)} MB`;
  return entry.version ? `${megabytes} · ${entry.version}` : megabytes;
}

function updateMessage(message) {
  if (typeof message === "string") return [message, false];
  if (!message || typeof message !== "object") return ["Games is updated.", false];
  const rejected = message.outcome === "rejected";
  const said = typeof message.message === "string" ? message.message : typeof message.reason === "string" ? message.reason : null;
  if (said) return [said, rejected];
  if (message.outcome === "nothing-newer") return ["Games is up to date.", false];
  if (message.outcome === "installed") return ["The new room pack is installed.", false];
  return ["Games update check finished. Open Games for pack details.", rejected];
}

function mount(host) {
  if (mounted) throw new Error("The marketplace is already mounted.");
  mounted = true;
  const openDestination = host.openDestination ?? host.open;
  const commands = marketplaceCommands(host.invoke);
  const style = element("link", { rel: "stylesheet", href: STYLE });
  // The shell mounts the marketplace as it is first opened: the dialog waits
  // for its stylesheet, so that it is never drawn without it.
  const styled = new Promise((resolve) => {
    style.addEventListener("load", resolve, { once: true });
    style.addEventListener("error", resolve, { once: true });
  });
  document.head.append(style);

  const search = element("input", { type: "search", class: "marketplace-search", placeholder: "Find an application", "aria-label": "Find an application" });
  const status = element("p", { class: "marketplace-status", role: "status", "aria-live": "polite" });
  const list = element("div", { class: "marketplace-list" });
  const close = element("button", { type: "button", class: "marketplace-close", text: "Close" });
  const dialog = element("dialog", { id: "marketplace-dialog", class: "marketplace-dialog", "aria-labelledby": "marketplace-title" }, [
    element("header", {}, [element("h2", { id: "marketplace-title", text: "Marketplace" }), close]),
    element("p", { class: "marketplace-intro", text: "Applications and extensions for this computer." }),
    search, status, list,
  ]);
  document.body.append(dialog);

  const page = { catalog: null, busy: false, open: false, modal: false };

  function say(text, bad) {
    status.textContent = text ?? "";
    status.classList.toggle("error", Boolean(bad));
  }
  function setModal(open) {
    if (page.modal === open) return;
    page.modal = open;
    Promise.resolve(commands.setModal(open)).catch(() => {});
  }

  function card(entry, progress) {
    const details = element("div", { class: "marketplace-details" }, [
      element("h3", {}, [element("span", { text: entry.name ?? entry.id }), element("span", { class: "marketplace-state", text: STATES[entry.state] ?? String(entry.state ?? "") })]),
      element("p", { text: entry.description ?? "" }),
      entry.reason ? element("p", { class: "marketplace-reason", text: entry.reason }) : null,
      size(entry) ? element("p", { class: "marketplace-size", text: size(entry) }) : null,
    ]);
    if (entry.id === "games" && progress?.phase === "installing") {
      const bar = element("progress", { "aria-label": "Downloading Games" });
      bar.max = Number(progress.total) > 0 ? Number(progress.total) : 1;
      bar.value = Number(progress.received) > 0 ? Number(progress.received) : 0;
      details.append(bar);
    }
    const buttons = element("div", { class: "marketplace-actions" });
    for (const action of entry.actions ?? []) {
      const label = action === "update" && entry.state === "installed" ? "Check for updates" : LABELS[action] ?? action;
      const button = element("button", { type: "button", class: action === "remove" ? "remove" : null, text: label });
      button.disabled = page.busy;
      button.addEventListener("click", () => act(entry, action));
      buttons.append(button);
    }
    return element("article", { class: "marketplace-card", "data-entry": entry.id }, [details, buttons]);
  }

  function draw() {
    const wanted = search.value.toLowerCase();
    const entries = (page.catalog?.entries ?? []).filter((entry) =>
      `${entry.name ?? ""} ${entry.description ?? ""}`.toLowerCase().includes(wanted));
    if (!entries.length && page.catalog) {
      list.replaceChildren(element("p", { class: "marketplace-empty", text: "No applications match your search." }));
      return;
    }
    list.replaceChildren(...entries.map((entry) => card(entry, page.catalog?.progress)));
  }

  async function load() {
    try {
      page.catalog = await commands.catalog();
    } catch (error) {
      say(`The marketplace could not be loaded. ${errorText(error)}`, true);
    }
    draw();
  }

  async function act(entry, action) {
    if (page.busy) return;
    page.busy = true;
    draw();
    if (action === "remove") say("Removing Games. Your saves stay.");
    try {
      const answer = await commands.act(entry.id, action);
      if (answer?.catalog) page.catalog = answer.catalog;
      if (answer?.destination) {
        hide();
        await openDestination?.(answer.destination);
      } else if (action === "install") {
        say("Games is installed. You can open it now.");
      } else if (action === "remove") {
        say("Games was removed. Your saves are kept for reinstalling.");
      } else if (action === "update") {
        say(...updateMessage(answer?.message));
      }
    } catch (error) {
      say(errorText(error), true);
    } finally {
      page.busy = false;
    }
    await load();
  }

  async function show() {
    await styled;
    say("");
    search.value = "";
    setModal(true);
    if (!dialog.open) dialog.showModal();
    page.open = true;
    search.focus();
    return load();
  }
  function hide() {
    page.open = false;
    if (dialog.open) dialog.close();
    setModal(false);
  }

  // While the dialog is open the install's progress redraws the Games card;
  // once it is no longer installing, the catalogue is read again.
  const unlisten = host.listen?.("games-extension", (payload) => {
    if (!page.open || !page.catalog) return;
    page.catalog = { ...page.catalog, progress: payload ?? null };
    draw();
    if (payload?.phase !== "installing") load();
  });

  search.addEventListener("input", draw);
  close.addEventListener("click", hide);
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault();
    hide();
  });

  return {
    open: show,
    close: hide,
    destroy() {
      hide();
      if (typeof unlisten === "function") unlisten();
      dialog.remove();
      style.remove();
      mounted = false;
    },
  };
}

// The shell page's classic scripts find the marketplace under this one name.
window.ElvastMarketplace = { mount };
