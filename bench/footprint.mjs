// Footprint benchmark: the memory the launcher's whole process tree holds on
// the home view, and the processor time it spends there while nobody touches
// it. Not part of the tests.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/footprint.mjs [build folder]
//
//   RUNS=5 starts; SETTLE=10 and IDLE=60 seconds; PICTURES=8 screenshots in
//   the pack; SIGN_IN=session (a stored session, as most starts are) or form
//   (the sign-in form, as the first start); JSON=1 prints the runs as JSON.
//
// Each run gives a fresh data folder the pack's screenshots and starts the
// launcher against fake-backend "demo" through WebKitWebDriver. Once Steve
// is signed in and the home view has shown, the benchmark waits SETTLE
// seconds and adds up the proportional set size (Pss of
// /proc/<pid>/smaps_rollup) of the launcher and every process below it:
// WebKit's network and web processes and the sandbox helpers that start
// them. Then it takes the processor time (user and system, reaped children
// included) of the same tree over IDLE seconds, in which only the page's own
// timers run: the server poll, the restart tick and the live server's pulse.

import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freshHome, launcherSession, median, sleep, until, withBackend } from "./launcher.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const runs = Number(process.env.RUNS ?? 5);
const settle = Number(process.env.SETTLE ?? 10);
const idle = Number(process.env.IDLE ?? 60);
const pictureCount = Number(process.env.PICTURES ?? 8);
const signIn = process.env.SIGN_IN ?? "session";
const program = join(build, "zo-zazerede");
// Clock ticks per second of /proc/<pid>/stat: Linux reports in USER_HZ, 100.
const TICKS = 100;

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

const HOME_STATE = `
  return {
    thumbs: document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length,
    server: !document.querySelector("#server").hidden,
    live: document.querySelector("#server-state").classList.contains("live"),
  };
`;

// pid, parent pid, name and processor ticks of every process now.
function processes() {
  const list = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // The name stands in parentheses and may hold spaces or parentheses itself.
    const close = stat.lastIndexOf(")");
    const name = stat.slice(stat.indexOf("(") + 1, close);
    const fields = stat.slice(close + 2).split(" ");
    // From the state on: the parent is the 2nd field; utime, stime, cutime
    // and cstime the 12th to 15th.
    const ticks = [11, 12, 13, 14].reduce((sum, i) => sum + Number(fields[i]), 0);
    list.push({ pid: Number(entry), ppid: Number(fields[1]), name, ticks });
  }
  return list;
}

// `top` and everything below it.
function tree(top) {
  const all = processes();
  const below = new Map();
  for (const p of all) {
    if (!below.has(p.ppid)) below.set(p.ppid, []);
    below.get(p.ppid).push(p);
  }
  const found = all.filter((p) => p.pid === top);
  for (let i = 0; i < found.length; i++) found.push(...(below.get(found[i].pid) ?? []));
  return found;
}

const KINDS = ["program", "web", "network", "helpers"];

function kind(name) {
  if (name === "zo-zazerede") return "program";
  if (name.startsWith("WebKitWebProces")) return "web";
  if (name.startsWith("WebKitNetworkPr")) return "network";
  return "helpers";
}

