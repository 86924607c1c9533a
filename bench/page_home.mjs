// Home page benchmark in the real launcher: from the sign-in form's submit
// to the frame that shows the player's name and the hero figure, and to the
// frame that shows the pack's chips and the picker. Not part of the tests.
//
//   xvfb-run -a node bench/page_home.mjs [build folder]     RUNS=10 by default
//
// Each run starts the launcher with a fresh data folder against fake-backend
// "demo" (Steve, two packs) through WebKitWebDriver, waits for the sign-in
// view, fills the form in the page and submits it. Each frame is looked at as
// it starts and once the page has rendered it: the first frame that shows a
// state gives the time it was rendered by, and the start of the frame after
// it the time it was presented by (the web view's compositor may take longer
// than the page to put a frame on screen).
//
// COMPOSITING=off starts the launcher with WEBKIT_DISABLE_COMPOSITING_MODE=1:
// under Xvfb the web view's compositor draws through Mesa's software GL,
// which makes the first frames of a new view slow.

import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { figure, freshHome, launcherSession, until, withBackend } from "./launcher.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const runs = Number(process.env.RUNS ?? 10);
const program = join(build, "zo-zazerede");

const SUBMIT_AND_WATCH = `
  const done = arguments[arguments.length - 1];
  const form = document.querySelector("#panel-login");
  form.querySelector("[name=login]").value = "Steve";
  form.querySelector("[name=password]").value = "secret";
  const hero = document.querySelector("#hero-skin");
  const probe = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
  // Something of the figure in the middle of its canvas.
  const figure = () => {
    if (!hero.width || !hero.height) return false;
    probe.clearRect(0, 0, 1, 1);
    probe.drawImage(hero, hero.width / 2, hero.height / 2, 1, 1, 0, 0, 1, 1);
    return probe.getImageData(0, 0, 1, 1).data[3] > 0;
  };
  const shown = (selector) => !document.querySelector(selector).hidden;
  // The page's state as a frame starts is what it renders; the figure is
  // drawn in that frame's callbacks, so it is looked at once it has rendered.
  const before = {
    name: () => shown("#main") && document.querySelector("#play-name").textContent === "Steve",
    packs: () => shown("#main") && document.querySelectorAll("#pack-chips .chip").length === 3 && shown("#pack-picker"),
  };
  const after = { name: figure, packs: () => true };
  const at = {};
  const shownBy = {};
  const submitted = performance.now();
  const frame = (now) => {
    // The frame after the one that rendered a state starts once that one
    // has been presented.
    for (const name of Object.keys(at)) shownBy[name] ??= now - submitted;
    if (Object.keys(shownBy).length === 2) return done({ rendered: at, presented: shownBy });
    const held = Object.fromEntries(Object.entries(before).map(([name, holds]) => [name, holds()]));
    setTimeout(() => {
      for (const name of Object.keys(before)) {
        if (at[name] === undefined && held[name] && after[name]()) at[name] = performance.now() - submitted;
      }
      if (performance.now() - submitted > 20000) return done({ failed: document.body.innerText.slice(0, 200) });
      requestAnimationFrame(frame);
    });
  };
  requestAnimationFrame(frame);
  form.requestSubmit();
`;

async function oneRun(backendUrl) {
  const folder = freshHome(backendUrl);
  if (process.env.COMPOSITING === "off") folder.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  let session = null;
  try {
    session = await launcherSession(program, folder.env);
    await until("the sign-in view", () =>
      session.run("return performance.getEntriesByName('first-frame-auth').length > 0;"),
    );
    const result = await session.runAsync(SUBMIT_AND_WATCH);
    if (!result || result.failed !== undefined) throw new Error(`no home page: ${JSON.stringify(result)}`);
    return result;
  } finally {
    await session?.close();
    await folder.remove();
  }
}

await withBackend(build, "demo", async (backendUrl) => {
  const results = [];
  for (let run = 0; run < runs; run++) {
    results.push(await oneRun(backendUrl));
    const { rendered, presented } = results.at(-1);
    console.error(
      `run ${run + 1}: name and figure ${rendered.name.toFixed(0)} ms (presented ${presented.name.toFixed(0)}), ` +
        `chips and picker ${rendered.packs.toFixed(0)} ms (presented ${presented.packs.toFixed(0)})`,
    );
  }
  console.log(
    `submit to the frame with the name and the hero figure, and to the frame with the chips and the pack ` +
      `picker (${
        process.env.COMPOSITING === "off" || process.env.WEBKIT_DISABLE_COMPOSITING_MODE
          ? "compositing off"
          : "drawn as the launcher chose for this display"
      }):`,
  );
  for (const kind of ["rendered", "presented"]) {
    figure(`submit-name-${kind}`, results.map((r) => r[kind].name), "ms");
    figure(`submit-packs-${kind}`, results.map((r) => r[kind].packs), "ms");
  }
});
