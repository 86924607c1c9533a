// Pack menu benchmark, in Debian's Chromium: fifty packs with icons; the
// menu built, opened and scrolled while long tasks, layout shifts and the
// clicks' timing are recorded. Not part of the tests.
//
//   node bench/page_menu.mjs [build folder]      ROUNDS=10 by default
//
// The page runs with the test suite's stand-in shell in a 1920 × 1080
// window. Each round rebuilds the menu (as every pack list does), opens it
// with a click, scrolls it from top to bottom with the wheel and closes it.

import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { median } from "./launcher.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
process.env.LKL_PAGE_FONTS ??= join(build, "page-fonts");
const rounds = Number(process.env.ROUNDS ?? 10);

const { LARGE, STEVE, openPage, signedIn, startBrowser, startPageServer } = await import(
  join(root, "tests/page/harness.mjs")
);
const { paintLandscape } = await import(join(root, "tests/page/pictures.mjs"));

// Installed before the page's scripts.
function watch() {
  window.seen = { tasks: [], shifts: [], events: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.seen.tasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      const outside = entry.sources
        .map((source) => source.node)
        .filter((node) => !(node instanceof Element && node.closest("#pack-menu")));
      window.seen.shifts.push({
        at: entry.startTime,
        value: entry.value,
        outside: outside.map((node) => (node instanceof Element ? node.id || node.className : String(node))),
      });
    }
  }).observe({ type: "layout-shift", buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === "click") window.seen.events.push([entry.duration, entry.processingEnd - entry.processingStart]);
    }
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
}

const browser = await startBrowser();
const server = await startPageServer();
const packs = [];
for (let n = 0; n < 50; n++) {
  const { bytes } = await paintLandscape(browser, { width: 64, height: 64, hue: n * 7 });
  packs.push({
    id: `pack-${n}`,
    name: n % 9 === 4 ? `Сборка ${n + 1} с длинным названием, которое не помещается в меню` : `Сборка ${n + 1}`,
    description: `Описание сборки ${n + 1}`,
    game: { minecraft: "1.21.1", neoforge: `21.1.${70 + n}`, java: 21 },
    version: "1",
    mods: n * 3,
    size: 0,
    icon: `data:image/png;base64,${bytes.toString("base64")}`,
    installed: true,
    dir: `~/.local/share/zo-zazerede/game/instances/pack-${n}`,
  });
}

let result;
try {
  const view = await openPage(browser, server, {
    viewport: LARGE,
    answers: signedIn(STEVE, { packs: { value: { packs, selected: "pack-0" } }, gallery: { value: [] } }),
    init: watch,
  });
  const { page } = view;
  await page.waitForSelector("#pack-picker:not([hidden])");
  await page.waitForTimeout(1500);
  // What the start did is not the menu's: only what follows counts.
  const from = await page.evaluate(() => performance.now());
  const builds = [];
  for (let round = 0; round < rounds; round++) {
    builds.push(
      await page.evaluate(async () => {
        const { showPack } = await import("/packs.js");
        const started = performance.now();
        showPack();
        // Built and laid out: the next frame has it.
        document.querySelector("#pack-menu").getBoundingClientRect();
        const built = performance.now() - started;
        await new Promise(requestAnimationFrame);
        return built;
      }),
    );
    await page.click("#pack-button");
    await page.waitForTimeout(400);
    const box = await page.locator("#pack-menu").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let step = 0; step < 24; step++) {
      await page.mouse.wheel(0, 120);
      await page.waitForTimeout(40);
    }
    await page.keyboard.press("Escape");
    await page.waitForTimeout(200);
  }
  const seen = await page.evaluate(async (start) => {
    await new Promise((done) => setTimeout(done, 300));
    return {
      tasks: window.seen.tasks.filter(([at]) => at >= start).map(([, duration]) => duration),
      shifts: window.seen.shifts.filter((shift) => shift.at >= start),
      events: window.seen.events,
      scrolled: document.querySelector("#pack-menu").scrollHeight,
    };
  }, from);
  result = { builds, ...seen };
  await view.close();
} finally {
  await browser.close();
  await server.close();
}

const outside = result.shifts.filter((shift) => shift.outside.length > 0);
const clicks = result.events.map(([duration]) => duration);
console.error(JSON.stringify(result.shifts));
console.log(
  [
    `| figure (${rounds} rounds, 50 packs with icons, 1920 × 1080) | value | budget |`,
    "|---|---|---|",
    `| building the menu and laying it out, median / longest | ${median(result.builds).toFixed(1)} / ${Math.max(...result.builds).toFixed(1)} ms | |`,
    `| clicks slower than 16 ms from input to paint (Event Timing), longest | ${clicks.length}${clicks.length ? `, ${Math.max(...clicks).toFixed(0)} ms` : ""} | |`,
    `| long tasks (50 ms or more) while building, opening and scrolling | ${result.tasks.length}${result.tasks.length ? `, longest ${Math.max(...result.tasks).toFixed(0)} ms` : ""} | none |`,
    `| layout shifts outside the menu | ${outside.length} (${result.shifts.length} in all) | none |`,
  ].join("\n"),
);
