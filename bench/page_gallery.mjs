// Gallery benchmark, in Debian's Chromium: eight full-HD screenshots read by
// the home page, one after the other, while every long task (50 ms or more)
// of the page is recorded. Not part of the tests.
//
//   node bench/page_gallery.mjs [build folder]      RUNS=5 by default
//
// The pictures are 1920 × 1080 PNG files with a screenshot's fine grain,
// served as the picture scheme serves them; each run is a fresh page whose
// gallery lists all eight. A run ends when the eighth thumbnail is filled;
// long tasks count from the first picture's request on.

import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
process.env.LKL_PAGE_FONTS ??= join(build, "page-fonts");
const runs = Number(process.env.RUNS ?? 5);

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

const browser = await startBrowser();
const pictures = new Map();
const ids = [];
for (let n = 0; n < 8; n++) {
  const id = `screenshots/2026-10-0${n + 1}_12.00.00.png`;
  pictures.set(id, await paintLandscape(browser, { width: 1920, height: 1080, hue: n * 45, grain: true }));
  ids.push(id);
}
const server = await startPageServer(pictures);
const results = [];
try {
  for (let run = 0; run < runs; run++) {
    const view = await openPage(browser, server, {
      answers: signedIn(STEVE, { gallery: { value: ids } }),
      init: watchTasks,
      wait: false,
    });
    const { page } = view;
    const started = await page.evaluate(() => performance.now());
    await page.waitForFunction(
      () => document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 8,
      null,
      { timeout: 120000 },
    );
    const result = await page.evaluate(async (from) => {
      // Long tasks are reported a little after they end.
      await new Promise((done) => setTimeout(done, 200));
      const first = performance.getEntriesByType("resource").find((e) => e.name.includes("/lkl/"));
      const reading = first?.startTime ?? from;
      return {
        took: performance.now() - reading,
        // The page's start is not the gallery's.
        tasks: window.longTasks.filter(([at]) => at >= reading).map(([, duration]) => duration),
      };
    }, started);
    results.push(result);
    console.error(
      `run ${run + 1}: ${result.took.toFixed(0)} ms for eight, long tasks ${result.tasks.map((t) => t.toFixed(0)).join(", ") || "none"}`,
    );
    await view.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const tasks = results.flatMap((r) => r.tasks);
console.log(
  [
    `| figure (${runs} runs) | value | budget |`,
    "|---|---|---|",
    `| eight 1920 × 1080 screenshots read, first request to last thumbnail, median | ${median(results.map((r) => r.took)).toFixed(0)} ms | |`,
    `| long tasks (50 ms or more) from the first picture's request on | ${tasks.length} in all (${tasks.filter((t) => t > 100).length} over 100 ms), median ${tasks.length ? median(tasks).toFixed(0) : 0} ms, longest ${tasks.length ? Math.max(...tasks).toFixed(0) + " ms" : "none"} | none over 100 ms |`,
  ].join("\n"),
);
