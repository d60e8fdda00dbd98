// The Games page of the shell: the Games tab where the person plays, signs in
// for Games, installs the Games extension, checks for a new pack and returns
// to the previous one, plus the application-update chip and dialog that both
// tabs show. It holds no credentials and starts nothing by itself: it calls
// the program's commands and follows its events. While a play runs, the room
// keeps the player's window over the stage element, so the page reports that
// element's rectangle whenever it may have changed.
(function () {
  "use strict";

  const bridge = window.__elvast;
  const $ = (id) => document.getElementById(id);

  function invoke(name, args) {
    if (!bridge || typeof bridge.invoke !== "function") return Promise.reject("This page runs outside Elvast.");
    return bridge.invoke(name, args ?? {});
  }
  function listen(event, handler) {
    if (bridge && typeof bridge.listen === "function") return bridge.listen(event, (message) => handler(message ? message.payload : undefined));
    return Promise.resolve(() => {});
  }

  const PREPARING = ["confirming", "checking", "starting"];
  const CANCELLABLE = ["downloading", "confirming", "saving"];
  const page = {
    tab: "elvast",
    status: null,
    room: { phase: "idle", last: null },
    update: null,
    dialogOpen: false,
    reporting: false,
    chromeStarted: false,
  };

  // ---- text forms -------------------------------------------------------

  function packName(entry) {
    if (!entry) return "";
    return `${entry.label || "Pack"} · pack ${entry.version}`;
  }
  function eventTime(at) {
    return new Date(at * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  }
  function spot(position) {
    return `(${Number(position[0]).toFixed(1)}, ${Number(position[2]).toFixed(1)})`;
  }
  function size(bytes) {
    return `${(Number(bytes || 0) / 1048576).toFixed(1)} MB`;
  }
  function productName() {
    return page.status?.app?.edition === "beta" ? "Elvast Beta" : "Elvast";
  }
  function hasPosition(value) {
    return value && Array.isArray(value.position) && value.position.length === 3;
  }

  function setLine(element, text, tone) {
    element.textContent = text || "";
    element.classList.toggle("good", tone === "good");
    element.classList.toggle("bad", tone === "bad");
  }
  function show(element, visible) {
    element.hidden = !visible;
  }

  // ---- tabs and the stage report ------------------------------------------

  function inBrowserChrome() {
    return document.body.classList.contains("browser") || page.status?.app?.browser === true;
  }

  function showTab(tab) {
    page.tab = tab;
    $("tab-elvast").setAttribute("aria-selected", String(tab === "elvast"));
    $("tab-games").setAttribute("aria-selected", String(tab === "games"));
    show($("games"), tab === "games");
    show($("elvast-area"), tab === "elvast");
    reportStage();
  }

  async function openTab(tab) {
    if (inBrowserChrome()) {
      if (tab === "elvast" && window.ElvastBrowser?.showWorkspace) window.ElvastBrowser.showWorkspace();
      return;
    }
    showTab(tab);
    await invoke("show_tab", { tab }).catch(() => {});
    if (tab === "games") await refreshGames();
  }

  // At most one report per animation frame.
  function reportStage() {
    if (page.reporting) return;
    page.reporting = true;
    requestAnimationFrame(() => {
      page.reporting = false;
      const rect = $("stage").getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      const visible = page.tab === "games" && !document.hidden && rect.width > 1 && rect.height > 1;
      invoke("room_stage", {
        x: rect.left * ratio,
        y: rect.top * ratio,
        width: rect.width * ratio,
        height: rect.height * ratio,
        visible,
      }).catch(() => {});
    });
  }

  // ---- refresh ------------------------------------------------------------

  async function refresh() {
    const status = await invoke("games_status");
    page.status = status;
    page.room = status.room ?? page.room;
    const browser = status.app?.browser === true;
    document.body.classList.toggle("classic", !browser);
    if (!browser && !document.body.classList.contains("browser") && status.tab && status.tab !== page.tab) showTab(status.tab);
    renderSide();
    renderStage();
    startChrome();
  }

  async function refreshGames() {
    await refresh().catch(() => {});
    await invoke("identity_check").catch(() => {});
    await refresh().catch(() => {});
  }

  function startChrome() {
    const app = page.status?.app;
    const chrome = window.ElvastBrowser;
    if (!app?.browser || !chrome || typeof chrome.start !== "function") return;
    if (!page.chromeStarted) {
      page.chromeStarted = true;
      let origin = null;
      try {
        origin = new URL(app.website).origin;
      } catch (_) {
        origin = null;
      }
      chrome.start({
        invoke,
        listen,
        showTab: openTab,
        launch: app.launch,
        website: app.website,
        websiteOrigin: origin,
        refreshGames,
        gamesEnabled: app.gamesEnabled,
        extension: () => page.status?.extension,
        arrivals: app.arrivals ?? [],
        checkForUpdates: () => openDialog(true),
        shade: app.settings?.shade ?? "forest",
        popups: app.popups,
        // Where this window engine serves the program's own applications.
        localOrigins: {
          memory: app.localMemory?.origin ?? null,
          devices: app.localDevices?.origin ?? null,
          corvana: app.localCorvana?.origin ?? null,
        },
        profileName: page.status?.identity?.label ?? "This computer",
      });
    }
    if (typeof chrome.describe === "function") chrome.describe(app);
  }

  // ---- stage ----------------------------------------------------------------

  function extensionReady(extension) {
    return !extension || !extension.available || extension.installed;
  }

  function stageLine(status, room, ready) {
    const phase = room.phase;
    const last = room.last;
    if (phase === "confirming" || phase === "checking") return ["Opening the room…"];
    if (phase === "starting") return ["Starting the room…"];
    if (phase === "playing") return ["The room is open.", "good"];
    if (phase === "leaving") return ["Saving the room…"];
    if (last?.outcome === "failed") return [last.message, "bad"];
    if (last?.outcome === "saved") return [`Saved. The character stays where you left it ${spot(last.position)}.`, "good"];
    if (last?.outcome === "stopped") return ["The room was closed."];
    if (!ready) return [""];
    if (status?.current && !status.current.ok) return [`${status.current.problem} Return to the previous version to keep playing.`, "bad"];
    if (!status?.current) return ["No room pack is installed yet."];
    const identity = status.identity?.state;
    if (identity === "signed-out") return ["Sign in to Elvast to play. Games use the same sign-in."];
    if (identity === "waiting") return [status.identity.message, "bad"];
    if (hasPosition(status.save)) return [`Ready. The character is where you left it ${spot(status.save.position)}.`];
    return ["Ready when you are."];
  }

  function renderStage() {
    const status = page.status;
    const room = page.room ?? { phase: "idle", last: null };
    const phase = room.phase;
    const preparing = PREPARING.includes(phase);
    const busy = ["starting", "playing", "leaving"].includes(phase);
    const ready = extensionReady(status?.extension);

    $("stage-pack").textContent = status?.current ? `Room · ${packName(status.current)}` : "Room";
    show($("room-chip"), busy);
    show($("steps"), preparing);
    const at = PREPARING.indexOf(phase);
    for (const item of $("steps").querySelectorAll("li")) {
      const index = PREPARING.indexOf(item.dataset.step);
      item.classList.toggle("done", preparing && index < at);
      item.classList.toggle("active", preparing && index === at);
    }

    const play = $("play");
    show(play, ready && phase !== "playing" && phase !== "leaving");
    play.disabled = !(phase === "idle" && status?.current?.ok === true && ready);
    play.textContent = preparing ? "Opening…" : room.last?.outcome ? "Play again" : "Play";

    const identity = status?.identity?.state;
    show($("sign-in"), phase === "idle" && (room.last?.signIn === true || identity === "signed-out"));
    show($("stage-previous"), phase === "idle" && room.last?.usePrevious === true && status?.previous?.ok === true);
    show($("leave"), busy);
    $("leave").disabled = phase === "leaving";

    const [text, tone] = stageLine(status, room, ready);
    setLine($("stage-status"), text, tone);
    renderExtension(status?.extension);
  }

  function renderExtension(extension) {
    const box = $("extension");
    const install = $("extension-install");
    if (!extension || !extension.available) {
      show(box, false);
      show(install, false);
      return;
    }
    const progress = extension.installing;
    const installing = progress?.phase === "installing";
    const failed = progress?.phase === "failed";
    show(box, !extension.installed || installing || failed);
    show(install, !extension.installed && !installing);
    install.disabled = installing || !extension.published;
    install.textContent = failed ? "Try again" : `Install Games (${size(extension.bytes)})`;

    let note = "";
    if (!extension.installed) {
      note = extension.published
        ? `Games is an optional extension: the room needs its own player (${size(extension.bytes)}, Godot ${extension.engine}). Nothing is downloaded until you choose Install; every file is checked against Elvast's signing key.`
        : "This build does not say where its Games extension is published.";
    }
    $("extension-note").textContent = note;

    const bar = $("extension-progress");
    show(bar, installing);
    if (installing && progress.total) {
      bar.value = Math.floor((100 * progress.received) / progress.total);
    } else {
      bar.removeAttribute("value");
    }
    const line = $("extension-status");
    if (installing) {
      setLine(line, progress.total ? `Downloading ${size(progress.received)} of ${size(progress.total)}…` : "Installing…");
    } else if (failed) {
      setLine(line, progress.error || "The install did not work.", "bad");
    } else if (progress?.phase === "installed") {
      setLine(line, progress.source === "adopted" ? "Installed from the files this computer already had." : "Installed and verified.", "good");
    } else {
      setLine(line, "");
    }
    const removal = extension.installed
      ? ["Remove it from this computer", `(your saves stay; ${size(extension.bytes)} freed).`]
      : ["Remove it from the launcher", "(nothing is installed)."];
    $("games-optional-text").textContent = removal[0];
    $("games-optional-note").textContent = removal[1];
  }

  // ---- side panel -----------------------------------------------------------

  const IDENTITY_LINES = {
    person: (i) => [i.email, "Games use your Elvast sign-in. Saves belong to this account."],
    offline: (i) =>
      i.email
        ? [i.email, "Elvast can’t be reached; playing as the last person signed in here."]
        : ["Elvast can’t be reached", "Check the connection, then try again."],
    "signed-out": () => ["Not signed in", "Sign in in the Elvast tab; Games use the same sign-in."],
    waiting: (i) => ["Waiting for approval", i.message],
    local: (i) => [
      i.label || "This computer",
      "Playing on this computer. This save stays here. Connect a Quorvel account when you want the hosted workspace.",
    ],
  };

  function renderSide() {
    const status = page.status;
    if (!status) return;
    const app = status.app ?? {};
    show($("fixture"), status.fixture === true);
    $("current").textContent = status.current ? packName(status.current) : "No pack installed";

    const identity = status.identity ?? { state: "unknown" };
    const own = identity.state === "person" || identity.state === "offline";
    $("save").textContent = own
      ? hasPosition(status.save)
        ? `Your character is where you left it ${spot(status.save.position)}.`
        : "New game for this account."
      : "Saves belong to the account signed into Elvast.";

    const previous = status.previous;
    show($("kept-row"), Boolean(previous));
    if (previous) {
      $("kept").textContent = previous.ok ? `Kept: ${packName(previous)}` : `Kept: pack ${previous.version} (${previous.problem})`;
      $("previous").disabled = !(previous.ok && page.room.phase === "idle");
    }

    const [line, note] = (IDENTITY_LINES[identity.state] ?? (() => ["Checking your Elvast sign-in…", ""]))(identity);
    $("identity").textContent = line;
    $("identity-note").textContent = note || "";
    show($("identity-sign-in"), identity.state === "signed-out");
    show($("sign-out"), own);

    const link = status.link ?? {};
    $("downloads").textContent = !status.downloads
      ? "New packs arrive here once Elvast publishes them."
      : status.account?.signed_in
        ? "Only signed, compatible packs that start are installed."
        : link.running
          ? "Connecting this computer for pack downloads…"
          : link.note || "Pack downloads use your Elvast sign-in.";
    $("update").disabled = !(status.downloads && identity.state === "person" && page.room.phase === "idle");

    const history = $("history");
    history.replaceChildren();
    for (const event of status.history ?? []) {
      const item = document.createElement("li");
      const strong = document.createElement("strong");
      strong.className = event.outcome;
      strong.textContent = `${event.version == null ? "A pack" : `Pack ${event.version}`} ${event.outcome}`;
      item.append(strong, ` · ${eventTime(event.at)} · ${event.detail}`);
      history.append(item);
    }

    $("version").textContent =
      `${productName()} ${app.version ?? ""}` + (app.settings?.updatedFrom ? ` · updated from ${app.settings.updatedFrom}` : "");
    const edition = $("edition");
    show(edition, app.edition === "beta");
    edition.textContent = `Beta ${app.version ?? ""}`;
    $("app-update").disabled = !app.updates?.configured;
    if (app.update) renderUpdate(app.update);
  }

  // ---- actions --------------------------------------------------------------

  async function refreshAfter(button, work) {
    if (button) button.disabled = true;
    try {
      await work();
    } finally {
      await refresh().catch(() => {});
    }
  }

  $("play").addEventListener("click", async () => {
    $("play").disabled = true;
    try {
      page.room = await invoke("games_play");
    } catch (reason) {
      page.room = { phase: "idle", last: { outcome: "failed", message: String(reason) } };
    }
    renderStage();
  });

  $("leave").addEventListener("click", () => refreshAfter($("leave"), () => invoke("room_leave").catch(() => {})));

  async function usePrevious() {
    $("previous").disabled = true;
    await refreshAfter(null, async () => {
      try {
        await invoke("games_use_previous");
        page.room = { phase: "idle" };
        setLine($("update-message"), "Switched versions. The other one is kept.", "good");
      } catch (reason) {
        setLine($("update-message"), String(reason), "bad");
      }
    });
  }
  $("previous").addEventListener("click", usePrevious);
  $("stage-previous").addEventListener("click", usePrevious);

  $("sign-out").addEventListener("click", () =>
    refreshAfter($("sign-out"), () => invoke("sign_out").catch((reason) => setLine($("update-message"), String(reason), "bad"))),
  );

  $("update").addEventListener("click", () =>
    refreshAfter($("update"), async () => {
      setLine($("update-message"), "Checking, downloading and test-starting…");
      let outcome;
      try {
        outcome = await invoke("games_update");
      } catch (reason) {
        outcome = { outcome: "error", message: String(reason) };
      }
      if (outcome.outcome === "installed") {
        setLine($("update-message"), `Installed ${outcome.label} (pack ${outcome.version}). Pack ${outcome.previous} is kept.`, "good");
      } else if (outcome.outcome === "nothing-newer") {
        setLine($("update-message"), "You have the newest pack.");
      } else {
        setLine($("update-message"), `${outcome.message} Still playing pack ${outcome.current ?? "–"}.`, "bad");
      }
    }),
  );

  $("extension-install").addEventListener("click", () =>
    refreshAfter($("extension-install"), async () => {
      try {
        await invoke("games_extension", { action: "install" });
      } catch (reason) {
        if (page.status?.extension) page.status.extension.installing = { phase: "failed", error: String(reason) };
        renderStage();
      }
    }),
  );

  for (const id of ["sign-in", "identity-sign-in"]) $(id).addEventListener("click", () => openTab("elvast"));
  $("tab-elvast").addEventListener("click", () => openTab("elvast"));
  $("tab-games").addEventListener("click", () => openTab("games"));

  // ---- the application update ----------------------------------------------

  function offered(update) {
    return Boolean(update?.version) && (update.phase === "available" || CANCELLABLE.includes(update.phase) || update.phase === "installing");
  }

  function updateStatusLine(update) {
    const name = productName();
    const cancellable = CANCELLABLE.includes(update.phase);
    switch (true) {
      case update.phase === "checking":
        return ["Checking…"];
      case cancellable && update.cancelling:
        return ["Cancelling… Nothing will be installed."];
      case update.phase === "downloading":
        return [update.total ? `Downloading ${size(update.received)} of ${size(update.total)}…` : `Downloading ${size(update.received)}…`];
      case update.phase === "confirming":
        return ["Checking the Elvast tab for unsaved work…"];
      case update.phase === "saving":
        return ["Saving the room…"];
      case update.phase === "failed":
        return [update.error || "The update check did not work.", "bad"];
      case update.phase === "installing":
        return [`Verified. Installing and restarting ${name}…`, "good"];
      case update.phase === "up-to-date":
        return [`${name} ${update.current} is up to date.`, "good"];
      case update.phase === "available":
        if (update.rehearsed) return ["Verified and saved. Test mode: the installer was not started.", "good"];
        if (update.error) return [update.error, "bad"];
        return [update.notice || `${name} ${update.version} is ready to install.`];
      default:
        return [""];
    }
  }

  function renderUpdate(update) {
    page.update = update;
    if (!update) return;
    const name = productName();
    const cancellable = CANCELLABLE.includes(update.phase);
    const busy = cancellable || update.phase === "installing";
    const isOffered = offered(update);
    const chip = $("update-chip");
    show(chip, isOffered);
    chip.textContent = busy ? "Updating…" : "Update available";
    chip.classList.toggle("busy", busy);

    $("update-title").textContent = `${name} update`;
    $("update-version").textContent = `${name} ${isOffered ? update.version : update.current}`;
    $("update-notes").textContent = isOffered ? update.notes || "" : "";
    const [text, tone] = updateStatusLine(update);
    setLine($("update-status"), text, tone);
    const bar = $("update-progress");
    show(bar, update.phase === "downloading");
    if (update.total) {
      bar.value = Math.floor((100 * update.received) / update.total);
    } else {
      bar.removeAttribute("value");
    }
    show($("update-keep"), isOffered);
    const now = $("update-now");
    show(now, isOffered && !busy && !update.rehearsed);
    now.disabled = false;
    now.textContent = update.phase === "available" && update.error ? "Try again" : "Update and restart";
    show($("update-later"), isOffered && !busy);
    const cancel = $("update-cancel");
    show(cancel, cancellable);
    cancel.disabled = Boolean(update.cancelling);
    cancel.textContent = update.cancelling ? "Cancelling…" : "Cancel update";
    show($("update-hide"), cancellable);
    show($("update-close"), !isOffered || update.rehearsed);

    if (!page.dialogOpen) {
      const configured = page.status?.app?.updates?.configured;
      let message = "";
      let messageTone;
      if (configured === false) message = "App updates are not published for this build yet.";
      else if (update.phase === "up-to-date") message = `${name} ${update.current} is up to date.`;
      else if (isOffered) message = `${name} ${update.version} is available.`;
      else if (update.phase === "failed") [message, messageTone] = ["The last update check did not work.", "bad"];
      setLine($("app-message"), message, messageTone);
    }
  }

  // With the browser chrome the window counts its modal dialogs, so the
  // update dialog closing never lifts another dialog's hold on the tabs.
  function holdModal(open) {
    const chrome = window.ElvastBrowser;
    if (page.chromeStarted && chrome && typeof chrome.holdModal === "function") {
      chrome.holdModal(open);
      return Promise.resolve();
    }
    return invoke("set_modal", { open }).catch(() => {});
  }

  async function openDialog(check) {
    if (!page.dialogOpen) {
      page.dialogOpen = true;
      await holdModal(true);
      $("update-dialog").showModal();
    }
    if (!check) return;
    try {
      renderUpdate(await invoke("app_update_check"));
    } catch (reason) {
      renderUpdate({ ...(page.update ?? {}), phase: "failed", error: String(reason) });
    }
  }

  function closeDialog() {
    if (!page.dialogOpen) return;
    page.dialogOpen = false;
    if ($("update-dialog").open) $("update-dialog").close();
    holdModal(false);
    renderUpdate(page.update);
  }

  $("update-chip").addEventListener("click", () => openDialog(false));
  $("app-update").addEventListener("click", () => openDialog(true));
  for (const id of ["update-later", "update-hide", "update-close"]) $(id).addEventListener("click", closeDialog);
  $("update-dialog").addEventListener("cancel", (event) => {
    if (page.update?.phase === "installing") event.preventDefault();
  });
  $("update-dialog").addEventListener("close", closeDialog);

  $("update-now").addEventListener("click", async () => {
    const chrome = window.ElvastBrowser;
    if (chrome?.confirmWebsiteWork && !(await chrome.confirmWebsiteWork())) return;
    $("update-now").disabled = true;
    try {
      renderUpdate(await invoke("app_update_install", { version: page.update?.version ?? null }));
    } catch (reason) {
      const status = await invoke("app_update_status").catch(() => null);
      renderUpdate(status ?? { ...(page.update ?? {}), phase: "available", error: String(reason) });
    }
  });

  $("update-cancel").addEventListener("click", async () => {
    $("update-cancel").disabled = true;
    try {
      renderUpdate(await invoke("app_update_cancel"));
    } catch (reason) {
      const status = await invoke("app_update_status").catch(() => null);
      renderUpdate(status ?? page.update);
      setLine($("update-status"), String(reason), "bad");
    }
  });

  // ---- events and loading ------------------------------------------------------

  listen("room", (room) => {
    page.room = room;
    renderStage();
    if (room?.phase === "idle" || room?.phase === "playing") refresh().catch(() => {});
  });
  listen("tab", (payload) => {
    if (payload?.tab && payload.tab !== page.tab) showTab(payload.tab);
    if (payload?.tab === "games") refreshGames();
  });
  listen("status", () => refresh().catch(() => {}));
  listen("games-extension", (progress) => {
    if (!page.status?.extension) return;
    const extension = page.status.extension;
    extension.installing = { ...(extension.installing ?? {}), ...progress };
    if (progress?.phase === "installed") extension.installed = true;
    if (progress?.phase === "removed") extension.installed = false;
    renderStage();
    if (progress?.phase === "installed" || progress?.phase === "removed") refresh().catch(() => {});
  });
  listen("app-update", (update) => renderUpdate(update));
  listen("check-app-update", () => openDialog(true));
  listen("open-app-update", () => openDialog(false));

  new ResizeObserver(reportStage).observe($("stage"));
  window.addEventListener("resize", reportStage);
  document.addEventListener("visibilitychange", reportStage);

  async function load() {
    invoke("app_update_status").then(renderUpdate, () => {});
    try {
      await refresh();
      if (page.tab === "games") await refreshGames();
    } catch (reason) {
      setLine($("stage-status"), String(reason), "bad");
    }
    reportStage();
  }

  window.ElvastGames = { refresh, refreshGames, showTab, openDialog };
  load();
})();
