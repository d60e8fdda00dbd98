// The side panel: the installed and kept packs, who plays, where new packs
// come from, what happened to packs lately, and the application's version.
import { $ } from "./bridge.js";
import { page } from "./state.js";
import { eventTime, hasPosition, packName, productName, show, spot } from "./text.js";
import { extensionReady } from "./stage.js";
import { renderUpdate } from "./update.js";

export const IDENTITY_LINES = {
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

export function renderSide() {
  const status = page.status;
  if (!status) return;
  const app = status.app ?? {};
  show($("fixture"), status.fixture === true);
  $("current").textContent = status.current ? packName(status.current) : "No pack installed";

  const identity = status.identity ?? { state: "unknown" };
  // Playing on this computer without an account keeps the save here, as the
  // sign-in line says: it is the person's own, not an account's to come.
  const local = identity.state === "local";
  const signedIn = identity.state === "person" || identity.state === "offline";
  $("save").textContent = local || signedIn
    ? hasPosition(status.save)
      ? `Your character is where you left it ${spot(status.save.position)}.`
      : local ? "New game on this computer." : "New game for this account."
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
  show($("sign-out"), signedIn);

  const link = status.link ?? {};
  $("downloads").textContent = !status.downloads
    ? "New packs arrive here once Elvast publishes them."
    : status.account?.signed_in
      ? "Only signed, compatible packs that start are installed."
      : link.running
        ? "Connecting this computer for pack downloads…"
        : link.note || "Pack downloads use your Elvast sign-in.";
  // A new pack is tried in the player before it is kept, so it needs one.
  $("update").disabled = !(
    status.downloads &&
    identity.state === "person" &&
    page.room.phase === "idle" &&
    extensionReady(status.extension)
  );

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
  // A build that publishes no updates has nothing to check: the footer says
  // so instead of offering a button that can only fail.
  show($("app-update"), Boolean(app.updates?.configured));
  $("app-update").disabled = !app.updates?.configured;
  if (app.update) renderUpdate(app.update);
}
