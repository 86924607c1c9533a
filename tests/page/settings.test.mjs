// The settings page, the changelog and the update flow in Chromium with the
// stand-in shell: every control saves the whole record with its one change
// and shows what was stored; failures, one save at a time, the reset, the
// Java line, the changelog once and the three outcomes of an update.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  SETTINGS,
  STEVE,
  call,
  pageSession,
  signedIn,
  signedOut,
  startupAnswer,
} from "./harness.mjs";
import { sent, visible } from "./queries.mjs";

const session = pageSession();

const DEFAULT_BACKEND = "https://larkspire.example.net";
// What the page holds once the pack list answered: the launcher's choice.
const HELD = { ...SETTINGS, pack: "survival" };


async function openSettings(settings = {}, more = {}) {
  const view = await session.open({
    answers: signedIn(STEVE, { startup: startupAnswer({ settings }), ...more }),
  });
  await view.page.waitForSelector("#pack-picker:not([hidden])");
  await view.page.click('.rail-item[data-page="settings"]');
  return view;
}

async function saved(view, count = 1) {
  await view.page.waitForFunction(
    (n) => window.standIn.calls().filter((c) => c.command === "save_settings").length >= n,
    count,
  );
  return (await sent(view, "save_settings")).map(([, args]) => args.settings);
}

// Drags a slider's handle from one share of its width to another; returns
// what the page showed while the button was still down.
async function drag(page, selector, from, to, whileDown) {
  const box = await page.locator(selector).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, y, { steps: 5 });
  const seen = await whileDown();
  await page.mouse.up();
  return seen;
}

function controls(page) {
  return page.evaluate(() => ({
    memory: document.querySelector("#memory").value,
    memoryText: document.querySelector("#memory-value").textContent,
    javaPath: document.querySelector("#java-path").value,
    jvmArgs: document.querySelector("#jvm-args").value,
    backendUrl: document.querySelector("#backend-url").value,
    backendReset: !document.querySelector("#backend-reset").hidden,
    hueItem: !document.querySelector("#hue-item").hidden,
    hue: document.querySelector("#hue").value,
    colorMode: document.querySelector("#color-mode .selected")?.dataset.mode,
    afterLaunch: document.querySelector("#after-launch .selected")?.dataset.mode,
    afterHint: document.querySelector("#after-launch-hint").textContent,
  }));
}

const primary = (page) => page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"));

