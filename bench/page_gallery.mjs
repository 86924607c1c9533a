// Gallery benchmark: eight full-HD screenshots read by the home page, one
// after the other, while every stretch that held the page's thread for
// 50 ms or more is recorded. Not part of the tests.
//
//   node bench/page_gallery.mjs [build folder]                  RUNS=5 by default
//   WINDOW=1 xvfb-run -a node bench/page_gallery.mjs [build folder]
//
// The pictures are 1920 × 1080 PNG files with a screenshot's fine grain.
// By default each run is a fresh page in Debian's Chromium with the test
// suite's stand-in shell, whose gallery lists all eight; its long tasks come
// from the browser. WINDOW=1 reads them in the real launcher against
// fake-backend "demo" (the pictures in the screenshots folder of the pack
// "main"); WebKit reports no long tasks, so a loop of messages to itself
// measures how long the page's thread was held at a time. A run counts from
// the gallery's answer to the eighth thumbnail filled.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freshHome, launcherSession, median, until, withBackend } from "./launcher.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
process.env.LKL_PAGE_FONTS ??= join(build, "page-fonts");
const runs = Number(process.env.RUNS ?? 5);
const inWindow = process.env.WINDOW === "1";

const { STEVE, openPage, signedIn, startBrowser, startPageServer } = await import(
  join(root, "tests/page/harness.mjs")
);
const { paintLandscape } = await import(join(root, "tests/page/pictures.mjs"));

// Installed before the page's scripts: long tasks from the very start.
function watchTasks() {
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
}

async function chromiumRun(browser, server, ids) {
  const view = await openPage(browser, server, {
    answers: signedIn(STEVE, { gallery: { value: ids } }),
    init: watchTasks,
    wait: false,
  });
  const { page } = view;
  await page.waitForSelector("#thumbs .thumb", { state: "attached", timeout: 60000 });
  const reading = await page.evaluate(() => performance.now());
  await page.waitForFunction(
    () => document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 8,
    null,
    { timeout: 120000 },
  );
  const result = await page.evaluate(async (from) => {
    const took = performance.now() - from;
    // Long tasks are reported a little after they end.
    await new Promise((done) => setTimeout(done, 200));
    return { took, tasks: window.longTasks.filter(([at]) => at >= from).map(([, duration]) => duration) };
  }, reading);
  await view.close();
  return result;
}

const WATCH_WINDOW = `
  const done = arguments[arguments.length - 1];
  const held = [];
  let last = performance.now();
  let from = null;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (from !== null && now - last >= 50) held.push(now - last);
    last = now;
    if (from === null && document.querySelector("#thumbs .thumb")) from = now;
    if (document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 8) {
      return done({ took: now - from, tasks: held });
    }
    channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
`;

async function windowRun(backendUrl, pictures) {
  const folder = freshHome(backendUrl);
  const screenshots = join(folder.env.LKL_DATA_DIR, "game", "instances", "main", "screenshots");
  mkdirSync(screenshots, { recursive: true });
  for (const [id, picture] of pictures) writeFileSync(join(screenshots, id.split("/")[1]), picture.bytes);
  let session = null;
  try {
    session = await launcherSession(join(build, "zo-zazerede"), folder.env, { script: 120000 });
    await until("the sign-in view", () =>
      session.run("return performance.getEntriesByName('first-frame-auth').length > 0;"),
    );
    await session.runAsync(
      "const done = arguments[0];" +
        "window.lkl.invoke('login', { login: 'Steve', password: 'secret' }).then(() => done(1), done);",
    );
    await session.run("location.reload(); return 1;");
    await until("the signed-in page", () => session.run("return !document.querySelector('#main').hidden;"));
    return await session.runAsync(WATCH_WINDOW);
  } finally {
    await session?.close();
    await folder.remove();
  }
}

const browser = await startBrowser();
const pictures = new Map();
for (let n = 0; n < 8; n++) {
  const id = `screenshots/2026-10-0${n + 1}_12.00.00.png`;
  pictures.set(id, await paintLandscape(browser, { width: 1920, height: 1080, hue: n * 45, grain: true }));
}
const results = [];
const report = (result) =>
  console.error(
    `run ${results.length}: ${result.took.toFixed(0)} ms for eight, held ${result.tasks.map((t) => t.toFixed(0)).join(", ") || "never"} ms`,
  );
if (inWindow) {
  await browser.close();
  await withBackend(build, "demo", async (backendUrl) => {
    for (let run = 0; run < runs; run++) {
      results.push(await windowRun(backendUrl, pictures));
      report(results.at(-1));
    }
  });
} else {
  const server = await startPageServer(pictures);
  try {
    for (let run = 0; run < runs; run++) {
      results.push(await chromiumRun(browser, server, [...pictures.keys()]));
      report(results.at(-1));
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

const tasks = results.flatMap((r) => r.tasks);
console.log(
  [
    `| figure (${runs} runs, ${inWindow ? "the real window" : "Chromium"}) | value | budget |`,
    "|---|---|---|",
    `| eight 1920 × 1080 screenshots read, gallery's answer to the eighth thumbnail, median | ${median(results.map((r) => r.took)).toFixed(0)} ms | |`,
    `| the page's thread held 50 ms or more at a time | ${tasks.length} times (${tasks.filter((t) => t > 100).length} over 100 ms), median ${tasks.length ? median(tasks).toFixed(0) : 0} ms, longest ${tasks.length ? Math.max(...tasks).toFixed(0) + " ms" : "none"} | none over 100 ms |`,
  ].join("\n"),
);
