// The launcher's window as the X server sees it, through xdotool, and a
// window manager for a display that has none: without one an iconify
// request does nothing, so nothing could be minimised under a bare Xvfb.

import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { stop, until } from "./launcher.mjs";

const run = promisify(execFile);

async function hasWindowManager() {
  const { stdout } = await run("/usr/bin/xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).catch(() => ({ stdout: "" }));
  return /window id #/.test(stdout);
}

// Runs `body` on a display with a window manager: the one already there, or
// openbox started for it (with a home of its own) and ended after it.
export async function withWindowManager(body) {
  if (await hasWindowManager()) return body("the display's own");
  const home = mkdtempSync(join(tmpdir(), "lkl-bench-wm-"));
  const openbox = spawn("/usr/bin/openbox", ["--sm-disable"], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache") },
    stdio: "ignore",
  });
  try {
    await until("openbox to take the display", hasWindowManager, 20000);
    return await body("openbox");
  } finally {
    await stop(openbox);
    rmSync(home, { force: true, recursive: true });
  }
}

// The id of the program's visible main window, "" when it shows none.
// Other programs' windows may come and go while xdotool walks the tree, and
// then it gives up: only an answer without complaint counts.
export async function visibleWindow(pid) {
  return until("xdotool to look at the windows", async () => {
    try {
      const { stdout } = await run("/usr/bin/xdotool", [
        "search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Larkspire$",
      ]);
      return { id: stdout.split("\n")[0] };
    } catch (failure) {
      // Exit code 1 and nothing said: no such window.
      return failure.code === 1 && !failure.stdout && !failure.stderr ? { id: "" } : null;
    }
  }).then((found) => found.id);
}

// Waits until the program's window is shown, or not, as the X server sees it.
export function windowShownBecomes(pid, shown, limit = 60000) {
  return until(
    `the window to be ${shown ? "shown" : "hidden"}`,
    async () => ((await visibleWindow(pid)) !== "") === shown,
    limit,
  );
}

export async function minimise(window) {
  await run("/usr/bin/xdotool", ["windowminimize", "--sync", window]);
}

// Brings a minimised window back as a click on its task bar entry would.
export async function restore(window) {
  await run("/usr/bin/xdotool", ["windowactivate", "--sync", window]);
}