describe("each control saves the whole record with one change and shows what was stored", () => {
  const CASES = [
    {
      name: "memory: moving shows, letting go saves",
      act: async (view) => {
        return drag(view.page, "#memory", 0.02, 0.5, async () => ({
          ...(await controls(view.page)),
          saves: (await sent(view, "save_settings")).length,
        }));
      },
      check: (whileDown) => {
        assert.equal(whileDown.saves, 0, "nothing saved while moving");
        assert.match(whileDown.memoryText, /^\d+(,5)? ГБ$/);
        assert.notEqual(whileDown.memory, "4096");
      },
      change: (record) => ({ memoryMb: record.memoryMb }),
      shows: (record) => ({ memory: String(record.memoryMb) }),
    },
    {
      name: "the Java path, left after editing",
      act: async ({ page }) => {
        await page.fill("#java-path", "  /opt/jdk/bin/java  ");
        await page.press("#java-path", "Tab");
      },
      change: () => ({ javaPath: "  /opt/jdk/bin/java  " }),
      stored: { javaPath: "/opt/jdk/bin/java" },
      shows: () => ({ javaPath: "/opt/jdk/bin/java" }),
      java: 2,
    },
    {
      name: "JVM arguments, with Enter",
      act: async ({ page }) => {
        await page.fill("#jvm-args", " -XX:+UseZGC ");
        await page.press("#jvm-args", "Enter");
      },
      change: () => ({ jvmArgs: " -XX:+UseZGC " }),
      stored: { jvmArgs: "-XX:+UseZGC" },
      shows: () => ({ jvmArgs: "-XX:+UseZGC" }),
    },
    {
      name: "the backend address reconnects",
      act: async ({ page }) => {
        await page.fill("#backend-url", "example.org/");
        await page.press("#backend-url", "Enter");
      },
      change: () => ({ backendUrl: "example.org/" }),
      stored: { backendUrl: "https://example.org" },
      shows: () => ({ backendUrl: "https://example.org", backendReset: true }),
      reconnects: true,
    },
    {
      name: "the default address back, without focusing the field",
      settings: { backendUrl: "https://other.example" },
      act: async ({ page }) => {
        assert.ok(await visible(page, "#backend-reset"));
        await page.click("#backend-reset");
      },
      change: () => ({ backendUrl: DEFAULT_BACKEND }),
      shows: () => ({ backendUrl: DEFAULT_BACKEND, backendReset: false }),
      reconnects: true,
      notFocused: "#backend-url",
    },
    {
      name: "the colour mode",
      act: ({ page }) => page.click('#color-mode [data-mode="manual"]'),
      change: () => ({ colorMode: "manual" }),
      shows: () => ({ colorMode: "manual", hueItem: true }),
    },
    {
      name: "after the launch",
      act: ({ page }) => page.click('#after-launch [data-mode="hide"]'),
      change: () => ({ afterLaunch: "hide" }),
      shows: () => ({ afterLaunch: "hide", afterHint: "Лаунчер скрывается и возвращается после игры" }),
    },
    {
      name: "the hue: the colours follow at once, letting go saves",
      settings: { colorMode: "manual", hue: 20 },
      act: async (view) => {
        const pink = await primary(view.page);
        const whileDown = await drag(view.page, "#hue", 0.06, 0.6, async () => ({
          primary: await primary(view.page),
          hue: await view.page.$eval("#hue", (e) => Number(e.value)),
          saves: (await sent(view, "save_settings")).length,
        }));
        assert.equal(whileDown.saves, 0, "nothing saved while moving");
        const expected = await view.page.evaluate(async (hue) => `rgb(${(await import("/theme.js")).tone(80, 42, hue).join(" ")})`, whileDown.hue);
        assert.notEqual(whileDown.primary, pink);
        assert.equal(whileDown.primary, expected, "no fade while moving");
        return whileDown;
      },
      change: (record) => ({ hue: record.hue }),
      shows: (record) => ({ hue: String(record.hue), hueItem: true }),
    },
  ];

  for (const expected of CASES) {
    test(expected.name, async () => {
      const settings = expected.settings ?? {};
      const before = { ...HELD, ...settings };
      // The launcher's answer: what it stored after normalising.
      const answer = expected.stored ? { value: { ...before, ...expected.stored } } : { echo: "settings" };
      const view = await openSettings(settings, { save_settings: answer });
      const { page } = view;
      const configs = (await sent(view, "backend_config")).length;
      const whileDown = await expected.act(view);
      expected.check?.(whileDown);
      const [record] = await saved(view);
      assert.deepEqual(record, { ...before, ...expected.change(record) });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const shown = await controls(page);
      for (const [key, value] of Object.entries(expected.shows(record))) assert.equal(shown[key], value, key);
      if (expected.notFocused) {
        assert.notEqual(await page.evaluate(() => document.activeElement.id), expected.notFocused.slice(1));
      }
      assert.equal((await sent(view, "backend_config")).length > configs, Boolean(expected.reconnects), "connect");
      if (expected.java) assert.equal((await sent(view, "java_info")).length, expected.java, "the Java line asked again");
      assert.equal((await sent(view, "save_settings")).length, 1);
      await view.close();
    });
  }
});

describe("saving", () => {
  test("a failed save says why and puts the stored values back", async () => {
    const view = await openSettings({ jvmArgs: "-Xss2m" }, {
      save_settings: { error: { code: "io", message: "No space left on device (os error 28)", backend: false } },
    });
    const { page } = view;
    await page.fill("#jvm-args", "-Xss4m");
    await page.press("#jvm-args", "Enter");
    await page.waitForSelector("#snackbar:not([hidden])");
    assert.equal(
      await page.textContent(".snackbar-text"),
      "Не удалось записать файлы. Проверьте свободное место и права на папку игры",
    );
    assert.equal((await controls(page)).jvmArgs, "-Xss2m");
    await page.click('#color-mode [data-mode="off"]');
    const records = await saved(view, 2);
    assert.equal(records[1].jvmArgs, "-Xss2m", "the next save starts from what is stored");
    await view.close();
  });

  test("saves run one at a time, each built from the settings the one before stored", async () => {
    const view = await openSettings({}, { save_settings: [{ hold: true }, { echo: "settings" }] });
    const { page } = view;
    await page.click('#color-mode [data-mode="manual"]');
    await page.click('#after-launch [data-mode="keep"]');
    await page.waitForTimeout(200);
    assert.equal((await sent(view, "save_settings")).length, 1, "the second waits its turn");
    await view.release("save_settings", { value: { ...HELD, colorMode: "manual", hue: 10 } });
    const records = await saved(view, 2);
    assert.deepEqual(records[1], { ...HELD, colorMode: "manual", hue: 10, afterLaunch: "keep" });
    await page.waitForFunction(() => document.querySelector('#after-launch [data-mode="keep"]').classList.contains("selected"));
    assert.equal((await controls(page)).colorMode, "manual");
    await view.close();
  });

  test("a stored memory above the machine's shows at the top and is not saved", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, {
        startup: { value: { ...startupAnswer({ settings: { memoryMb: 32768 } }).value, systemMemoryMb: 8000 } },
      }),
    });
    const { page } = view;
    await page.click('.rail-item[data-page="settings"]');
    const range = await page.$eval("#memory", (e) => [e.min, e.max, e.value, e.style.getPropertyValue("--p")]);
    assert.deepEqual(range, ["1024", "7680", "7680", "1.0000"]);
    assert.equal(await page.textContent("#memory-value"), "7,5 ГБ");
    assert.equal((await sent(view, "save_settings")).length, 0);
    await view.close();

    const unknown = await session.open({
      answers: signedIn(STEVE, { startup: { value: { ...startupAnswer().value, systemMemoryMb: null } } }),
    });
    assert.equal(await unknown.page.$eval("#memory", (e) => e.max), "16384");
    await unknown.close();
  });
});

