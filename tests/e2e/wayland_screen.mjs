// The screen of a Wayland compositor, as the Wayland checks see it: weston's
// headless backend drawing in software on a screen of a given size,
// optionally with an X server beside it (Xwayland) as a person's desktop
// runs one for X11 programs, photographed with its screenshooter; or GNOME's
// compositor drawing in a window of a virtual X display, photographed from
// that display; and the pictures read pixel by pixel.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";

import { Screen } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

// A PNG of 8-bit RGB or RGBA rows, as the screenshooter and the engine write
// it: the colour of each pixel as 0xRRGGBB.
export function readPng(bytes, name = "the picture") {
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at), type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error(`${name}: not an 8-bit RGB(A) PNG`);
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels, pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const guess = left + up - corner, pl = Math.abs(guess - left), pu = Math.abs(guess - up), pc = Math.abs(guess - corner);
      const predicted = [0, left, up, (left + up) >> 1, pl <= pu && pl <= pc ? left : pu <= pc ? up : corner][filter];
      pixels[y * stride + x] = (row[x] + predicted) & 0xff;
    }
  }
  return {
    width, height,
    at(x, y) {
      const p = (y * width + x) * channels;
      return (pixels[p] << 16) | (pixels[p + 1] << 8) | pixels[p + 2];
    },
    // The share of an area's pixels for which `test` holds.
    share(area, test) {
      let yes = 0, all = 0;
      for (let y = Math.max(0, area.y); y < Math.min(height, area.y + area.height); ++y) {
        for (let x = Math.max(0, area.x); x < Math.min(width, area.x + area.width); ++x) {
          ++all;
          if (test(this.at(x, y))) ++yes;
        }
      }
      return all === 0 ? 0 : yes / all;
    },
  };
}

// The share of a band whose pixels look the same in two pictures.
export const bandSame = (one, other, band, tolerance) => {
  let same = 0, all = 0;
  for (let y = band.y; y < band.y + band.height; ++y) {
    for (let x = band.x; x < band.x + band.width; ++x) {
      ++all;
      if (near(one.at(x, y), tolerance)(other.at(x, y))) ++same;
    }
  }
  return all === 0 ? 1 : same / all;
};
export const isBlack = (colour) => (colour >> 16) < 8 && ((colour >> 8) & 0xff) < 8 && (colour & 0xff) < 8;
export const near = (want, tolerance = 3) => (colour) =>
  [0, 8, 16].every((shift) => Math.abs(((colour >> shift) & 0xff) - ((want >> shift) & 0xff)) <= tolerance);
// "rgb(r, g, b)" as 0xRRGGBB.
export const cssColour = (text) => {
  const [r, g, b] = text.match(/\d+/g).map(Number);
  return (r << 16) | (g << 8) | b;
};

// Whether this computer has the compositor (and, when asked, its X server).
export function westonInstalled({ xwayland = false } = {}) {
  return existsSync("/usr/bin/weston") && existsSync("/usr/bin/weston-screenshooter") &&
    (!xwayland || existsSync("/usr/bin/Xwayland"));
}

// Starts the compositor for `check` with its socket in a runtime folder of
// the check's own, and points this process's environment (which the program
// inherits) at it: WAYLAND_DISPLAY, and DISPLAY at its X server with
// `xwayland`, unset without. With `inWindow` the compositor draws into a
// window on the X display DISPLAY names (its X11 backend) rather than
// headless, so that keys typed there with XTest reach its clients as a
// person's do. Gives the screen: `shoot(file)` photographs it into the file
// and gives the picture, `take(file)` only photographs it (for pictures
// taken in quick succession, read afterwards); `log()` is what the
// compositor said.
export async function startWeston(check, { width, height, xwayland = false, inWindow = false }) {
  const runtime = join(check.work, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const log = join(check.work, "weston.log");
  process.env.XDG_RUNTIME_DIR = runtime;
  process.env.WAYLAND_DISPLAY = "wayland-elvast-check";
  if (!inWindow) delete process.env.DISPLAY;
  check.helpers.start("weston", [`--backend=${inWindow ? "x11" : "headless"}-backend.so`, "--use-pixman", "--debug",
    `--width=${width}`, `--height=${height}`, `--socket=${process.env.WAYLAND_DISPLAY}`, "--idle-time=0", `--log=${log}`,
    ...(xwayland ? ["--xwayland"] : [])]);
  delete process.env.DISPLAY;
  const said = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  check.onFailure(async () => console.error(`the compositor said:\n${said().slice(-3000)}`));
  await waitFor(async () => existsSync(join(runtime, process.env.WAYLAND_DISPLAY)), "the compositor's socket", 20_000);
  if (xwayland) {
    // The X server is started for its first client; the display it will
    // answer on is named as soon as the compositor listens for it.
    const display = await waitFor(async () => said().match(/xserver listening on display (:\d+)/)?.[1],
      "the compositor's X server to listen", 20_000);
    process.env.DISPLAY = display;
  }
  return {
    log: said,
    take(file) {
      const folder = mkdtempSync(join(check.work, "shot-"));
      execFileSync("weston-screenshooter", [], { cwd: folder, stdio: "ignore" });
      const [made] = readdirSync(folder).filter((name) => name.endsWith(".png"));
      if (!made) throw new Error("the screenshooter wrote no picture");
      renameSync(join(folder, made), file);
    },
    shoot(file) {
      this.take(file);
      return readPng(readFileSync(file), file);
    },
  };
}

// Whether this computer has GNOME's compositor.
export const mutterInstalled = () => existsSync("/usr/bin/mutter");

// Starts GNOME's compositor for `check`, as a GNOME session on Wayland runs
// it, and points this process's environment at it as startWeston does. With
// no graphics device or seat it runs nested: its screen of the given size is
// a window at the corner of the X display DISPLAY names, which should be that
// size, and is photographed there with the X `probe`. Its clients get no X
// server: the program draws through Wayland alone. With `scale` its screen
// counts that many pixels each way for one of a page's. It wants a session bus.
export async function startMutter(check, { width, height, scale = 1, probe }) {
  const display = process.env.DISPLAY;
  if (!display) throw new Error("GNOME's compositor draws in a window of an X display, and DISPLAY names none");
  const runtime = join(check.work, "run");
  mkdirSync(runtime, { mode: 0o700 });
  process.env.XDG_RUNTIME_DIR = runtime;
  process.env.WAYLAND_DISPLAY = "wayland-elvast-check";
  process.env.MUTTER_DEBUG_DUMMY_MODE_SPECS = `${width}x${height}`;
  process.env.MUTTER_DEBUG_DUMMY_MONITOR_SCALES = String(scale);
  check.helpers.start("mutter", ["--nested", "--wayland", "--no-x11", `--wayland-display=${process.env.WAYLAND_DISPLAY}`]);
  delete process.env.MUTTER_DEBUG_DUMMY_MODE_SPECS;
  delete process.env.MUTTER_DEBUG_DUMMY_MONITOR_SCALES;
  delete process.env.DISPLAY;
  await waitFor(async () => existsSync(join(runtime, process.env.WAYLAND_DISPLAY)), "the compositor's socket", 20_000);
  return { log: () => "(GNOME's compositor speaks on the check's own output)", ...photographed(new Screen(probe, { display })) };
}

// An X display's screen as the X probe `screen` (a Screen) photographs it,
// with `take` and `shoot` as the compositors' screens have them.
export function photographed(screen) {
  return {
    take(file) {
      screen.shot(file);
    },
    shoot(file) {
      this.take(file);
      return readPng(readFileSync(file), file);
    },
  };
}
