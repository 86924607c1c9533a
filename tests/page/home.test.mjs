// The home page in Chromium with the stand-in shell: the launch bar through
// play, "progress" and "game", the pack choice and its menu, the gallery,
// and the server block with its faces and restart card.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  CLOCK_START,
  STEVE,
  TWO_PACKS,
  call,
  pageSession,
  settled,
  signedIn,
  startupAnswer,
} from "./harness.mjs";
import { paintLandscape } from "./pictures.mjs";
import { sent, visible } from "./queries.mjs";
import { skinUrl } from "./skin-files.mjs";

const pictures = new Map();

const session = pageSession({
  pictures: async (browser) => {
    pictures.set("wallpapers/big.png", await paintLandscape(browser, { width: 1920, height: 1200, hue: 200 }));
    pictures.set("wallpapers/small.jpg", await paintLandscape(browser, { width: 800, height: 450, hue: 120, type: "image/jpeg" }));
    pictures.set("screenshots/warm.png", await paintLandscape(browser, { width: 1280, height: 720, hue: 30 }));
    const late = await paintLandscape(browser, { width: 640, height: 360, hue: 280 });
    pictures.set("screenshots/late.png", { ...late, delay: 1500 });
    pictures.set("screenshots/slow.png", { ...late, delay: 1500 });
    return pictures;
  },
});

const text = (page, selector) => page.textContent(selector);

function launchBar(page) {
  return page.evaluate(() => ({
    state: document.querySelector("#launch").dataset.state,
    icon: document.querySelector("#launch-icon").textContent.codePointAt(0).toString(16),
    title: document.querySelector("#launch-title").textContent,
    detail: document.querySelector("#launch-detail").textContent,
    indeterminate: document.querySelector("#progress").classList.contains("indeterminate"),
    p: document.querySelector("#progress").style.getPropertyValue("--p"),
    repair: document.querySelector("#repair").disabled,
    logout: document.querySelector("#logout").disabled,
    snack: document.querySelector("#snackbar").hidden ? null : document.querySelector(".snackbar-text").textContent,
  }));
}