describe("reset", () => {
  test("reset shows the defaults, says so, asks for Java again and reconnects", async () => {
    const defaults = { ...SETTINGS, pack: "survival", memoryMb: 4096, javaPath: "", backendUrl: DEFAULT_BACKEND };
    const view = await openSettings(
      { memoryMb: 8192, javaPath: "/opt/jdk/bin/java", backendUrl: "https://other.example", colorMode: "manual" },
      { reset_settings: { value: defaults } },
    );
    const { page } = view;
    const configs = (await sent(view, "backend_config")).length;
    const javas = (await sent(view, "java_info")).length;
    await page.click("#reset-settings");
    await page.waitForSelector("#snackbar:not([hidden])");
    assert.equal(await page.textContent(".snackbar-text"), "Настройки сброшены");
    const shown = await controls(page);
    assert.deepEqual(
      [shown.memory, shown.javaPath, shown.backendUrl, shown.backendReset, shown.colorMode, shown.hueItem],
      ["4096", "", DEFAULT_BACKEND, false, "dynamic", false],
    );
    await page.waitForFunction((n) => window.standIn.calls().filter((c) => c.command === "backend_config").length > n, configs);
    assert.equal((await sent(view, "java_info")).length, javas + 1);
    await view.close();
  });

  test("a failed reset says why and changes nothing", async () => {
    const view = await openSettings({ memoryMb: 8192 }, {
      reset_settings: { error: { code: "bad_data", message: "", backend: false } },
    });
    const { page } = view;
    const calls = (await view.calls()).length;
    await page.click("#reset-settings");
    await page.waitForSelector("#snackbar:not([hidden])");
    assert.equal(await page.textContent(".snackbar-text"), "Получены некорректные данные. Попробуйте ещё раз");
    assert.equal((await controls(page)).memory, "8192");
    assert.deepEqual((await view.calls()).slice(calls).map((c) => c.command), ["reset_settings"]);
    await view.close();
  });
});

describe("the Java line", () => {
  const LINES = [
    ["a Java 17 set by hand", "/opt/jdk17/bin/java", { value: { path: "/opt/jdk17/bin/java", major: 17 } }, "Java 17 · /opt/jdk17/bin/java", "/opt/jdk17/bin/java", true],
    ["a path without Java", "/nowhere/java", { value: null }, "По этому пути нет Java 21 или новее", "", true],
    ["found by itself", "", { value: { path: "/usr/lib/jvm/java-21/bin/java", major: 21 } }, "Java 21 · /usr/lib/jvm/java-21/bin/java", "/usr/lib/jvm/java-21/bin/java", false],
    ["nothing found", "", { value: null }, "Не найдена — скачаем при запуске", "", false],
    ["java_info is not there", "/opt/jdk/bin/java", { text: "command java_info not found" }, "", "", false],
  ];
  for (const [name, javaPath, answer, line, title, invalid] of LINES) {
    test(name, async () => {
      const view = await openSettings({ javaPath }, { java_info: answer });
      const { page } = view;
      await page.waitForFunction(() => window.standIn.calls().some((c) => c.command === "java_info"));
      await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
      assert.equal(await page.textContent("#java-support"), line);
      assert.equal(await page.getAttribute("#java-support", "title"), title);
      assert.equal(await page.$eval("#java-path", (e) => e.classList.contains("invalid")), invalid);
      await view.close();
    });
  }

  test("a probe keeps the old text meanwhile, and only the latest answer is shown", async () => {
    const view = await openSettings({}, { java_info: { hold: true } });
    const { page } = view;
    await view.release("java_info", { value: { path: "/first/java", major: 21 } });
    await page.waitForFunction(() => document.querySelector("#java-support").textContent !== "");
    await page.click('.rail-item[data-page="play"]');
    await page.click('.rail-item[data-page="settings"]');
    await page.click('.rail-item[data-page="play"]');
    await page.click('.rail-item[data-page="settings"]');
    assert.equal(await page.textContent("#java-support"), "Java 21 · /first/java", "kept while probing");
    // The newer probe answers first; the older one's late answer is dropped.
    await view.release("java_info", { value: { path: "/latest/java", major: 22 } }, true);
    await view.release("java_info", { value: { path: "/older/java", major: 17 } });
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    assert.equal(await page.textContent("#java-support"), "Java 22 · /latest/java");
    await view.close();
  });
});

