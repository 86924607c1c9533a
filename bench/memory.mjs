// Memory benchmark: the launcher's own resident size over rounds of a fresh
// install into a new game folder and a repair, with the page calling the
// launcher at full rate beside them. Not part of the tests.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/memory.mjs [build folder] [before]
//
//   ROUNDS=10 rounds a start, RUNS=3 starts (medians); SETTLE=2 s after a
//   round before its reading. The build folder's launcher under test is
//   measured (build/default by default); given a second build folder (main's,
//   say), the two take their starts in turn (A B A B ...) so that both see
//   the same machine, and that one's figures are printed as "before-…".
//
// Each start gets a fresh data folder, a fake-backend "demo" and an
// install-world of its own, and starts the launcher under test through
// WebKitWebDriver against them, as the footprint does: signed in with a
// stored session, the pack "main", afterLaunch "hide". Once the home view shows, the page calls the launcher
// one call after another, as fast as the answers come (startup, account,
// packs, server_status, gallery, player_skin, backend_config in turn), for as
// long as the start lasts. A round sets the game folder to a new one
// (save_settings), plays (a whole install of the game, the loader and the
// pack into it; the runtime, which lives in the data folder, only in the
// first round), stops the game, plays with repair (every file checked) and
// stops that game too; SETTLE seconds later it reads the launcher's resident
// size (VmRSS of /proc/<pid>/status: the launcher's own process, not WebKit's)
// and its anonymous part (RssAnon), which is the launcher's own memory: the
// rest is the libraries' pages, which the system may take back from any
// process when memory is short. The figures: the size before the first
// round, after the first and after the last, and the growth from the first
// to the last, against the goal of 16 MiB.

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { figure, freshHome, launcherSession, median, sleep, until, withBackend, withWorld } from "./launcher.mjs";
import { tree } from "./process_tree.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const before = process.argv[3] ? resolve(process.argv[3]) : null;
const runs = Number(process.env.RUNS ?? 3);
const rounds = Number(process.env.ROUNDS ?? 10);
const settle = Number(process.env.SETTLE ?? 2);
const GOAL_MIB = 16;

// The page's calls beside the rounds, until `window.benchCalls.stop` is set;
// a refusal is counted, not thrown.
const START_CALLS = `
  const calls = { answered: 0, refused: 0, stop: false };
  window.benchCalls = calls;
  const commands = [
    ["startup", {}], ["account", {}], ["packs", {}], ["server_status", {}],
    ["gallery", {}], ["player_skin", { name: "Steve" }], ["backend_config", {}],
  ];
  (async () => {
    for (let n = 0; !calls.stop; n++) {
      const [command, args] = commands[n % commands.length];
      try {
        await window.lkl.invoke(command, args);
        calls.answered += 1;
      } catch {
        calls.refused += 1;
      }
    }
  })();
  return 1;
`;

const STOP_CALLS = `
  window.benchCalls.stop = true;
  return { answered: window.benchCalls.answered, refused: window.benchCalls.refused };
`;

const HOME_SHOWN = `
  return !document.querySelector("#main").hidden &&
    document.querySelector("#play-name").textContent === "Steve" &&
    performance.getEntriesByName("first-frame-main").length > 0;
`;

const launchIs = (state) => `return document.querySelector('#launch').dataset.state === '${state}';`;

// Calls a command from the page; its answer, or an error with its refusal.
async function invoke(session, command, args = {}) {
  const answer = await session.runAsync(
    "const [command, args, done] = arguments;" +
      "window.lkl.invoke(command, args).then((v) => done({ v }), (e) => done({ e }));",
    [command, args],
  );
  if (answer && "e" in answer) throw new Error(`${command}: ${JSON.stringify(answer.e)}`);
  return answer?.v;
}

// One play (a repair when `repair`), its game stopped once it runs and the
// page idle again. The test servers now and then drop a connection under the
// page's calls; a play that fails so ("network") is played again a second
// later, and counted in `retried`.
async function playAndStop(session, repair, retried) {
  for (;;) {
    try {
      await invoke(session, "play", { repair });
      break;
    } catch (failure) {
      if (!failure.message.includes('"code":"network"') || retried.count >= 5) throw failure;
      retried.count += 1;
      console.error(`    play again after ${failure.message}`);
      await sleep(1000);
    }
  }
  await until("the game to run", () => session.run(launchIs("running")), 120000);
  await invoke(session, "stop_game");
  await until("the game to stop", () => session.run(launchIs("idle")), 60000);
}

// The launcher's resident size and its anonymous part now, in MiB.
function resident(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)[1]) / 1024;
  return { rss: field("VmRSS"), anon: field("RssAnon") };
}

// A game of the fake java that still runs is ended by its own id: a game
// outlives the launcher by design.
function endGames(javaLog) {
  for (const [, pid] of readFileSync(javaLog, "utf8").matchAll(/^run (\d+)$/gm)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith("sleep")) process.kill(Number(pid), "SIGKILL");
    } catch {
      // ended already
    }
  }
}

