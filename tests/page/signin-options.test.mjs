// The sign-in view's ways around the panels in Chromium with the stand-in
// shell: Google with its nick dialog, the backend's options, offline and
// retry, and the server dialog.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { STEVE, pageSession, signedOut, startupAnswer } from "./harness.mjs";
import { sent, snackShows, snackText, visible } from "./queries.mjs";

const session = pageSession();

const NETWORK = { error: { code: "network", message: "error sending request", backend: false } };

describe("Google", () => {
  const GOOGLE = { backend_config: { value: { allowRegister: true, googleClientId: "client" } } };

  test("a first sign-in asks for a nick, shows a refusal in the dialog and signs in", async () => {
    const view = await session.open({
      answers: signedOut({ ...GOOGLE, google_login: { hold: true } }),
    });
    const { page } = view;
    await page.click("#google");
    assert.equal(await snackText(page), "Продолжите вход в браузере…");
    assert.match(await page.getAttribute("#google", "class"), /\bloading\b/);
    // While the browser is open, neither a key nor a click starts another.
    await page.focus("#google");
    await page.keyboard.press("Enter");
    await page.click("#google", { force: true });
    assert.deepEqual(await sent(view, "google_login"), [["google_login", { name: null }]]);

    await page.evaluate(() => {
      const form = document.querySelector("#nick-dialog form");
      form.querySelector("[name=name]").value = "left over";
      form.querySelector(".form-error").hidden = false;
    });
    await view.release("google_login", { error: { code: "name_required", message: "Нужен ник", backend: true } });
    await page.waitForSelector("#nick-dialog[open]");
    assert.equal(await page.evaluate(() => document.querySelector("#nick-dialog").matches(":modal")), true);
    assert.equal(await page.inputValue('#nick-dialog [name="name"]'), "");
    assert.equal(await visible(page, "#nick-dialog .form-error"), false);
    assert.doesNotMatch(await page.getAttribute("#google", "class"), /\bloading\b/);

    await page.fill('#nick-dialog [name="name"]', "ab-c");
    await page.click('#nick-dialog [type="submit"]');
    assert.ok(await page.$eval("#nick-dialog .field", (field) => field.classList.contains("invalid")));
    assert.equal((await sent(view, "google_login")).length, 1, "a refused nick sends nothing");

    await page.fill('#nick-dialog [name="name"]', "Steve");
    await page.press('#nick-dialog [name="name"]', "Enter");
    await page.press('#nick-dialog [name="name"]', "Enter");
    await view.release("google_login", { error: { code: "conflict", message: "Ник уже занят", backend: true } });
    await page.waitForSelector("#nick-dialog .form-error:not([hidden])");
    assert.equal(await page.textContent("#nick-dialog .form-error"), "Ник уже занят");
    assert.ok(await visible(page, "#nick-dialog"), "the dialog stays open");

    await page.fill('#nick-dialog [name="name"]', "Alex");
    await page.click('#nick-dialog [type="submit"]');
    await view.release("google_login", { value: { ...STEVE, name: "Alex" } });
    await page.waitForSelector("#main:not([hidden])");
    assert.equal(await visible(page, "#nick-dialog"), false);
    assert.equal(await page.textContent("#play-name"), "Alex");
    assert.deepEqual(await sent(view, "google_login"), [
      ["google_login", { name: null }],
      ["google_login", { name: "Steve" }],
      ["google_login", { name: "Alex" }],
    ]);
    await view.close();
  });

  const FAILURES = [
    [{ error: { code: "google_unavailable", message: "", backend: false } }, "Вход через Google сейчас недоступен"],
    [{ error: { code: "google_cancelled", message: "", backend: false } }, "Вход через Google отменён"],
    [{ text: "command google_login not found" }, "Что-то пошло не так. Попробуйте ещё раз"],
  ];
  for (const [answer, message] of FAILURES) {
    test(`a failure without the dialog goes to the snackbar: ${message}`, async () => {
      const view = await session.open({ answers: signedOut({ ...GOOGLE, google_login: answer }) });
      const { page } = view;
      await page.click("#google");
      await snackShows(page, message);
      assert.equal(await visible(page, "#nick-dialog"), false);
      assert.ok(await visible(page, "#auth"));
      await view.close();
    });
  }

  test("the nick dialog's cancel closes it", async () => {
    const view = await session.open({
      answers: signedOut({ ...GOOGLE, google_login: { error: { code: "name_required", message: "", backend: true } } }),
    });
    const { page } = view;
    await page.click("#google");
    await page.waitForSelector("#nick-dialog[open]");
    await page.click("#nick-dialog [data-close]");
    assert.equal(await visible(page, "#nick-dialog"), false);
    await view.close();
  });
});