describe("the launch bar", () => {
  test("play, progress reports and game events, step by step", async () => {
    const view = await session.open({ answers: signedIn(STEVE, { play: { hold: true }, gallery: { value: [] } }) });
    const { page } = view;
    const idle = { state: "idle", icon: "e5ca", title: "Всё готово к игре", detail: "", repair: false, logout: false };
    const steps = [
      ["a report while idle changes nothing", () => view.emit("progress", { stage: "verify", done: 0, total: 0, detail: "" }), { ...idle, snack: null }],
      ["play starts with the account stage", () => page.click("#play"), { state: "working", icon: "e627", title: "Проверяем аккаунт", detail: "", indeterminate: true, repair: true, logout: true }],
      ["a second click while working", () => page.dispatchEvent("#play", "click"), { state: "working" }],
      ["bytes of a download stage", () => view.emit("progress", { stage: "libraries", done: 48234567, total: 320000000, detail: "" }), { title: "Скачиваем Minecraft", detail: "46.0 из 305 МБ", indeterminate: false, p: "0.1507" }],
      ["more bytes than the total", () => view.emit("progress", { stage: "assets", done: 110, total: 100, detail: "" }), { title: "Скачиваем ресурсы игры", detail: "0.0 из 0.0 МБ", p: "1.0000" }],
      ["an installer line", () => view.emit("progress", { stage: "neoforge", done: 0, total: 0, detail: "Downloading libraries 12/40" }), { title: "Устанавливаем NeoForge", detail: "Downloading libraries 12/40", indeterminate: true }],
      ["a stage the table lacks", () => view.emit("progress", { stage: "unpack", done: 0, total: 0, detail: "" }), { title: "unpack", detail: "" }],
      ["the self-update's stage moves only its own bar", () => view.emit("progress", { stage: "update", done: 5, total: 10, detail: "" }), { title: "unpack" }],
      ["the game starts before play answers", () => view.emit("game", { running: true, code: null, stopped: false }), { state: "running", icon: "e6ec", title: "Игра запущена", detail: "Лаунчер можно свернуть", repair: true, logout: true }],
      ["play's answer comes after", () => view.release("play", { value: null }), { state: "running" }],
      ["a late report while running", () => view.emit("progress", { stage: "mods", done: 1, total: 2, detail: "" }), { state: "running", title: "Игра запущена" }],
      ["the game ends with 0", () => view.emit("game", { running: false, code: 0, stopped: false }), { ...idle, snack: null }],
      ["stopped by the player", () => view.emit("game", { running: false, code: 1, stopped: true }), { ...idle, snack: null }],
      ["no exit code", () => view.emit("game", { running: false, code: null, stopped: false }), { ...idle, snack: null }],
      ["a crash", () => view.emit("game", { running: false, code: 137, stopped: false }), { ...idle, snack: "Игра завершилась с ошибкой (код 137)" }],
    ];
    for (const [name, act, expected] of steps) {
      await act();
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const bar = await launchBar(page);
      for (const [key, value] of Object.entries(expected)) assert.equal(bar[key], value, `${name}: ${key}`);
    }
    assert.equal((await sent(view, "play")).length, 1, "one play for two clicks");
    assert.deepEqual((await sent(view, "play"))[0][1], { repair: false });
    assert.equal(await page.$eval("#update-progress", (e) => e.style.getPropertyValue("--p")), "0.5000");
    assert.equal(await visible(page, "#stop"), false);
    // Each end of a game reads the packs and the gallery again.
    assert.equal((await sent(view, "packs")).length, 5);
    await settled(page);
    await page.click("#snackbar button");
    assert.deepEqual((await sent(view, "open_folder")).map(([, args]) => args), [{ which: "logs" }]);
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test("the launch bar shows its controls by state, whatever their own hidden state", async () => {
    const view = await session.open({ answers: signedIn() });
    const { page } = view;
    const shownIn = async (state) => {
      await call(page, "home.js", "setLaunch", state);
      return {
        play: await visible(page, "#play"),
        picker: await visible(page, "#pack-picker"),
        stop: await visible(page, "#stop"),
        progress: await visible(page, "#progress"),
      };
    };
    assert.deepEqual(await shownIn("idle"), { play: true, picker: true, stop: false, progress: false });
    assert.deepEqual(await shownIn("working"), { play: false, picker: false, stop: false, progress: true });
    assert.deepEqual(await shownIn("running"), { play: false, picker: false, stop: true, progress: false });
    await page.click("#stop");
    assert.equal((await sent(view, "stop_game")).length, 1);
    await view.close();
  });

  const FAILURES = [
    ["the installer failed", { error: { code: "installer_failed", message: "line 1\nline 2", backend: false } }, "Не удалось установить NeoForge. Подробности в логах", "Логи", "main"],
    ["the launch failed", { error: { code: "launch_failed", message: "", backend: false } }, "Не удалось запустить игру. Проверьте путь к Java в настройках", "Логи", "main"],
    ["already running", { error: { code: "already_running", message: "", backend: false } }, "Игра уже запускается или запущена", null, "main"],
    ["play is not there", { text: "command play not found" }, "Что-то пошло не так. Попробуйте ещё раз", null, "main"],
    ["the session expired", { error: { code: "unauthorized", message: "", backend: true } }, "Сессия истекла, войдите снова", null, "auth"],
  ];
  for (const [name, answer, message, action, shownView] of FAILURES) {
    test(`play fails: ${name}`, async () => {
      const view = await session.open({ answers: signedIn(STEVE, { play: answer }) });
      const { page } = view;
      await page.click('.rail-item[data-page="settings"]');
      await page.click("#repair");
      await page.waitForSelector("#snackbar:not([hidden])");
      assert.equal(await text(page, ".snackbar-text"), message);
      assert.equal(await visible(page, "#snackbar button"), action !== null);
      if (action) assert.equal(await text(page, "#snackbar button"), action);
      assert.equal((await launchBar(page)).state, "idle");
      assert.ok(await visible(page, `#${shownView}`));
      if (shownView === "main") assert.ok(await visible(page, "#page-play"), "repair shows the home page");
      assert.deepEqual((await sent(view, "play")).map(([, args]) => args), [{ repair: true }]);
      await view.close();
    });
  }
});

function packView(page) {
  return page.evaluate(() => ({
    name: document.querySelector("#pack-name").textContent,
    chips: [...document.querySelectorAll("#pack-chips .chip")].map((chip) => chip.textContent.slice(1)),
    menu: [...document.querySelectorAll("#pack-menu .menu-item")].map((item) => ({
      text: item.querySelector(".menu-text").textContent,
      title: item.title,
      selected: item.classList.contains("selected"),
      mark: item.querySelector(".pack-mark img") ? "icon" : item.querySelector(".pack-mark span").textContent,
    })),
    dir: document.querySelector("#game-dir").textContent,
    buttonTitle: document.querySelector("#pack-button").title,
    detail: document.querySelector("#launch-detail").textContent,
  }));
}

describe("packs", () => {
  test("chips, the picker and its menu show the chosen pack", async () => {
    const packs = structuredClone(TWO_PACKS);
    packs.value.packs[1].icon = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
    // An icon that does not decode: the letter instead of a broken picture.
    packs.value.packs[0].icon = "data:image/png;base64,iVBORw0KGgo=";
    const view = await session.open({ answers: signedIn(STEVE, { packs }) });
    const { page } = view;
    await page.waitForSelector("#pack-picker:not([hidden])");
    await page.waitForSelector("#pack-menu .menu-item:first-child .pack-mark span", { state: "attached" });
    await page.waitForSelector("#pack-button .pack-mark span", { state: "attached" });
    assert.deepEqual(await packView(page), {
      name: "Выживание",
      chips: ["Minecraft 1.21.1", "NeoForge 21.1.77", "Модов: 42"],
      menu: [
        { text: "ВыживаниеMinecraft 1.21.1 · NeoForge 21.1.77 · модов: 42", title: "Основной сервер", selected: true, mark: "В" },
        { text: "ТворчествоМодов: 0", title: "", selected: false, mark: "icon" },
      ],
      dir: "~/.local/share/zo-zazerede/game/instances/survival",
      buttonTitle: "Основной сервер",
      detail: "",
    });
    assert.equal(await page.getAttribute("#game-dir", "title"), "~/.local/share/zo-zazerede/game/instances/survival");
    const settings = await page.evaluate(async () => (await import("/page-state.js")).state.settings.pack);
    assert.equal(settings, "survival", "the settings follow the launcher's choice");
    await view.close();
  });

  const PACK_LISTS = [
    ["one pack: no picker", { packs: [TWO_PACKS.value.packs[0]], selected: "survival" }, false, ["Minecraft 1.21.1", "NeoForge 21.1.77", "Модов: 42"]],
    ["the default pack", { packs: [{ ...TWO_PACKS.value.packs[1], id: "default", name: "default" }], selected: "default" }, false, ["Модов: 0"]],
    ["the list failed", null, false, ["Сборка недоступна"]],
  ];
  for (const [name, list, picker, chips] of PACK_LISTS) {
    test(`packs: ${name}`, async () => {
      const packs = list ? { value: list } : { error: { code: "network", message: "", backend: false } };
      const view = await session.open({ answers: signedIn(STEVE, { packs }) });
      const { page } = view;
      await page.waitForFunction(() => document.querySelector("#pack-chips").children.length > 0);
      assert.equal(await visible(page, "#pack-picker"), picker);
      assert.deepEqual((await packView(page)).chips, chips);
      if (name === "the default pack") assert.equal(await text(page, "#pack-name"), "Основная");
      assert.ok(await visible(page, "#play"), "play stays possible");
      await view.close();
    });
  }

  test("the menu by keyboard: opens on the chosen pack, arrows move, Enter chooses, focus returns", async () => {
    const view = await session.open({ answers: signedIn(STEVE, { gallery: { value: [] } }) });
    const { page } = view;
    await page.waitForSelector("#pack-picker:not([hidden])");
    const focused = () =>
      page.evaluate(() => document.activeElement.id || document.activeElement.querySelector(".menu-text span")?.textContent);
    await page.focus("#pack-button");
    await page.keyboard.press("Enter");
    assert.ok(await visible(page, "#pack-menu"));
    assert.equal(await page.getAttribute("#pack-button", "aria-expanded"), "true");
    assert.equal(await focused(), "Выживание");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "Творчество");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "Творчество", "the last item stays");
    await page.keyboard.press("Home");
    assert.equal(await focused(), "Выживание");
    await page.keyboard.press("Escape");
    assert.equal(await visible(page, "#pack-menu"), false);
    assert.equal(await page.getAttribute("#pack-button", "aria-expanded"), "false");
    assert.equal(await focused(), "pack-button");

    await page.keyboard.press("Space");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#pack-name").textContent === "Творчество");
    assert.equal(await visible(page, "#pack-menu"), false);
    assert.equal(await focused(), "pack-button");
    const saves = await sent(view, "save_settings");
    assert.equal(saves.length, 1);
    assert.equal(saves[0][1].settings.pack, "creative");
    const info = await packView(page);
    assert.deepEqual(info.chips, ["Модов: 0"]);
    assert.equal(info.detail, "Первый запуск скачает игру — это несколько минут");
    assert.deepEqual(info.menu.map((item) => item.selected), [false, true]);
    await view.close();
  });

  test("a name cut short shows whole in its title; the description stays the item's", async () => {
    const packs = structuredClone(TWO_PACKS);
    packs.value.packs[0].name = "Сборка с таким длинным названием, что оно никак не помещается в меню";
    const view = await session.open({ answers: signedIn(STEVE, { packs }) });
    const { page } = view;
    await page.hover("#pack-button");
    assert.equal(await page.getAttribute("#pack-name", "title"), packs.value.packs[0].name);
    assert.equal(await page.getAttribute("#pack-button", "title"), "Основной сервер");
    await page.click("#pack-button");
    await page.hover("#pack-menu .menu-item:nth-child(1)");
    await page.hover("#pack-menu .menu-item:nth-child(2)");
    const titles = await page.$$eval("#pack-menu .menu-item", (items) =>
      items.map((item) => [item.title, item.querySelector(".menu-text span").title]),
    );
    assert.deepEqual(titles, [
      ["Основной сервер", packs.value.packs[0].name],
      ["", ""],
    ]);
    await view.close();
  });

  test("the menu closes on a click outside it and on the button again", async () => {
    const view = await session.open({ answers: signedIn() });
    const { page } = view;
    await page.click("#pack-button");
    assert.ok(await visible(page, "#pack-menu"));
    await page.click("#play-name");
    assert.equal(await visible(page, "#pack-menu"), false);
    await page.click("#pack-button");
    await page.click("#pack-button");
    assert.equal(await visible(page, "#pack-menu"), false);
    assert.equal(await page.getAttribute("#pack-button", "aria-expanded"), "false");
    assert.equal((await sent(view, "save_settings")).length, 0);
    await view.close();
  });

  for (const state of ["working", "running"]) {
    test(`a pack is not taken while ${state}`, async () => {
      const view = await session.open({ answers: signedIn() });
      const { page } = view;
      await page.waitForSelector("#pack-picker:not([hidden])");
      await call(page, "home.js", "setLaunch", state);
      await call(page, "packs.js", "choosePack", "creative");
      assert.equal(await text(page, "#pack-name"), "Выживание");
      assert.equal((await sent(view, "save_settings")).length, 0);
      await view.close();
    });
  }

  test("a pack choice whose save fails shows the stored pack and keeps the pictures", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, {
        save_settings: { error: { code: "io", message: "Permission denied (os error 13)", backend: false } },
        gallery: { value: ["wallpapers/small.jpg"] },
      }),
    });
    const { page } = view;
    await page.waitForFunction(() => document.querySelector("#hero").classList.contains("has-image"));
    await page.click("#pack-button");
    await page.click('#pack-menu .menu-item:has-text("Творчество")');
    await page.waitForSelector("#snackbar:not([hidden])");
    assert.equal(await text(page, ".snackbar-text"), "Не удалось записать файлы. Проверьте свободное место и права на папку игры");
    const shown = await packView(page);
    assert.equal(shown.name, "Выживание");
    assert.deepEqual(shown.menu.map((item) => item.selected), [true, false]);
    assert.equal(await page.evaluate(async () => (await import("/page-state.js")).state.pack), "survival");
    assert.equal((await sent(view, "gallery")).length, 1, "the gallery is not read again");
    assert.ok(await page.evaluate(() => document.querySelector("#hero").classList.contains("has-image")));
    await view.close();
  });
});