// One start of `folder`'s launcher through its rounds: the readings before
// the first round and after each, and what the page's calls came to. (A
// fake-backend that served the page's calls of many starts before came to
// refuse plays' connections now and then.)
async function oneStart(folder) {
  return withBackend(folder, "demo", (backendUrl) => roundsOf(folder, backendUrl));
}

async function roundsOf(folder, backendUrl) {
  const program = join(folder, "tests/under-test/zo-zazerede");
  const home = freshHome(backendUrl, { pack: "main", afterLaunch: "hide" });
  const javaLog = join(home.home, "java.log");
  writeFileSync(javaLog, "");
  let session = null;
  try {
    return await withWorld(folder, javaLog, async (endpoints) => {
      session = await launcherSession(program, { ...home.env, LKL_TEST_ENDPOINTS: endpoints }, { script: 300000 });
      const launcher = await until("the launcher's process", async () =>
        tree(process.pid).find((p) => p.name === "zo-zazerede"),
      );
      await until(
        "the sign-in view",
        () => session.run("return performance.getEntriesByName('first-frame-auth').length > 0;"),
        120000,
      );
      await invoke(session, "login", { login: "Steve", password: "secret" });
      await session.run("location.reload(); return 1;");
      await until("the home view", () => session.run(HOME_SHOWN), 120000);
      await sleep(settle * 1000);
      const readings = [resident(launcher.pid)];
      console.error(`    before round 1: ${readings[0].rss.toFixed(1)} MiB resident`);
      await session.run(START_CALLS);
      const started = Date.now();
      const retried = { count: 0 };
      for (let round = 1; round <= rounds; round++) {
        const { settings } = await invoke(session, "startup");
        const gameDir = join(home.home, `game-${round}`);
        await invoke(session, "save_settings", { settings: { ...settings, gameDir } });
        await playAndStop(session, false, retried);
        await playAndStop(session, true, retried);
        await sleep(settle * 1000);
        readings.push(resident(launcher.pid));
        console.error(`    round ${round}: ${readings.at(-1).rss.toFixed(1)} MiB resident`);
      }
      const calls = await session.run(STOP_CALLS);
      return { readings, calls, retried: retried.count, seconds: (Date.now() - started) / 1000 };
    });
  } finally {
    await session?.close();
    endGames(javaLog);
    await home.remove();
  }
}

function printRuns(folder, list, prefix) {
  console.log(
    `the launcher's own resident size over ${rounds} rounds of a fresh install and a repair, the page calling ` +
      `beside them (${folder}; ${settle} s after each round):`,
  );
  const growth = (key) => list.map((r) => r.readings.at(-1)[key] - r.readings[1][key]);
  figure(`${prefix}rss-before`, list.map((r) => r.readings[0].rss), "MiB", { digits: 1 });
  figure(`${prefix}rss-round-1`, list.map((r) => r.readings[1].rss), "MiB", { digits: 1 });
  figure(`${prefix}rss-round-${rounds}`, list.map((r) => r.readings.at(-1).rss), "MiB", { digits: 1 });
  figure(`${prefix}rss-growth`, growth("rss"), "MiB", { digits: 1 });
  figure(`${prefix}anon-round-1`, list.map((r) => r.readings[1].anon), "MiB", { digits: 1 });
  figure(`${prefix}anon-growth`, growth("anon"), "MiB", { digits: 1 });
  figure(`${prefix}page-calls`, list.map((r) => r.calls.answered / r.seconds), "/s");
  const sum = (value) => list.reduce((total, r) => total + value(r), 0);
  console.log(
    `  round ${rounds} over round 1: ${median(growth("rss")).toFixed(1)} MiB resident (goal <= ${GOAL_MIB} MiB), ` +
      `${median(growth("anon")).toFixed(1)} MiB of it anonymous; page calls refused: ${sum((r) => r.calls.refused)}, ` +
      `plays played again: ${sum((r) => r.retried)}`,
  );
}

const folders = before ? [build, before] : [build];
const results = new Map(folders.map((f) => [f, []]));
for (let run = 0; run < runs; run++) {
  for (const folder of folders) {
    const r = await oneStart(folder);
    results.get(folder).push(r);
    const [start, first, last] = [r.readings[0], r.readings[1], r.readings.at(-1)];
    console.error(
      `  run ${run + 1} (${folder}): ${start.rss.toFixed(1)} MiB before, ${first.rss.toFixed(1)} after round 1, ` +
        `${last.rss.toFixed(1)} after round ${rounds} (anonymous ${first.anon.toFixed(1)}, ${last.anon.toFixed(1)}); ` +
        `${r.calls.answered} page calls answered, ${r.calls.refused} refused, in ${r.seconds.toFixed(0)} s` +
        (r.retried ? `; ${r.retried} plays played again` : ""),
    );
  }
}
printRuns(build, results.get(build), "");
if (before) printRuns(before, results.get(before), "before-");
