// The stage's buttons take each other's place as the room moves on: Play
// gives way to Leave once the room opens, and Leave to "Play again" once it
// is saved. A person who pressed one with the keyboard would be left on
// nothing, and have to start again from the top of the window, so the
// keyboard goes on to the button that took its place.
import { $ } from "./bridge.js";

// In the order the keyboard goes to them when the one it was on went away.
const STAGE_BUTTONS = ["leave", "play", "sign-in", "stage-previous", "extension-install"];

/** The stage button the keyboard was last on, while nothing else took it since. */
let held = null;

// Drawn, too: with another tab in front the Games panel is hidden, and the
// keyboard stays with what that tab shows.
const usable = (button) => !button.hidden && !button.disabled && button.getClientRects().length > 0;

export function followStageFocus() {
  for (const id of STAGE_BUTTONS) {
    const button = $(id);
    button.addEventListener("focusin", () => { held = button; });
    // A move to another control is the person's; a focus that fell to
    // nothing is one the stage took away by hiding or disabling the button.
    button.addEventListener("focusout", (event) => { if (event.relatedTarget) held = null; });
  }
}

/** After the stage is drawn: the keyboard that stood on a button gone from it goes to the one shown in its place. */
export function keepStageFocus() {
  if (!held) return;
  const active = document.activeElement;
  if (active && active !== document.body && active !== held) {
    held = null;
    return;
  }
  if (usable(held)) {
    if (active !== held) held.focus();
    return;
  }
  const next = STAGE_BUTTONS.map((id) => $(id)).find(usable);
  // While the room prepares nothing may be pressed: the next drawing has it.
  if (next) next.focus();
}