// Pss of a process and its anonymous part, in KiB. The rest is mostly the
// shared libraries' pages, whose share falls as other programs map the same
// libraries: on a machine that runs other WebKit programs it is smaller than
// on a player's. The anonymous part is the tree's own.
function memory(pid) {
  let rollup = "";
  try {
    rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  } catch {
    return { pss: 0, anon: 0 }; // ended meanwhile
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
  return { pss: field("Pss"), anon: field("Pss_Anon") };
}

function byKind(list, value) {
  const sums = Object.fromEntries(KINDS.map((k) => [k, 0]));
  for (const p of list) sums[kind(p.name)] += value(p);
  sums.total = KINDS.reduce((sum, k) => sum + sums[k], 0);
  return sums;
}

async function oneRun(backendUrl, pictures) {
  const folder = freshHome(backendUrl);
  const screenshots = join(folder.env.LKL_DATA_DIR, "game", "instances", "main", "screenshots");
  mkdirSync(screenshots, { recursive: true });
  for (const [name, bytes] of pictures) writeFileSync(join(screenshots, name), bytes);
  let session = null;
  try {
    session = await launcherSession(program, folder.env, { script: 120000 });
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
    await sleep(settle * 1000);
    const shown = tree(launcher.pid);
    const sizes = new Map(shown.map((p) => [p.pid, memory(p.pid)]));
    const pss = byKind(shown, (p) => sizes.get(p.pid).pss / 1024);
    const anon = byKind(shown, (p) => sizes.get(p.pid).anon / 1024);
    const home = await session.run(HOME_STATE);
    const before = new Map(shown.map((p) => [p.pid, p.ticks]));
    await sleep(idle * 1000);
    const after = tree(launcher.pid);
    const gone = shown.filter((p) => !after.some((q) => q.pid === p.pid));
    const cpu = byKind(after, (p) => ((p.ticks - (before.get(p.pid) ?? 0)) * 1000) / TICKS);
    // A process that ended while idle left its whole time in its parent's
    // reaped-children share; only what it used while idle counts.
    for (const p of gone) {
      const parent = shown.find((q) => q.pid === p.ppid) ?? p;
      cpu[kind(parent.name)] -= (p.ticks * 1000) / TICKS;
      cpu.total -= (p.ticks * 1000) / TICKS;
    }
    const names = shown.map((p) => p.name);
    return { pss, anon, cpu, home, names, gone: gone.map((p) => p.name) };
  } finally {
    await session?.close();
    await folder.remove();
  }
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

const pictures = await paintPictures();
await withBackend(build, "demo", async (backendUrl) => {
  const results = [];
  for (let run = 0; run < runs; run++) {
    const result = await oneRun(backendUrl, pictures);
    results.push(result);
    const parts = KINDS.map((k) => `${k} ${result.pss[k].toFixed(1)}`).join(", ");
    console.error(
      `  run ${run + 1}: ${result.pss.total.toFixed(1)} MiB (${parts}), anonymous ` +
        `${result.anon.total.toFixed(1)} MiB; ${result.cpu.total.toFixed(0)} ms in ${idle} s idle; ` +
        JSON.stringify(result.home) +
        (result.gone.length ? `; ended while idle: ${result.gone.join(", ")}` : ""),
    );
  }
  if (process.env.JSON === "1") {
    console.log(JSON.stringify(results));
    return;
  }
  // The same rows as bench/run.sh prints for its own figures.
  const row = (name, values, unit, digits) => {
    const fixed = (v) => v.toFixed(digits).padStart(8);
    console.log(
      `  ${name.padEnd(22)} median ${fixed(median(values))} ${unit.padEnd(3)} ` +
        `min ${fixed(Math.min(...values))}   max ${fixed(Math.max(...values))}   (${values.length} runs)`,
    );
  };
  const helpers = [...new Set(results.flatMap((r) => r.names).filter((n) => kind(n) === "helpers"))];
  console.log(
    `footprint on the home view (sign-in: ${signIn}, ${pictureCount} screenshots; ` +
      `PSS ${settle} s after the view showed, processor time over ${idle} s idle):`,
  );
  for (const k of [...KINDS, "total"]) row(`pss-${k}`, results.map((r) => r.pss[k]), "MiB", 1);
  row("pss-anonymous", results.map((r) => r.anon.total), "MiB", 1);
  for (const k of [...KINDS, "total"]) row(`idle-cpu-${k}`, results.map((r) => r.cpu[k]), "ms", 0);
  const pss = median(results.map((r) => r.pss.total));
  const cpu = median(results.map((r) => r.cpu.total));
  console.log(
    `  tree ${pss.toFixed(1)} MiB PSS (goal <= 150 MiB; 276 MiB with the placeholder page), ` +
      `helpers: ${helpers.join(", ") || "none"}`,
  );
  console.log(
    `  idle ${cpu.toFixed(0)} ms of processor time in ${idle} s, ${((cpu / (idle * 1000)) * 100).toFixed(2)} % ` +
      "of one core (goal: near zero, the page's own timers only)",
  );
});