describe("the backend's options", () => {
  const CASES = [
    ["open, no Google", { value: { allowRegister: true, googleClientId: null } }, false, false, ""],
    ["closed, with Google", { value: { allowRegister: false, googleClientId: "client" } }, true, true, "Регистрация сейчас закрыта"],
    ["offline", NETWORK, false, false, ""],
  ];
  for (const [name, config, google, closed, title] of CASES) {
    test(name, async () => {
      const view = await session.open({ answers: signedOut({ backend_config: config }) });
      const { page } = view;
      assert.equal(await visible(page, "#offline"), "error" in config);
      assert.equal(await visible(page, "#google-box"), google);
      const register = page.locator('#auth-tabs [data-panel="register"]');
      assert.equal(await register.isDisabled(), closed);
      assert.equal(await register.getAttribute("title"), title);
      await view.close();
    });
  }

  test("retry with the backend back: the banner goes, the sign-in view stays, no account asked", async () => {
    const view = await session.open({
      answers: signedOut({
        backend_config: [NETWORK, { value: { allowRegister: false, googleClientId: "client" } }],
        account: { value: STEVE },
      }),
    });
    const { page } = view;
    assert.ok(await visible(page, "#offline"));
    const before = (await view.commands()).length;
    await page.click("#offline-retry");
    await page.waitForSelector("#offline", { state: "hidden" });
    assert.deepEqual((await view.commands()).slice(before), ["backend_config"]);
    assert.ok(await visible(page, "#auth"));
    assert.ok(await visible(page, "#google-box"));
    assert.ok(await page.locator('#auth-tabs [data-panel="register"]').isDisabled());
    await view.close();
  });

  // A slow backend: a second reading starts while the first is still
  // waiting, the newer is answered first and the older comes back last. What
  // the newer answer showed stays: the banner, the options and the calls.
  const HELD = { hold: true };
  const GOOGLE = { value: { allowRegister: false, googleClientId: "client" } };
  // Each way starts two readings, both held, and gives the calls they make
  // from the older one on.
  const READINGS = {
    async retries(view) {
      const before = (await view.commands()).length;
      await view.page.click("#offline-retry");
      await view.page.click("#offline-retry");
      return before;
    },
    // The start's connect is the older; the newer is one the page would
    // start for a changed backend address.
    async connects(view) {
      await view.page.waitForFunction(() => window.standIn.held().length === 1);
      const before = (await view.commands()).indexOf("backend_config");
      await view.page.evaluate(() => {
        import("/connection.js").then((connection) => connection.connect());
      });
      return before;
    },
  };
  const OVERLAPS = [
    {
      name: "two retries, the older answered offline",
      readings: "retries",
      answers: [NETWORK, HELD],
      newer: GOOGLE,
      older: NETWORK,
      offline: false,
      commands: ["backend_config", "backend_config"],
    },
    {
      name: "two retries, the older answered online",
      readings: "retries",
      answers: [NETWORK, HELD],
      newer: NETWORK,
      older: GOOGLE,
      offline: true,
      commands: ["backend_config", "backend_config"],
    },
    {
      name: "two connects, the older answered offline: the account asked once",
      readings: "connects",
      answers: HELD,
      newer: GOOGLE,
      older: NETWORK,
      offline: false,
      commands: ["backend_config", "backend_config", "account"],
    },
  ];
  // Every step the answers set off runs on the page's microtasks: one
  // macrotask later they are done.
  const settle = (page) => page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  for (const { name, readings, answers, newer, older, offline, commands } of OVERLAPS) {
    test(`two readings overlap: ${name}`, async () => {
      // While the start's own reading is held, no view shows.
      const view = await session.open({
        answers: signedOut({ backend_config: answers }),
        wait: readings === "retries",
      });
      const { page } = view;
      const before = await READINGS[readings](view);
      await page.waitForFunction(() => window.standIn.held().length === 2);
      const seen = async () => ({
        auth: await visible(page, "#auth"),
        offline: await visible(page, "#offline"),
        google: await visible(page, "#google-box"),
        commands: (await view.commands()).slice(before),
      });
      await view.release("backend_config", newer, true);
      await settle(page);
      const shown = await seen();
      assert.deepEqual(shown, { auth: true, offline, google: !offline, commands }, "the newer answer");
      await view.release("backend_config", older);
      await settle(page);
      assert.deepEqual(await seen(), shown, "the older answer");
      assert.deepEqual(view.errors, []);
      await view.close();
    });
  }
});

