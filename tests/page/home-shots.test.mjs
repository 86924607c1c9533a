// Screenshots of the home and settings pages at the smallest and a large
// window: without and with a picture, the launch bar's states, the pack menu
// with many packs, the server with its faces and restart card, offline, the
// settings with a long and a wrong Java path, and the update. They go to
// <build>/page-shots/ to be looked at.

import { describe, test } from "node:test";
import {
  LARGE,
  SMALL,
  STEVE,
  TWO_PACKS,
  call,
  pageSession,
  screenshot,
  signedIn,
  startupAnswer,
} from "./harness.mjs";
import { paintLandscape } from "./pictures.mjs";
import { skinUrl } from "./skin-files.mjs";

const SIZES = [
  ["small", SMALL],
  ["large", LARGE],
];

const skins = [
  skinUrl({ face: [196, 142, 98, 255], hat: [60, 40, 20, 255] }),
  skinUrl({ face: [120, 180, 90, 255], hat: [20, 90, 30, 255] }),
];
let icons;
const pictures = new Map();

const nicks = [
  "Steve", "Alex", "Notch_fan", "Abcdefghijklmnop", "kit", "Mira_2010", "Zed", "xXx_Pro_xXx",
  "Lumen", "Oak", "Qwerty", "Borealis", "Wren", "Tiny", "Gamma_Ray",
];

function manyPacks() {
  const packs = [];
  for (let n = 0; n < 50; n++) {
    const long = n % 7 === 3;
    packs.push({
      id: `pack-${n}`,
      name: long ? `Сборка номер ${n} с очень длинным названием, которое не помещается` : `Сборка ${n + 1}`,
      description: n % 2 ? `Описание сборки ${n + 1}` : null,
      game: n % 5 === 4 ? null : { minecraft: "1.21.1", neoforge: `21.1.${70 + n}`, java: 21 },
      version: "1",
      mods: n * 3,
      size: 0,
      icon: n % 3 === 0 ? null : icons[n % icons.length],
      installed: true,
      dir: `~/.local/share/zo-zazerede/game/instances/pack-${n}`,
    });
  }
  return { value: { packs, selected: "pack-7" } };
}

function status(more = {}) {
  return {
    value: [{ id: "survival", online: true, players: nicks, count: 15, max: 100, nextRestart: null, ...more }],
  };
}

const session = pageSession({
  pictures: async (browser) => {
    pictures.set("wallpapers/dusk.png", await paintLandscape(browser, { width: 1920, height: 1080, hue: 250 }));
    pictures.set("screenshots/meadow.png", await paintLandscape(browser, { width: 1600, height: 900, hue: 110 }));
    pictures.set("screenshots/desert.jpg", await paintLandscape(browser, { width: 1280, height: 720, hue: 40, type: "image/jpeg" }));
    icons = [];
    for (const hue of [20, 140, 260, 330]) {
      const { bytes } = await paintLandscape(browser, { width: 64, height: 64, hue });
      icons.push(`data:image/png;base64,${bytes.toString("base64")}`);
    }
    return pictures;
  },
});

function faceSkins() {
  return nicks.map((_, n) => ({ value: n % 3 === 2 ? null : skins[n % 2] }));
}

async function settle(page) {
  await page.waitForFunction(() => document.querySelector("#pack-chips").children.length > 0);
  await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
}

async function restartIn(page, seconds) {
  await page.evaluate(async (left) => {
    const { state } = await import("/page-state.js");
    state.servers = state.servers.map((s) => ({ ...s, nextRestart: Math.floor(Date.now() / 1000) + left }));
    (await import("/server.js")).showRestart();
  }, seconds);
}

