// The games player's window on the desktop, seen on the screen: on a display
// with a window manager, Play on the Games page starts the stand-in player,
// whose own window is found by its process, made to belong to the main
// window and placed over the stage; when the window manager moves the main
// window, the player's window follows; Leave asks it to close and the play
// ends saved. Each step is photographed from the X root.
// Usage (on a display): node desktop_room_check.mjs <elvast> <games service> <games player> <x probe> <screenshot folder>
import assert from "node:assert/strict";
import { join } from "node:path";

import { desktopCheck } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, service, player, probe, shots] = process.argv.slice(2);
// The stand-in player's room colour.
const ROOM = "2e8b57";

// Software drawing, so that reading the screen shows what the pages drew.
process.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";

// The games service writes the fixture the program plays under.
await desktopCheck("desktop-room", { probe, writeFixture: false }, async (check) => {
  const { screen } = check;
  const shot = (name, area) => screen.shot(join(shots, `desktop-room-${name}.png`), area, ROOM);

  const { session, shell, run, stageStatus } = await check.startOnGames(elvast, service, player);

  await waitFor(() => run(`const play = document.getElementById("play"); return !!play && !play.disabled && !play.hidden`),
    "Play to be offered", 90_000);
  await session.click(shell, "#play", "Play");
  await waitFor(async () => (await stageStatus()) === "The room is open.", "the room to open", 60_000);

  const room = () => screen.room();
  const expected = () => screen.stage(run);
  const over = (a, b) => Math.abs(a.x - b.x) <= 1 && Math.abs(a.y - b.y) <= 1 && Math.abs(a.width - b.width) <= 1 &&
    Math.abs(a.height - b.height) <= 1;

  let target;
  await waitFor(async () => {
    const seen = room();
    target = await expected();
    return seen?.shown && over(seen, target);
  }, "the player's window over the stage", 30_000).catch((error) => {
    throw new Error(`${error.message}: the windows ${JSON.stringify(screen.windows())}, the stage ${JSON.stringify(target)}`);
  });
  assert.equal(room().owner, screen.main().id, "the player's window belongs to the main window");
  assert.ok(shot("over-stage", target) > 0.95, "the room's colour fills the stage on the screen");

  // The window manager moves the main window, as a drag of its frame would.
  const before = screen.main();
  screen.run("move", before.id, before.x + 70, before.y + 45);
  await waitFor(async () => screen.main().x === before.x + 70, "the main window to move", 20_000);
  await waitFor(async () => {
    target = await expected();
    return over(room(), target);
  }, "the player's window to follow the main window", 30_000).catch((error) => {
    throw new Error(`${error.message}: the room ${JSON.stringify(room())}, the stage ${JSON.stringify(target)}`);
  });
  assert.ok(shot("moved", target) > 0.95, "the room's colour fills the moved stage on the screen");

  // Leave asks the player's window to close; the player saves and ends.
  await session.click(shell, "#leave", "Leave");
  await waitFor(async () => (await stageStatus()).startsWith("Saved."), "the play to end saved", 30_000);
  assert.equal(room(), undefined, "the player's window is gone");
});