function heroView(page) {
  return page.evaluate(async () => {
    const { state } = await import("/page-state.js");
    const layers = [...document.querySelectorAll(".hero-image")];
    const front = layers.find((layer) => layer.classList.contains("shown"));
    return {
      hasImage: document.querySelector("#hero").classList.contains("has-image"),
      shown: layers.filter((layer) => layer.classList.contains("shown")).length,
      size: front ? [front.naturalWidth, front.naturalHeight] : null,
      jpeg: front ? front.src.startsWith("data:image/jpeg") : null,
      thumbs: [...document.querySelectorAll("#thumbs .thumb")].map((thumb) => ({
        filled: thumb.style.backgroundImage.startsWith('url("data:image/jpeg'),
        selected: thumb.classList.contains("selected"),
      })),
      gallery: !document.querySelector("#gallery").hidden,
      hue: state.pictureHue,
    };
  });
}

// Waits until the page's primary colour is `expected`; it follows a picture
// only once the picture's fade has run.
async function primaryBecomes(page, expected) {
  try {
    await page.waitForFunction((value) => document.documentElement.style.getPropertyValue("--primary") === value, expected);
  } catch (error) {
    const primary = await page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"));
    assert.fail(`--primary stays ${primary}, not ${expected}: ${error.message}`);
  }
}