describe("the server dialog", () => {
  const CUSTOM = "http://127.0.0.1:9";

  async function opened(answers = {}) {
    const view = await session.open({
      answers: signedOut({ startup: startupAnswer({ settings: { backendUrl: CUSTOM } }), ...answers }),
    });
    await view.page.click("#open-server");
    await view.page.waitForSelector("#server-dialog[open]");
    return view;
  }

  test("opens modal with the stored address; empty stays open and marked", async () => {
    const view = await opened();
    const { page } = view;
    assert.equal(await page.evaluate(() => document.querySelector("#server-dialog").matches(":modal")), true);
    assert.equal(await page.inputValue('#server-dialog [name="url"]'), CUSTOM);
    assert.equal(await page.textContent("#server-dialog p"), "Меняйте, только если вас попросили");
    await page.fill('#server-dialog [name="url"]', "");
    await page.click('#server-dialog [type="submit"]');
    assert.ok(await visible(page, "#server-dialog"));
    assert.ok(await page.$eval("#server-dialog .field", (field) => field.classList.contains("invalid")));
    assert.deepEqual(await sent(view, "save_settings"), []);
    await page.click("#server-dialog [data-close]");
    assert.equal(await visible(page, "#server-dialog"), false);
    // Opened again: the stored address, unmarked.
    await page.click("#open-server");
    assert.equal(await page.inputValue('#server-dialog [name="url"]'), CUSTOM);
    assert.equal(await page.$eval("#server-dialog .field", (field) => field.classList.contains("invalid")), false);
    await view.close();
  });

  test("the default address fills the field only; saving a changed address connects anew", async () => {
    const view = await opened();
    const { page } = view;
    await page.click("#server-default");
    assert.equal(await page.inputValue('#server-dialog [name="url"]'), "https://larkspire.example.net");
    assert.deepEqual(await sent(view, "save_settings"), [], "nothing saved yet");
    const before = (await view.commands()).length;
    await page.click('#server-dialog [type="submit"]');
    await page.waitForFunction(
      (count) => window.standIn.calls().slice(count).some((call) => call.command === "account"),
      before,
    );
    assert.equal(await visible(page, "#server-dialog"), false);
    const saves = await sent(view, "save_settings");
    assert.equal(saves.length, 1);
    assert.equal(saves[0][1].settings.backendUrl, "https://larkspire.example.net");
    assert.equal(saves[0][1].settings.memoryMb, 4096, "the whole record");
    assert.deepEqual((await view.commands()).slice(before), ["save_settings", "backend_config", "account"]);
    await view.close();
  });

  test("saving the same address stores it and does not connect again", async () => {
    const view = await opened();
    const { page } = view;
    const before = (await view.commands()).length;
    await page.click('#server-dialog [type="submit"]');
    await page.waitForFunction((count) => window.standIn.calls().length > count, before);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    assert.deepEqual((await view.commands()).slice(before), ["save_settings"]);
    await view.close();
  });
});
