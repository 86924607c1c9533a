// Page benchmark: how soon the launcher shows its sign-in view, and how big
// the embedded page is. Not part of the tests.
//
//   node bench/page_start.mjs [build folder]     RUNS=10 by default
//
// Each run starts fake-backend "demo", a fresh data folder pointing at it and
// WebKitWebDriver, which starts the launcher with --automation; the time
// from asking for the session to the page's "first-frame-auth" mark is the
// start, and the mark's own time (from the page's navigation) its share.
// Prints them as rows of bench/run.sh; with WRITE=1 they also replace the
// page section of bench/README.md.
// COMPOSITING=off starts the launcher with WEBKIT_DISABLE_COMPOSITING_MODE=1,
// as page_home.mjs does. With TIMELINE=1 it also prints where the page's
// share went: the document's milestones, each file the page fetched (asked
// for and arrived, from the navigation) and the page's marks, as medians over
// the runs.

import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { figure, freshHome, launcherSession, median, until, withBackend } from "./launcher.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const runs = Number(process.env.RUNS ?? 10);
const program = join(build, "zo-zazerede");

const TIMELINE = `
  const nav = performance.getEntriesByType("navigation")[0];
  const rows = [];
  for (const key of ["responseStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"])
    rows.push(["document " + key, nav[key], nav[key]]);
  for (const entry of performance.getEntriesByType("resource"))
    rows.push([entry.name.replace(location.origin, ""), entry.startTime, entry.responseEnd]);
  for (const entry of [...performance.getEntriesByType("paint"), ...performance.getEntriesByType("mark")])
    rows.push([entry.name, entry.startTime, entry.startTime]);
  return rows;
`;

// The rows of every run by name, each as the median of its times.
function timelineLines(results) {
  const byName = new Map();
  for (const { timeline } of results) {
    for (const [name, asked, arrived] of timeline) {
      if (!byName.has(name)) byName.set(name, { asked: [], arrived: [] });
      byName.get(name).asked.push(asked);
      byName.get(name).arrived.push(arrived);
    }
  }
  const rows = [...byName].map(([name, times]) => [name, median(times.asked), median(times.arrived), times.asked.length]);
  rows.sort((a, b) => a[1] - b[1] || a[2] - b[2]);
  return [
    `| from the navigation, median of ${results.length} runs | asked | arrived | runs |`,
    "|---|---|---|---|",
    ...rows.map(([name, asked, arrived, count]) => `| ${name} | ${asked.toFixed(0)} ms | ${arrived.toFixed(0)} ms | ${count} |`),
  ];
}

async function oneRun(backendUrl) {
  const folder = freshHome(backendUrl);
  if (process.env.COMPOSITING === "off") folder.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  let session = null;
  try {
    session = await launcherSession(program, folder.env);
    const mark = await until("the sign-in view", () =>
      session.run(
        "const m = performance.getEntriesByName('first-frame-auth')[0];" +
          "return m ? [performance.timeOrigin, m.startTime] : null;",
      ),
    );
    const [origin, share] = mark;
    const timeline = process.env.TIMELINE === "1" ? await session.run(TIMELINE) : null;
    return { start: origin + share - session.asked, share, timeline };
  } finally {
    await session?.close();
    await folder.remove();
  }
}

// The page's files as the program embeds them: text at Brotli's best,
// woff2 fonts as they are.
function sizes() {
  const brotli = (bytes) =>
    brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
    }).length;
  let text = 0;
  let raw = 0;
  for (const name of readdirSync(join(root, "ui"))) {
    const bytes = readFileSync(join(root, "ui", name));
    raw += bytes.length;
    text += brotli(bytes);
  }
  let fonts = 0;
  let licences = 0;
  const fontDir = join(build, "page-fonts");
  for (const name of readdirSync(fontDir)) {
    const bytes = readFileSync(join(fontDir, name));
    if (name.endsWith(".woff2")) fonts += bytes.length;
    else licences += brotli(bytes);
  }
  return { raw, text, fonts, licences };
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

await withBackend(build, "demo", async (backendUrl) => {
  const results = [];
  for (let run = 0; run < runs; run++) {
    results.push(await oneRun(backendUrl));
    console.error(`run ${run + 1}: ${results.at(-1).start.toFixed(0)} ms, page ${results.at(-1).share.toFixed(0)} ms`);
  }
  const size = sizes();
  console.log("sign-in view after start (from asking the driver for a session) and the page's share (from its navigation):");
  figure("start", results.map((r) => r.start), "ms");
  figure("start-page-share", results.map((r) => r.share), "ms");
  console.log(
    `  embedded page: text files of ui/ (${kib(size.raw)} as written) at Brotli 11 ${kib(size.text)} (goal <= 64 KiB), ` +
      `with the woff2 fonts (${kib(size.fonts)}) ${kib(size.text + size.fonts)} (goal <= 128 KiB), ` +
      `the fonts' licences ${kib(size.licences)}`,
  );
  if (process.env.TIMELINE === "1") console.log(["", ...timelineLines(results)].join("\n"));
  if (process.env.WRITE === "1") {
    const lines = [
      `| figure | median of ${runs} runs | budget |`,
      "|---|---|---|",
      `| sign-in view after start | ${median(results.map((r) => r.start)).toFixed(0)} ms | ≤ 1200 ms |`,
      `| the page's share (navigation to the view's first frame) | ${median(results.map((r) => r.share)).toFixed(0)} ms | ≤ 300 ms |`,
      "",
      "| embedded page | size | budget |",
      "|---|---|---|",
      `| text files of ui/ (${kib(size.raw)} as written), Brotli 11 | ${kib(size.text)} | ≤ 64 KiB |`,
      `| with the woff2 fonts (${kib(size.fonts)}, stored as they are) | ${kib(size.text + size.fonts)} | ≤ 128 KiB |`,
      `| the fonts' licences, Brotli 11 | ${kib(size.licences)} | |`,
    ];
    const readme = join(root, "bench/README.md");
    const text = readFileSync(readme, "utf8");
    const begin = "<!-- page-start figures -->";
    const end = "<!-- /page-start figures -->";
    const at = text.indexOf(begin);
    const stopAt = text.indexOf(end);
    if (at < 0 || stopAt < 0) throw new Error("bench/README.md has no page figures section");
    writeFileSync(readme, `${text.slice(0, at + begin.length)}\n${lines.join("\n")}\n${text.slice(stopAt)}`);
  }
});
