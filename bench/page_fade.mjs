// Colour fade benchmark, in Debian's Chromium: what one frame of a fade
// writes, and how long the fade's own work takes per frame. Not part of the
// tests.
//
//   node bench/page_fade.mjs [build folder]      FADES=20 by default
//
// The page runs with the test suite's stand-in shell. Before the page's
// scripts, every animation-frame callback is timed and every style write
// counted; then the page fades between hues again and again through the
// settings' hue, as a player moving between colour modes would.

import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
process.env.LKL_PAGE_FONTS ??= join(build, "page-fonts");
const fades = Number(process.env.FADES ?? 20);

const { openPage, signedIn, startBrowser, startPageServer } = await import(
  join(root, "tests/page/harness.mjs")
);

function watchFrames() {
  window.frames_ = [];
  let writes = null;
  let ended = false;
  document.addEventListener("themechange", () => (ended = true), { capture: true });
  const setProperty = CSSStyleDeclaration.prototype.setProperty;
  CSSStyleDeclaration.prototype.setProperty = function (name, ...rest) {
    if (writes) writes.push(name);
    return setProperty.call(this, name, ...rest);
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    request((time) => {
      writes = [];
      ended = false;
      const started = performance.now();
      try {
        callback(time);
      } finally {
        window.frames_.push({ took: performance.now() - started, writes, ended });
        writes = null;
      }
    });
}

const browser = await startBrowser();
const server = await startPageServer();
try {
  const view = await openPage(browser, server, { answers: signedIn(), init: watchFrames });
  const { page } = view;
  const result = await page.evaluate(async (count) => {
    const { setHue } = await import("/theme.js");
    const calls = [];
    const ended = () => new Promise((done) => document.addEventListener("themechange", done, { once: true }));
    window.frames_ = [];
    for (let i = 0; i < count; i++) {
      const started = performance.now();
      const end = ended();
      setHue((i * 47) % 360);
      calls.push(performance.now() - started);
      await end;
    }
    return { calls, frames: window.frames_ };
  }, fades);
  const painted = result.frames.filter((frame) => frame.writes.some((name) => name.startsWith("--")));
  // The last frame of a fade also runs the "themechange" listeners (heads,
  // placeholder figures); it is reported on its own.
  const fadeFrames = painted.filter((frame) => !frame.ended);
  const lastFrames = painted.filter((frame) => frame.ended);
  const writesPerFrame = new Set(fadeFrames.map((frame) => frame.writes.length));
  const others = fadeFrames.flatMap((frame) => frame.writes.filter((name) => !name.startsWith("--")));
  const lastOwn = new Set(lastFrames.map((frame) => frame.writes.filter((n) => n.startsWith("--")).length));
  const max = (values) => Math.max(...values).toFixed(2);
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const median = (values) => sorted(values)[values.length >> 1].toFixed(2);
  console.log(
    [
      `| fade figure (${fades} fades, ${painted.length} frames) | value | budget |`,
      "|---|---|---|",
      `| properties written per fade frame | ${[...writesPerFrame].join(", ")} (${others.length} other writes) | 25 |`,
      `| fade frame's work, median / longest | ${median(fadeFrames.map((f) => f.took))} / ${max(fadeFrames.map((f) => f.took))} ms | ≤ 16 ms |`,
      `| last frame with the "themechange" listeners, median / longest | ${median(lastFrames.map((f) => f.took))} / ${max(lastFrames.map((f) => f.took))} ms (${[...lastOwn].join(", ")} properties) | |`,
      `| setHue call (new scheme and first frame), median / longest | ${median(result.calls)} / ${max(result.calls)} ms | ≤ 16 ms |`,
    ].join("\n"),
  );
  await view.close();
} finally {
  await browser.close();
  await server.close();
}