// The hue the page's own rule finds in a picture, read apart from the gallery.
function hueOfPicture(page, id) {
  return page.evaluate(async (picture) => {
    const { hueOf } = await import("/theme.js");
    const { loadImage } = await import("/pictures.js");
    return hueOf(await loadImage(`/lkl/${encodeURIComponent(picture)}?apart`, true));
  }, id);
}

describe("the gallery", () => {
  test("pictures are read one by one; the first shows with its hue, thumbs fill, a click cross-fades", async () => {
    const list = ["wallpapers/big.png", "wallpapers/missing.png", "wallpapers/small.jpg"];
    const view = await session.open({ answers: signedIn(STEVE, { gallery: { value: list } }) });
    const { page } = view;
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 2);
    const hero = await heroView(page);
    assert.deepEqual(hero.size, [1600, 900]);
    assert.equal(hero.jpeg, true);
    assert.deepEqual(hero.thumbs, [
      { filled: true, selected: true },
      { filled: false, selected: false },
      { filled: true, selected: false },
    ]);
    assert.ok(hero.hasImage && hero.gallery && hero.shown === 1);
    assert.equal(hero.hue, await hueOfPicture(page, "wallpapers/big.png"));
    // "dynamic" follows the picture once the fade has run.
    const expected = await page.evaluate(async (hue) => {
      const { tone } = await import("/theme.js");
      return `rgb(${tone(80, 42, hue).join(" ")})`;
    }, hero.hue);
    await primaryBecomes(page, expected);

    await page.click("#thumbs .thumb:nth-child(2)");
    await page.waitForTimeout(300);
    assert.deepEqual((await heroView(page)).thumbs.map((t) => t.selected), [true, false, false], "a failed picture shows nothing");
    await page.click("#thumbs .thumb:nth-child(3)");
    await page.waitForFunction(() => document.querySelector("#thumbs .thumb:nth-child(3)").classList.contains("selected"));
    const small = await heroView(page);
    assert.deepEqual(small.size, [800, 450], "never enlarged");
    assert.equal(small.shown, 1);
    assert.equal(small.hue, await hueOfPicture(page, "wallpapers/small.jpg"));
    assert.notEqual(small.hue, hero.hue);
    await view.close();
  });

  test("the first picture fails: no picture until a thumb is clicked", async () => {
    const list = ["wallpapers/missing.png", "screenshots/warm.png"];
    const view = await session.open({ answers: signedIn(STEVE, { gallery: { value: list } }) });
    const { page } = view;
    await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb[style*="background-image"]').length === 1);
    const hero = await heroView(page);
    assert.equal(hero.hasImage, false);
    assert.equal(hero.hue, null);
    await page.click("#thumbs .thumb:nth-child(2)");
    await page.waitForFunction(() => document.querySelector("#hero").classList.contains("has-image"));
    assert.deepEqual((await heroView(page)).size, [1280, 720]);
    await view.close();
  });

  test("the same list changes nothing, an empty one takes the picture and its hue away", async () => {
    const list = ["screenshots/warm.png"];
    const view = await session.open({
      answers: signedIn(STEVE, { gallery: [{ value: list }, { value: [...list] }, { value: [] }] }),
    });
    const { page } = view;
    await page.waitForFunction(() => document.querySelector("#hero").classList.contains("has-image"));
    await page.evaluate(() => (window.firstThumb = document.querySelector("#thumbs .thumb")));
    await call(page, "gallery.js", "loadGallery");
    assert.ok(await page.evaluate(() => window.firstThumb === document.querySelector("#thumbs .thumb")), "not redrawn");
    await call(page, "gallery.js", "loadGallery");
    const hero = await heroView(page);
    assert.deepEqual({ hasImage: hero.hasImage, shown: hero.shown, gallery: hero.gallery, hue: hero.hue }, { hasImage: false, shown: 0, gallery: false, hue: null });
    await primaryBecomes(page, "rgb(255 176 203)");
    await view.close();
  });

  test("a newer list stops an older run, and only the latest picture asked for shows", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, {
        gallery: [{ value: ["screenshots/late.png", "screenshots/warm.png"] }, { value: ["wallpapers/small.jpg"] }],
      }),
    });
    const { page } = view;
    // The first run waits for its late first picture; the second list takes over.
    await page.waitForFunction(() => document.querySelectorAll("#thumbs .thumb").length === 2);
    await call(page, "gallery.js", "loadGallery");
    await page.waitForFunction(() => document.querySelector("#hero").classList.contains("has-image"));
    await page.waitForTimeout(2000);
    const hero = await heroView(page);
    assert.deepEqual(hero.size, [800, 450], "the late picture of the old list never shows");
    assert.equal(hero.thumbs.length, 1);

    // showPicture: a slow picture asked first, a quick one after it.
    await page.evaluate(async () => {
      const { state } = await import("/page-state.js");
      const { showPicture } = await import("/gallery.js");
      state.pictures = ["screenshots/slow.png", "wallpapers/big.png"];
      showPicture(0);
      await new Promise((done) => setTimeout(done, 50));
      await showPicture(1);
    });
    await page.waitForFunction(() => document.querySelector(".hero-image.shown")?.naturalWidth === 1600);
    // Long enough for the slow picture to have come in and been set aside.
    await page.waitForTimeout(2000);
    assert.deepEqual((await heroView(page)).size, [1600, 900]);
    await view.close();
  });

  test("a pack change reads the new pack's pictures, also under the same ids", async () => {
    pictures.set("screenshots/same.png", await paintLandscape(session.browser, { width: 1280, height: 720, hue: 30 }));
    const view = await session.open({
      answers: signedIn(STEVE, { gallery: { value: ["screenshots/same.png"] } }),
    });
    const { page } = view;
    await page.waitForFunction(() => document.querySelector("#hero").classList.contains("has-image"));
    assert.deepEqual((await heroView(page)).size, [1280, 720]);
    // The other pack's game directory has another file of that name.
    pictures.set("screenshots/same.png", await paintLandscape(session.browser, { width: 640, height: 360, hue: 30 }));
    await call(page, "gallery.js", "loadGallery");
    assert.deepEqual((await heroView(page)).size, [1280, 720], "an equal list is not read again");
    await call(page, "packs.js", "choosePack", "creative");
    await page.waitForFunction(() => document.querySelector(".hero-image.shown")?.naturalWidth === 640);
    assert.equal((await sent(view, "gallery")).length, 3);
    await page.click("#open-screenshots");
    assert.deepEqual((await sent(view, "open_folder")).map(([, args]) => args), [{ which: "screenshots" }]);
    await view.close();
  });
});

