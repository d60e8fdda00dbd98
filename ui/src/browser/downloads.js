// What became of a tab's download, told in the tab strip: a chip naming the
// saved file and its folder for a while, or naming the file that could not
// be saved until the person has read why.
import { $ } from "./dom.js";
import { tell } from "./dialogs.js";

const SHOWN_MS = 12000;
let hideTimer = 0;

function hide() {
  clearTimeout(hideTimer);
  $("download-chip").hidden = true;
}

export function showDownload(payload) {
  if (typeof payload?.name !== "string") return;
  const chip = $("download-chip");
  const failure = typeof payload.failure === "string" ? payload.failure : null;
  clearTimeout(hideTimer);
  chip.classList.toggle("failed", failure !== null);
  chip.textContent = failure !== null
    ? `${payload.name} was not saved`
    : `Saved ${payload.name} in ${payload.folder || "Downloads"}`;
  chip.title = failure ?? payload.path ?? "";
  chip.onclick = () => {
    hide();
    if (failure !== null) tell("The download was not saved", `${payload.name}: ${failure}`);
  };
  chip.hidden = false;
  if (failure === null) hideTimer = setTimeout(hide, SHOWN_MS);
}
