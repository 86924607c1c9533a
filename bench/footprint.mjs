// Footprint benchmark: the memory the launcher's whole process tree holds and
// the processor time it spends while nobody touches it, on the home view, with
// the window minimised, and with the window hidden while a game runs. Not part
// of the tests.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/footprint.mjs [build folder]
//
//   RUNS=5 starts; SETTLE=10 s before the home view's PSS; IDLE=60 s on the
//   home view, MINIMISED=30 s minimised, HIDDEN=30 s hidden while the game
//   runs (0 leaves that part out); SOAK=<minutes> one more start that stays
//   on the home view that long (off by default; RUNS=0 SOAK=30 runs it
//   alone); PICTURES=8 screenshots in
//   the pack; SIGN_IN=session (a stored session, as most starts are) or form
//   (the sign-in form, as the first start); JSON=1 prints the runs as JSON.
//
// Each start gets a fresh data folder with the pack's screenshots and
// afterLaunch "hide", and starts the launcher under test (the players'
// program with its services' bases taken from LKL_TEST_ENDPOINTS) through
// WebKitWebDriver against fake-backend "demo" and install-world. Once Steve
// is signed in and the home view has shown, the benchmark waits SETTLE
// seconds and adds up the proportional set size (Pss of
// /proc/<pid>/smaps_rollup) of the launcher and every process below it:
// WebKit's network and web processes and the sandbox helpers that start
// them. Then it takes the processor time (user and system, reaped children
// included) of the same tree over IDLE seconds, in which only the page's own
// timers run: the server poll, the restart tick and the live server's pulse.
//
// Then the window is minimised through the window manager (openbox, started
// for a display that has none), and from the moment the page sees itself
// hidden (document.visibilityState) the tree's processor time is taken over
// MINIMISED seconds and its PSS after them; the window is restored and must
// show the home view as it was, painting again. Last the page plays the
// pack: install-world's runtime and a fake java as the game, which the
// launcher starts and hides its window for; from the moment the window is
// gone the same over HIDDEN seconds, the game itself not counted. The page
// then stops the game, and the window must show the home view again.

import { readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { figure, freshHome, launcherSession, sleep, until, withBackend, withWorld } from "./launcher.mjs";
import { KINDS, footprint, kind, processorTime, tree } from "./process_tree.mjs";
import { minimise, restore, visibleWindow, windowShownBecomes, withWindowManager } from "./window.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const runs = Number(process.env.RUNS ?? 5);
const settle = Number(process.env.SETTLE ?? 10);
const idle = Number(process.env.IDLE ?? 60);
const minimised = Number(process.env.MINIMISED ?? 30);
const hidden = Number(process.env.HIDDEN ?? 30);
const soak = Number(process.env.SOAK ?? 0);
const pictureCount = Number(process.env.PICTURES ?? 8);
const signIn = process.env.SIGN_IN ?? "session";
const program = join(build, "tests/under-test/zo-zazerede");

const FILL_FORM = `
  const form = document.querySelector("#panel-login");
  form.querySelector("[name=login]").value = "Steve";
  form.querySelector("[name=password]").value = "secret";
  form.requestSubmit();
  return 1;
`;

const HOME_SHOWN = `
  return !document.querySelector("#main").hidden &&
    document.querySelector("#play-name").textContent === "Steve" &&
    performance.getEntriesByName("first-frame-main").length > 0;
`;

// What the home view shows, to tell that it comes back as it was.
const HOME_STATE = `
  return {
    main: !document.querySelector("#main").hidden,
    name: document.querySelector("#play-name").textContent,
    pack: document.querySelector("#pack-name").textContent,
    chips: document.querySelectorAll("#pack-chips .chip").length,
    hero: document.querySelector(".hero-image.shown")?.naturalWidth > 0,
    thumbs: document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length,
    server: !document.querySelector("#server").hidden,
    live: document.querySelector("#server-state").classList.contains("live"),
    launch: document.querySelector("#launch").dataset.state,
  };
`;

// Two frames of the page after now: it paints again.
const TWO_FRAMES = `
  const done = arguments[0];
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
`;

// What the page takes its visibility for once it is `wanted`, or after 10 s.
async function pageSees(session, wanted) {
  let seen = null;
  await until(`the page to be ${wanted}`, async () => {
    seen = await session.run("return document.visibilityState;");
    return seen === wanted;
  }, 10000).catch(() => {});
  return seen;
}

// Whether the page shows `before` again, visible and painting; what it shows.
async function comesBack(session, before) {
  const visibility = await pageSees(session, "visible");
  const painted = await Promise.race([session.runAsync(TWO_FRAMES), sleep(10000).then(() => false)]);
  const now = await session.run(HOME_STATE);
  const same = JSON.stringify(now) === JSON.stringify(before);
  const seen = [visibility, painted ? "painting" : "no frame in 10 s", same ? "home as before" : JSON.stringify(now)];
  return { seen: seen.join(", "), held: visibility === "visible" && painted && same };
}

// The pid of the game the fake java plays, once its run is in the log.
async function gamePid(javaLog) {
  return until(
    "the game to start",
    async () => {
      const text = readFileSync(javaLog, "utf8");
      if (!text.endsWith("end\n")) return null; // a record is whole with its last line
      const games = text
        .split(/^run /m)
        .slice(1)
        .map((record) => ({
          pid: Number(record.split("\n")[0]),
          args: record.split("\n").filter((l) => l.startsWith("arg ")).map((l) => l.slice(4)),
        }))
        .filter(({ args }) => !(args.length === 1 && args[0] === "-version") && args[0] !== "-jar");
      return games.at(-1)?.pid;
    },
    120000,
  );
}

// A game that still runs is ended by its own id: it outlives the launcher by design.
function endGame(pid) {
  try {
    if (readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith("sleep")) process.kill(pid, "SIGKILL");
  } catch {
    // ended already
  }
}

// A start with its data folder, signed in, on the home view; `body` gets the
// session, the launcher's pid, the fake java's log and `started`, to be told
// the game's pid so that the game ends with the start.
async function onHome(backendUrl, pictures, body) {
  const folder = freshHome(backendUrl, { pack: "main", afterLaunch: "hide" });
  const screenshots = join(folder.env.LKL_DATA_DIR, "game", "instances", "main", "screenshots");
  mkdirSync(screenshots, { recursive: true });
  for (const [name, bytes] of pictures) writeFileSync(join(screenshots, name), bytes);
  const javaLog = join(folder.home, "java.log");
  writeFileSync(javaLog, "");
  let session = null;
  let game = null;
  try {
    return await withWorld(build, javaLog, async (endpoints) => {
      const env = { ...folder.env, LKL_TEST_ENDPOINTS: endpoints };
      session = await launcherSession(program, env, { script: 120000 });
      const launcher = await until("the launcher's process", async () =>
        tree(process.pid).find((p) => p.name === "zo-zazerede"),
      );
      await until(
        "the sign-in view",
        () => session.run("return performance.getEntriesByName('first-frame-auth').length > 0;"),
        120000,
      );
      if (signIn === "form") {
        await session.run(FILL_FORM);
      } else {
        await session.runAsync(
          "const done = arguments[0];" +
            "window.lkl.invoke('login', { login: 'Steve', password: 'secret' }).then(() => done(1), done);",
        );
        await session.run("location.reload(); return 1;");
      }
      await until("the home view", () => session.run(HOME_SHOWN), 120000);
      return await body({ session, launcher: launcher.pid, javaLog, started: (pid) => (game = pid) });
    });
  } finally {
    await session?.close();
    if (game) endGame(game);
    await folder.remove();
  }
}

async function oneRun(backendUrl, pictures) {
  return onHome(backendUrl, pictures, async ({ session, launcher, javaLog, started }) => {
    const result = {};
    await sleep(settle * 1000);
    const home = await session.run(HOME_STATE);
    Object.assign(result, { home, ...footprint(launcher) });
    const quiet = await processorTime(launcher, idle);
    Object.assign(result, { cpu: quiet.cpu, gone: quiet.gone });

    if (minimised > 0) {
      const window = await visibleWindow(launcher);
      if (!window) throw new Error("the launcher shows no window");
      const before = await session.run(HOME_STATE);
      await minimise(window);
      const visibility = await pageSees(session, "hidden");
      result.minimisedSeen = { seen: visibility, held: visibility === "hidden" };
      result.minimisedCpu = (await processorTime(launcher, minimised)).cpu;
      result.minimisedPss = footprint(launcher).pss;
      await restore(window);
      result.restored = await comesBack(session, before);
    }

    if (hidden > 0) {
      const before = await session.run(HOME_STATE);
      await session.run("document.querySelector('#play').click(); return 1;");
      const game = started(await gamePid(javaLog));
      const launch = (state) => `return document.querySelector('#launch').dataset.state === '${state}';`;
      await until("the game to run", () => session.run(launch("running")), 120000);
      await windowShownBecomes(launcher, false);
      const visibility = await pageSees(session, "hidden");
      result.hiddenSeen = { seen: `${visibility}, no window on the screen`, held: visibility === "hidden" };
      result.hiddenCpu = (await processorTime(launcher, hidden, [game])).cpu;
      const held = footprint(launcher, [game]);
      Object.assign(result, { hiddenPss: held.pss, hiddenAnon: held.anon, hiddenNames: held.names });
      await session.runAsync(
        "const done = arguments[0]; window.lkl.invoke('stop_game').then(() => done(1), done);",
      );
      await windowShownBecomes(launcher, true);
      await until("the game to stop", () => session.run(launch("idle")), 30000);
      const back = await comesBack(session, before);
      result.shownAgain = { seen: `window on the screen, ${back.seen}`, held: back.held };
    }
    return result;
  });
}

// One start that stays on the home view for `minutes`: the tree's PSS after
// one minute and at the end.
async function soakRun(backendUrl, pictures, minutes) {
  return onHome(backendUrl, pictures, async ({ launcher }) => {
    const readings = [];
    for (let minute = 1; minute <= minutes; minute++) {
      await sleep(60000);
      readings.push(footprint(launcher).pss.total);
      console.error(`  soak: ${readings.at(-1).toFixed(1)} MiB after ${minute} min`);
    }
    return readings;
  });
}

// The pack's screenshots, painted by Chromium as the page tests paint theirs.
async function paintPictures() {
  const { startBrowser } = await import(join(root, "tests/page/harness.mjs"));
  const { paintLandscape } = await import(join(root, "tests/page/pictures.mjs"));
  const browser = await startBrowser();
  try {
    const pictures = [];
    for (let n = 0; n < pictureCount; n++) {
      const picture = await paintLandscape(browser, { width: 1920, height: 1080, hue: n * 45, grain: true });
      pictures.push([`2026-10-0${n + 1}_12.00.00.png`, picture.bytes]);
    }
    return pictures;
  } finally {
    await browser.close();
  }
}

function printRuns(results, manager) {
  // Processor times come with the while they were taken over.
  const rows = (prefix, sums, over) => {
    for (const k of [...KINDS, "total"]) {
      const values = sums.map((s) => s[k]);
      if (over) figure(`${prefix}-${k}`, values, "ms", { over });
      else figure(`${prefix}-${k}`, values, "MiB", { digits: 1 });
    }
  };
  const helpers = (names) => [...new Set(names.filter((n) => kind(n) === "helpers"))].join(", ") || "none";
  console.log(
    `footprint on the home view (sign-in: ${signIn}, ${pictureCount} screenshots; ` +
      `PSS ${settle} s after the view showed, processor time over ${idle} s idle; helpers: ${helpers(results.flatMap((r) => r.names))}):`,
  );
  rows("pss", results.map((r) => r.pss));
  figure("pss-anonymous", results.map((r) => r.anon.total), "MiB", { digits: 1 });
  rows("idle-cpu", results.map((r) => r.cpu), idle);
  if (minimised > 0) {
    console.log(`minimised (window manager: ${manager}; processor time over ${minimised} s from when the page saw it, PSS after):`);
    figure("minimised-visibility", results.map((r) => r.minimisedSeen), "check");
    rows("minimised-cpu", results.map((r) => r.minimisedCpu), minimised);
    figure("minimised-pss-total", results.map((r) => r.minimisedPss.total), "MiB", { digits: 1 });
    figure("restored", results.map((r) => r.restored), "check");
  }
  if (hidden > 0) {
    console.log(
      `hidden while the game runs (afterLaunch "hide"; processor time over ${hidden} s, PSS after; the game ` +
        `not counted; helpers: ${helpers(results.flatMap((r) => r.hiddenNames))}):`,
    );
    figure("hidden-visibility", results.map((r) => r.hiddenSeen), "check");
    rows("hidden-cpu", results.map((r) => r.hiddenCpu), hidden);
    rows("hidden-pss", results.map((r) => r.hiddenPss));
    figure("hidden-pss-anonymous", results.map((r) => r.hiddenAnon.total), "MiB", { digits: 1 });
    figure("shown-after-game", results.map((r) => r.shownAgain), "check");
  }
}

const pictures = await paintPictures();
await withWindowManager((manager) =>
  withBackend(build, "demo", async (backendUrl) => {
    const results = [];
    for (let run = 0; run < runs; run++) {
      const r = await oneRun(backendUrl, pictures);
      results.push(r);
      const parts = KINDS.map((k) => `${k} ${r.pss[k].toFixed(1)}`).join(", ");
      console.error(
        `  run ${run + 1}: ${r.pss.total.toFixed(1)} MiB (${parts}), anonymous ${r.anon.total.toFixed(1)} MiB; ` +
          `${r.cpu.total.toFixed(0)} ms in ${idle} s idle` +
          (r.minimisedCpu ? `; minimised ${r.minimisedCpu.total.toFixed(0)} ms, ${r.minimisedSeen.seen}, restored ${r.restored.seen}` : "") +
          (r.hiddenCpu ? `; hidden ${r.hiddenCpu.total.toFixed(0)} ms, ${r.hiddenPss.total.toFixed(1)} MiB, shown ${r.shownAgain.seen}` : "") +
          `; ${JSON.stringify(r.home)}` +
          (r.gone.length ? `; ended while idle: ${r.gone.join(", ")}` : ""),
      );
    }
    const soaked = soak > 0 ? await soakRun(backendUrl, pictures, soak) : null;
    if (process.env.JSON === "1") {
      console.log(JSON.stringify({ runs: results, soak: soaked }));
      return;
    }
    if (results.length > 0) printRuns(results, manager);
    if (soaked) {
      console.log(`soak (one start, ${soak} min idle on the home view):`);
      figure("soak-pss-1min", [soaked[0]], "MiB", { digits: 1 });
      figure("soak-pss-end", [soaked.at(-1)], "MiB", { digits: 1 });
      figure("soak-growth", [((soaked.at(-1) - soaked[0]) / soaked[0]) * 100], "%", { digits: 1 });
    }
  }),
);
