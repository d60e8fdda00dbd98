// The games player's window on Wayland, seen on the screen: under weston's
// headless compositor with its X server beside it (Xwayland), as a person's
// desktop runs one, Play on the Games page starts the stand-in player, which
// draws on that X server; its window is found there by its process, sized to
// the stage, and shown only while the stage is: a new tab hides it, the Games
// tab shows it again, and a maximised window's larger stage resizes it. The
// compositor alone places windows there, and the stage says so. Leave asks the
// player's window to close and the play ends saved. Each step is photographed
// with the compositor's screenshooter; the player's window is read on the X
// server by the X probe. The headless compositor has no pointer or keyboard:
// the buttons are pressed through the pages.
// With --without-xwayland the compositor runs no X server: the room cannot
// see the player's window at all, says so on the stage, and a leave still
// ends the play saved.
// Usage: node desktop_wayland_room_check.mjs <elvast> <games service> <games player> <x probe> <screenshot folder>
//        [--without-xwayland]
import assert from "node:assert/strict";
import { join } from "node:path";

import { Screen, desktopCheck } from "./desktop_check.mjs";
import { near, startWeston, westonInstalled } from "./wayland_screen.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, service, player, probe, shots, mode] = process.argv.slice(2);
const xwayland = mode !== "--without-xwayland";
const SCREEN = { width: 1920, height: 1200 };
// The stand-in player's room colour.
const ROOM = 0x2e8b57;
const NOTE = xwayland ? "On Wayland the room opens in a window of its own, sized to the stage, where your desktop places it."
  : "On Wayland without Xwayland, Elvast cannot find the room's window: your desktop places it, and it stays shown until you leave the room.";

// Where a picture shows the room's colour: the box round those pixels and
// the share of the box they fill.
function roomOnScreen(picture) {
  const isRoom = near(ROOM, 8);
  let left = picture.width, top = picture.height, right = -1, bottom = -1, count = 0;
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) {
      if (!isRoom(picture.at(x, y))) continue;
      ++count;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (count === 0) return null;
  const box = { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
  return { ...box, filled: count / (box.width * box.height) };
}

// The games service writes the fixture the program plays under.
await desktopCheck("desktop-wayland-room", { writeFixture: false }, async (check) => {
  if (!westonInstalled({ xwayland })) return "skipped: weston or Xwayland is not installed";
  const weston = await startWeston(check, { ...SCREEN, xwayland });
  const screen = new Screen(probe);
  const shoot = (name) => weston.shoot(join(shots, `desktop-wayland-room-${name}.png`));

  const { run, stageStatus } = await check.startOnGames(elvast, service, player);
  // The stage's size in the screen's pixels, as the page reports it to the room.
  const stageSize = () => run(`const r = document.getElementById("stage").getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    return { width: Math.round(r.width * ratio), height: Math.round(r.height * ratio) }`);
  const sameSize = (a, b) => Math.abs(a.width - b.width) <= 1 && Math.abs(a.height - b.height) <= 1;
  // The room's box on the screen is the stage's size but where the screen's
  // edge (or the compositor's panel along its top) cuts it: the compositor
  // may place a window partly off the screen.
  const PANEL = 40;
  const side = (at, length, want, end, start = 0) =>
    at <= start || at + length >= end ? length <= want + 1 : Math.abs(length - want) <= 1;
  const drawnAtSize = (box, stage) =>
    side(box.x, box.width, stage.width, SCREEN.width) && side(box.y, box.height, stage.height, SCREEN.height, PANEL);

  await waitFor(() => run(`const play = document.getElementById("play"); return !!play && !play.disabled && !play.hidden`),
    "Play to be offered", 90_000);
  await run(`document.getElementById("play").click()`);
  await waitFor(async () => (await stageStatus()) === `The room is open. ${NOTE}`, "the room to open, saying where it stands",
    60_000).catch(async (error) => {
    throw new Error(`${error.message}: the stage says "${await stageStatus()}"`);
  });

  // Leave asks the player to close; it saves and ends.
  const leave = async () => {
    await run(`document.getElementById("leave").click()`);
    await waitFor(async () => (await stageStatus()).startsWith("Saved."), "the play to end saved", 30_000);
  };
  if (!xwayland) {
    await leave();
    return "without Xwayland the room says it cannot see the player's window, and a leave ends the play saved";
  }

  // The player's window on the X server, shown at the stage's size, and on
  // the screen as a box of the room's colour of that size.
  const room = () => screen.room();
  const roomShownAtStage = async (what, name) => {
    let stage, seen, drawn;
    await waitFor(async () => {
      stage = await stageSize();
      seen = room();
      if (!seen?.shown || !sameSize(seen, stage)) return false;
      drawn = roomOnScreen(shoot(name));
      return drawn && drawnAtSize(drawn, stage) && drawn.width * drawn.height > (stage.width * stage.height) / 4 &&
        drawn.filled > 0.95;
    }, what, 30_000).catch((error) => {
      throw new Error(`${error.message}: the player's window ${JSON.stringify(seen)}, on the screen ${JSON.stringify(drawn)}, ` +
        `the stage ${JSON.stringify(stage)}`);
    });
    return stage;
  };
  const first = await roomShownAtStage("the player's window shown at the stage's size", "open");
  assert.equal(room().pid !== null, true, "the player's window names its process");

  // Another tab hides the stage, and the player's window with it.
  await run(`document.getElementById("chrome-new").click()`);
  let hidden;
  await waitFor(async () => {
    if (room()?.shown) return false;
    hidden = shoot("hidden");
    return roomOnScreen(hidden) === null;
  }, "the player's window hidden behind a new tab", 30_000).catch((error) => {
    throw new Error(`${error.message}: the player's window ${JSON.stringify(room())}`);
  });

  // The Games tab shows it again.
  await run(`const games = [...document.querySelectorAll("#chrome-tabs .tab")]
      .find((tab) => tab.querySelector(".tab-title")?.textContent === "Games");
    games.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    games.click()`);
  await roomShownAtStage("the player's window shown again on the Games tab", "shown-again");

  // Maximised, the window's stage grows and the player's window with it.
  await run(`document.getElementById("chrome-maximize").click()`);
  await waitFor(async () => {
    const stage = await stageSize();
    return stage.width > first.width + 100 && stage.height > first.height + 100;
  }, "the stage grown in the maximised window", 30_000);
  const grown = await roomShownAtStage("the player's window at the maximised stage's size", "maximised");

  // Leave asks the player's window to close.
  await leave();
  await waitFor(async () => room() === undefined, "the player's window gone", 30_000);
  return `the player's window followed the stage at ${first.width}×${first.height} and ${grown.width}×${grown.height}, ` +
    "hidden and shown with it, placed by the compositor";
});