describe("folders", () => {
  test("the open buttons name their folder; a failure is said, a lost session signs out", async () => {
    const view = await openSettings({}, {
      open_folder: [
        { value: null },
        { value: null },
        { error: { code: "io", message: "", backend: false } },
        { error: { code: "unauthorized", message: "", backend: true } },
      ],
    });
    const { page } = view;
    await page.click("#open-game");
    await page.click("#open-logs");
    await page.click("#open-game");
    await page.waitForSelector("#snackbar:not([hidden])");
    assert.equal(
      await page.textContent(".snackbar-text"),
      "Не удалось записать файлы. Проверьте свободное место и права на папку игры",
    );
    await page.click("#open-logs");
    await page.waitForSelector("#auth:not([hidden])");
    assert.equal(await page.textContent(".snackbar-text"), "Сессия истекла, войдите снова");
    assert.deepEqual(
      (await sent(view, "open_folder")).map(([, args]) => args.which),
      ["game", "logs", "game", "logs"],
    );
    await view.close();
  });
});

describe("the changelog", () => {
  test("a new version opens it once; closing it any way marks the version seen", async () => {
    const view = await session.open({
      answers: signedOut({ startup: startupAnswer({ settings: { seenVersion: "0.2.2" } }) }),
    });
    const { page } = view;
    await page.waitForSelector("#changelog-dialog[open]");
    const entries = await page.$$eval("#changelog-list h3", (headings) =>
      headings.map((h) => [h.firstChild.textContent, h.querySelector("small").textContent, h.nextElementSibling.children.length]),
    );
    assert.deepEqual(entries, [
      ["0.2.3", "2026-10-06", 3],
      ["0.2.2", "2026-10-05", 1],
      ["0.2.1", "2026-10-04", 2],
      ["0.2.0", "2026-10-04", 4],
    ]);
    assert.equal((await sent(view, "save_settings")).length, 0);
    await page.keyboard.press("Escape");
    const [record] = await saved(view);
    assert.deepEqual(record, { ...SETTINGS, seenVersion: "0.2.3" });
    assert.equal(await page.textContent("#version"), "Лаунчер 0.2.3");

    // Opened again from the version line, it saves nothing.
    await call(page, "connection.js", "enter", STEVE);
    await page.click('.rail-item[data-page="settings"]');
    await page.click("#show-changelog");
    assert.ok(await visible(page, "#changelog-dialog"));
    assert.equal(await page.$$eval("#changelog-list h3", (list) => list.length), 4, "filled afresh");
    await page.click("#changelog-dialog [data-close]");
    await page.waitForTimeout(100);
    assert.equal((await sent(view, "save_settings")).length, 1);
    // Closed, it gives the focus back to the link that opened it.
    assert.equal(await page.evaluate(() => document.activeElement?.id), "show-changelog");
    await view.close();
  });

  // The sign-in shows while the changelog covers it; once the changelog
  // closes, the player types the login at once, and Tab goes on to the
  // password, not to the server button in the corner.
  for (const [how, close] of [
    ["Escape", (page) => page.keyboard.press("Escape")],
    ["its button", (page) => page.click("#changelog-dialog [data-close]")],
  ]) {
    test(`closed at start by ${how}, it leaves the focus on the login field`, async () => {
      const view = await session.open({
        answers: signedOut({ startup: startupAnswer({ settings: { seenVersion: "0.2.2" } }) }),
      });
      const { page } = view;
      await page.waitForSelector("#changelog-dialog[open]");
      await page.waitForSelector("#auth:not([hidden])");
      await close(page);
      await page.waitForSelector("#changelog-dialog:not([open])", { state: "attached" });
      // The dialog's close event comes in a task of its own after it closed;
      // until then the focus is still in it.
      await page
        .waitForFunction(
          () => {
            const active = document.activeElement;
            return active && active !== document.body && !active.closest("dialog");
          },
          null,
          { timeout: 5000 },
        )
        .catch(() => {});
      const focused = () =>
        page.evaluate(() => document.activeElement?.getAttribute("name") ?? document.activeElement?.tagName);
      assert.equal(await page.evaluate(() => document.activeElement?.closest("form")?.id), "panel-login");
      assert.equal(await focused(), "login");
      await page.keyboard.type("Steve");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "password");
      assert.equal(await page.inputValue('#panel-login [name="login"]'), "Steve");
      assert.deepEqual(view.errors, []);
      await view.close();
    });
  }

  for (const [name, startup] of [
    ["the version was seen", startupAnswer()],
    ["the version has no entry", { value: { ...startupAnswer({ settings: { seenVersion: "" } }).value, version: "9.9.9" } }],
  ]) {
    test(`no changelog by itself: ${name}`, async () => {
      const view = await session.open({ answers: signedOut({ startup }) });
      assert.equal(await visible(view.page, "#changelog-dialog"), false);
      assert.equal((await sent(view, "save_settings")).length, 0);
      await view.close();
    });
  }
});