for (const [size, viewport] of SIZES) {
  describe(`home and settings at ${viewport.width} × ${viewport.height}`, () => {
    test("home without a picture, with the server and a restart later on", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, {
          server_status: status(),
          player_skin: faceSkins(),
          gallery: { value: [] },
        }),
      });
      const { page } = view;
      await settle(page);
      await restartIn(page, 3 * 3600);
      await screenshot(page, `${size}-home-plain`);
      await view.close();
    });

    test("home with a picture, its hue applied; the faces and the restart card", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, {
          server_status: status(),
          player_skin: faceSkins(),
          gallery: { value: ["wallpapers/dusk.png", "screenshots/meadow.png", "screenshots/desert.jpg"] },
        }),
      });
      const { page } = view;
      await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 3);
      await settle(page);
      await screenshot(page, `${size}-home-picture`);
      await restartIn(page, 2 * 3600);
      await screenshot(page, `${size}-home-restart-closed`);
      await restartIn(page, 254);
      await screenshot(page, `${size}-home-restart-open`);
      await restartIn(page, 42);
      await screenshot(page, `${size}-home-restart-urgent`);
      await page.click("#thumbs .thumb:nth-child(2)");
      await screenshot(page, `${size}-home-picture-second`);
      await view.close();
    });

    test("home while working, then running", async () => {
      const packs = structuredClone(TWO_PACKS);
      packs.value.packs[0].installed = false;
      const view = await session.open({
        viewport,
        answers: signedIn({ ...STEVE, name: "Abcdefghijklmnop" }, { packs, server_status: status(), player_skin: faceSkins() }),
      });
      const { page } = view;
      await settle(page);
      await screenshot(page, `${size}-home-first-run`);
      await call(page, "home.js", "setLaunch", "working");
      await call(page, "home.js", "onProgress", { stage: "assets", done: 187654321, total: 412000000, detail: "" });
      await screenshot(page, `${size}-home-working-bytes`);
      await call(page, "home.js", "onProgress", {
        stage: "neoforge",
        done: 0,
        total: 0,
        detail: "Downloading library net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar from the maven",
      });
      await screenshot(page, `${size}-home-working-installer`);
      await call(page, "home.js", "onGame", { running: true, code: null, stopped: false });
      await screenshot(page, `${size}-home-running`);
      await view.close();
    });

    test("the pack menu with fifty packs", async () => {
      const view = await session.open({ viewport, answers: signedIn(STEVE, { packs: manyPacks() }) });
      const { page } = view;
      await settle(page);
      await page.click("#pack-button");
      await screenshot(page, `${size}-home-menu`);
      await page.keyboard.press("End");
      await screenshot(page, `${size}-home-menu-end`);
      await view.close();
    });

    test("the server offline", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, { server_status: status({ online: false, players: [], count: 0 }) }),
      });
      const { page } = view;
      await settle(page);
      await screenshot(page, `${size}-home-offline`);
      await view.close();
    });

    test("settings in manual with a long and a wrong Java path", async () => {
      const javaPath = `/home/steve/${"очень-длинная-папка/".repeat(5)}jdk-17.0.12+7/bin/java`;
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, {
          startup: startupAnswer({ settings: { colorMode: "manual", hue: 160, javaPath, backendUrl: "https://other.example.net" } }),
          java_info: { value: { path: javaPath, major: 17 } },
        }),
      });
      const { page } = view;
      await settle(page);
      await page.click('.rail-item[data-page="settings"]');
      await page.waitForFunction(() => document.querySelector("#java-support").textContent !== "");
      await screenshot(page, `${size}-settings-java-old`);
      await view.close();

      const missing = await session.open({
        viewport,
        answers: signedIn(STEVE, {
          startup: startupAnswer({ settings: { colorMode: "manual", hue: 300, javaPath: "/opt/nowhere/bin/java" } }),
          java_info: { value: null },
        }),
      });
      await settle(missing.page);
      await missing.page.click('.rail-item[data-page="settings"]');
      await missing.page.waitForFunction(() => document.querySelector("#java-support").textContent !== "");
      await screenshot(missing.page, `${size}-settings-java-missing`);
      await missing.close();
    });

    test("updating", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, {
          check_update: { value: { version: "0.2.4", automatic: true } },
          apply_update: { hold: true },
        }),
      });
      const { page } = view;
      await view.emit("progress", { stage: "update", done: 2600000, total: 4000000, detail: "" });
      await screenshot(page, `${size}-updating-progress`);
      await view.close();
    });
  });
}