const NOW = CLOCK_START / 1000 + 1;
const nicks = (n) => Array.from({ length: n }, (_, i) => `Player_${i + 1}`);

function serverView(page) {
  return page.evaluate(() => {
    const card = document.querySelector("#server-restart");
    return {
      shown: !document.querySelector("#server").hidden,
      live: document.querySelector("#server-state").classList.contains("live"),
      status: document.querySelector("#server-state span").textContent,
      faces: [...document.querySelectorAll("#server-faces .face:not(.more)")].map((face) => ({
        name: face.dataset.name,
        letter: face.textContent,
        delay: face.style.animationDelay,
        picture: face.querySelector("canvas") !== null,
      })),
      more: document.querySelector("#server-faces .more")?.textContent ?? null,
      moreTitle: document.querySelector("#server-faces .more")?.title ?? null,
      card: card.hidden
        ? null
        : {
            open: card.classList.contains("open"),
            urgent: card.classList.contains("urgent"),
            left: card.style.getPropertyValue("--left"),
            title: card.querySelector(".restart-title").textContent,
            time: card.querySelector(".restart-time").textContent,
          },
    };
  });
}

describe("the server block", () => {
  test("faces: twelve, the +N chip, letters, and the face and hat of a skin", async () => {
    const skin = skinUrl({ face: [200, 40, 40, 255], hat: [30, 60, 220, 255] });
    const status = [{ id: "survival", online: true, players: nicks(15), count: 15, max: 50, nextRestart: null }];
    const view = await session.open({
      clock: true,
      answers: signedIn(STEVE, { server_status: { value: status }, player_skin: [{ value: skin }, { value: null }] }),
    });
    const { page } = view;
    await page.waitForFunction(() => document.querySelectorAll("#server-faces .face").length === 13);
    await page.waitForFunction(() => document.querySelector("#server-faces canvas") !== null);
    const shown = await serverView(page);
    assert.equal(shown.status, "В сети: 15 из 50");
    assert.equal(shown.live, true);
    assert.equal(shown.faces.length, 12);
    assert.deepEqual(shown.faces[0], { name: "Player_1", letter: "", delay: "0ms", picture: true });
    assert.deepEqual(shown.faces[11], { name: "Player_12", letter: "P", delay: "330ms", picture: false });
    assert.equal(shown.more, "+3");
    assert.equal(shown.moreTitle, "Player_13, Player_14, Player_15");
    const pixels = await page.$eval("#server-faces canvas", (canvas) => {
      const data = canvas.getContext("2d").getImageData(0, 0, 8, 8).data;
      return [[...data.slice(0, 3)], [...data.slice(36, 39)]];
    });
    assert.deepEqual(pixels, [[30, 60, 220], [200, 40, 40]], "the hat over the face");
    const asked = (await sent(view, "player_skin")).map(([, args]) => args.name);
    assert.deepEqual(asked, nicks(12));

    // The same report again redraws nothing and asks for no face; ten
    // minutes later a redraw asks again.
    await page.evaluate(() => (window.firstFace = document.querySelector("#server-faces .face")));
    await page.clock.runFor(30000);
    assert.ok(await page.evaluate(() => window.firstFace === document.querySelector("#server-faces .face")));
    assert.equal((await sent(view, "player_skin")).length, 12);
    await page.clock.runFor(570000);
    await page.evaluate(async () => {
      const { state } = await import("/page-state.js");
      state.servers = [{ ...state.servers[0], count: 16 }];
      (await import("/server.js")).showServer();
    });
    assert.equal((await sent(view, "player_skin")).length, 24);
    await view.close();
  });

  const FACE_CASES = [
    ["count 20 with 12 nicks", { online: true, players: nicks(12), count: 20, max: 20 }, 12, "+8", "Ещё 8"],
    ["count 5 without nicks", { online: true, players: [], count: 5, max: 20 }, 0, null, null],
    ["offline", { online: false, players: nicks(3), count: 3, max: 20, nextRestart: NOW + 100 }, 0, null, null],
  ];
  for (const [name, status, faces, more, title] of FACE_CASES) {
    test(`faces: ${name}`, async () => {
      const view = await session.open({
        answers: signedIn(STEVE, { server_status: { value: [{ id: "survival", nextRestart: null, ...status }] }, player_skin: { value: null } }),
      });
      const { page } = view;
      await page.waitForSelector("#server:not([hidden])");
      const shown = await serverView(page);
      assert.equal(shown.faces.length, faces);
      assert.equal(shown.more, more);
      assert.equal(shown.moreTitle, title);
      assert.equal(shown.status, status.online ? `В сети: ${status.count} из ${status.max}` : "Не в сети");
      assert.equal(shown.live, status.online);
      assert.equal(shown.card, null, "no restart card offline");
      await view.close();
    });
  }

  test("polling: 30 s apart, two empty answers keep the server, the third removes it", async () => {
    const good = { value: [{ id: "survival", online: true, players: ["Alex"], count: 1, max: 10, nextRestart: null }] };
    const view = await session.open({
      clock: true,
      answers: signedIn(STEVE, {
        server_status: [good, { value: [] }, { text: "command server_status not found" }, { value: [] }, good],
        player_skin: { value: null },
      }),
    });
    const { page } = view;
    await page.waitForSelector("#server:not([hidden])");
    const seen = [];
    for (let poll = 0; poll < 4; poll++) {
      await page.clock.runFor(30000);
      seen.push((await sent(view, "server_status")).length + ":" + (await serverView(page)).shown);
    }
    assert.deepEqual(seen, ["2:true", "3:true", "4:false", "5:true"]);
    await page.clock.runFor(29000);
    assert.equal((await sent(view, "server_status")).length, 5);

    // Hidden: no poll, showing again polls at once; signed out: no poll.
    const setHidden = (hidden) =>
      page.evaluate((value) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    await setHidden(true);
    await page.clock.runFor(60000);
    assert.equal((await sent(view, "server_status")).length, 5);
    await setHidden(false);
    assert.equal((await sent(view, "server_status")).length, 6);
    await call(page, "connection.js", "leave");
    await page.clock.runFor(60000);
    assert.equal((await sent(view, "server_status")).length, 6);
    await view.close();
  });

  test("the chosen pack's server: another pack shows its own or none", async () => {
    const status = [
      { id: "survival", online: true, players: ["Alex"], count: 1, max: 10, nextRestart: null },
      { id: "creative", online: false, players: [], count: 0, max: 10, nextRestart: null },
    ];
    const view = await session.open({ answers: signedIn(STEVE, { server_status: { value: status }, player_skin: { value: null } }) });
    const { page } = view;
    await page.waitForSelector("#server:not([hidden])");
    assert.equal((await serverView(page)).status, "В сети: 1 из 10");
    await call(page, "packs.js", "choosePack", "creative");
    assert.equal((await serverView(page)).status, "Не в сети");
    await page.evaluate(async () => {
      const { state } = await import("/page-state.js");
      state.servers = state.servers.slice(0, 1);
      (await import("/server.js")).showServer();
    });
    assert.equal((await serverView(page)).shown, false);
    await view.close();
  });

  test("the restart card: the time of day, then a countdown, urgent in the last minute, gone at the time", async () => {
    const status = [{ id: "survival", online: true, players: ["Alex"], count: 1, max: 10, nextRestart: NOW + 301 }];
    const view = await session.open({
      clock: true,
      answers: signedIn(STEVE, { server_status: { value: status }, player_skin: { value: null } }),
    });
    const { page } = view;
    await page.waitForSelector("#server-restart:not([hidden])");
    const time = await page.evaluate((at) => new Date(at * 1000).toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit" }), NOW + 301);
    const steps = [
      [0, { open: false, urgent: false, left: "1", title: `Перезапуск в ${time}`, time: "" }],
      [1000, { open: true, urgent: false, left: "1.0000", title: "Перезапуск сервера", time: "5:00" }],
      [239000, { open: true, urgent: false, left: "0.2033", title: "Перезапуск сервера", time: "1:01" }],
      [1000, { open: true, urgent: true, left: "0.2000", title: "Перезапуск сервера", time: "1:00" }],
      [59000, { open: true, urgent: true, left: "0.0033", title: "Перезапуск сервера", time: "0:01" }],
      [1000, null],
    ];
    for (const [wait, card] of steps) {
      await page.clock.runFor(wait);
      assert.deepEqual((await serverView(page)).card, card, `after ${wait} ms`);
    }
    assert.equal(await text(page, "#server-restart small"), "Вернёмся через минуту");
    await view.close();
  });
});
