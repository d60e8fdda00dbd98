// The stage: the room's phase and the Play, Leave and sign-in buttons over it,
// and the optional Games extension's install box.
import { $ } from "./bridge.js";
import { PREPARING, page } from "./state.js";
import { hasPosition, packName, setLine, show, size, spot } from "./text.js";
import { keepStageFocus } from "./stage_focus.js";

// Without an extension to install the player is kept beside the program,
// and a build that has none there cannot play at all.
export function extensionReady(extension) {
  if (!extension) return true;
  return extension.available ? extension.installed : extension.ready !== false;
}

// A build with neither an extension to install nor a player beside the
// program never has a room, so nothing on the page speaks of controlling one.
export function buildHasPlayer(extension) {
  return !extension || extension.available || extension.ready !== false;
}

export function stageLine(status, room, ready) {
  const phase = room.phase;
  const last = room.last;
  // Where the desktop keeps the room's window off the stage, the room says
  // what holds instead while it is open.
  const open = (line) => (room.note ? `${line} ${room.note}` : line);
  if (phase === "confirming" || phase === "checking") return ["Opening the room…"];
  if (phase === "starting") return [open("Starting the room…")];
  if (phase === "playing") return [open("The room is open."), "good"];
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

export function renderStage() {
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
  show($("stage-hint"), buildHasPlayer(status?.extension));
  $("leave").disabled = phase === "leaving";

  const [text, tone] = stageLine(status, room, ready);
  setLine($("stage-status"), text, tone);
  renderExtension(status?.extension);
  keepStageFocus();
}

export function renderExtension(extension) {
  const box = $("extension");
  const install = $("extension-install");
  renderRemoval(extension);
  if (!extension || !extension.available) {
    const missing = extension?.ready === false && typeof extension.reason === "string";
    show(box, missing);
    show(install, false);
    show($("extension-progress"), false);
    $("extension-note").textContent = missing ? extension.reason : "";
    setLine($("extension-status"), "");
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
}

// The line that takes Games out again names what goes, whether or not this
// build can install the player.
function renderRemoval(extension) {
  const removal = extension?.installed
    ? ["Remove it from this computer", `(your saves stay; ${size(extension.bytes)} freed).`]
    : ["Remove it from the launcher", "(nothing is installed)."];
  $("games-optional-text").textContent = removal[0];
  $("games-optional-note").textContent = removal[1];
}