describe("the update at start", () => {
  const OFFER = { version: "0.2.4", automatic: true };

  for (const [name, answer] of [
    ["no offer", { value: null }],
    ["the check is not there", { text: "command check_update not found" }],
  ]) {
    test(`${name}: the start goes on quietly`, async () => {
      const view = await session.open({ answers: signedIn(STEVE, { check_update: answer }) });
      const { page } = view;
      await page.waitForSelector("#main:not([hidden])");
      assert.equal(await page.textContent("#version"), "Лаунчер 0.2.3");
      assert.equal(await visible(page, "#snackbar"), false);
      assert.equal((await sent(view, "apply_update")).length, 0);
      await view.close();
    });
  }

  test("an offer this copy cannot apply: a snackbar and the version line", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, { check_update: { value: { ...OFFER, automatic: false } } }),
    });
    const { page } = view;
    await page.waitForSelector("#main:not([hidden])");
    assert.equal(await page.textContent(".snackbar-text"), "Доступна новая версия лаунчера: 0.2.4");
    assert.equal(await page.textContent("#version"), "Лаунчер 0.2.3 · доступна версия 0.2.4");
    assert.equal((await sent(view, "apply_update")).length, 0);
    await view.close();
  });

  test("an automatic update: the updating view and its bar, and nothing after while it works", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, { check_update: { value: OFFER }, apply_update: { hold: true } }),
    });
    const { page } = view;
    await page.waitForSelector("#updating:not([hidden])");
    assert.equal(await page.textContent("#update-detail"), "Версия 0.2.4. Лаунчер перезапустится сам.");
    const bar = () =>
      page.$eval("#update-progress", (e) => [e.classList.contains("indeterminate"), e.style.getPropertyValue("--p")]);
    assert.deepEqual(await bar(), [true, ""]);
    await view.emit("progress", { stage: "verify", done: 0, total: 0, detail: "" });
    assert.deepEqual(await bar(), [true, ""]);
    await view.emit("progress", { stage: "update", done: 0, total: 4000000, detail: "" });
    assert.deepEqual(await bar(), [false, "0.0000"]);
    await view.emit("progress", { stage: "update", done: 3000000, total: 4000000, detail: "" });
    assert.deepEqual(await bar(), [false, "0.7500"]);
    await view.emit("progress", { stage: "update", done: 0, total: 0, detail: "" });
    assert.deepEqual(await bar(), [true, "0"]);
    assert.equal(await page.textContent("#launch-title"), "Всё готово к игре", "the launch bar is untouched");
    // A successful apply_update never answers: the launcher restarts.
    await page.waitForTimeout(300);
    assert.equal((await sent(view, "backend_config")).length, 0);
    assert.ok(await visible(page, "#updating"));
    await view.close();
  });

  test("an update that fails: the fixed message, then the start goes on", async () => {
    const view = await session.open({
      answers: signedIn(STEVE, {
        check_update: { value: OFFER },
        apply_update: { error: { code: "checksum", message: "bad file", backend: false } },
      }),
      wait: false,
    });
    const { page } = view;
    await page.waitForSelector("#main:not([hidden])");
    assert.equal(await page.textContent(".snackbar-text"), "Не удалось обновить лаунчер. Попробуем при следующем запуске");
    assert.equal(await page.textContent("#version"), "Лаунчер 0.2.3 · доступна версия 0.2.4");
    await view.close();
  });
});
