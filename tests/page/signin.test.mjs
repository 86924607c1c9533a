// The sign-in view's panels in Chromium with the stand-in shell: every
// panel's way on and the command it sends, the forms' refusals, and the one
// resend countdown of both code panels.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { STEVE, pageSession, signedOut } from "./harness.mjs";
import { sent, snackShows, snackText, visible } from "./queries.mjs";

const session = pageSession();

const NETWORK = { error: { code: "network", message: "error sending request", backend: false } };

async function tab(page) {
  return page.$eval("#auth-tabs .seg-item.selected", (item) => item.dataset.panel);
}

async function shownPanel(page) {
  return page.$eval("#auth .panel:not([hidden])", (panel) => panel.id);
}

describe("panels", () => {
  test("login: the two fields as typed, the form reset, then the home page", async () => {
    const view = await session.open({ answers: signedOut({ login: { value: STEVE } }) });
    const { page } = view;
    await page.fill('[name="login"]', " Steve ");
    await page.fill('#panel-login [name="password"]', "secret");
    await page.click('#panel-login [type="submit"]');
    await page.waitForSelector("#main:not([hidden])");
    assert.deepEqual(await sent(view, "login"), [["login", { login: " Steve ", password: "secret" }]]);
    assert.equal(await page.inputValue('[name="login"]'), "");
    assert.equal(await page.textContent("#play-name"), "Steve");
    await view.close();
  });

  test("registration: the code panel names the address, the code signs the new account in", async () => {
    const view = await session.open({
      answers: signedOut({ register_start: { value: null }, register_confirm: { value: STEVE } }),
    });
    const { page } = view;
    await page.click('#auth-tabs [data-panel="register"]');
    assert.equal(await shownPanel(page), "panel-register");
    assert.equal(await page.evaluate(() => document.activeElement.name), "name", "the first input is focused");
    await page.fill('#panel-register [name="name"]', "Steve");
    await page.fill('#panel-register [name="email"]', "steve@example.net");
    await page.fill('#panel-register [name="password"]', "long enough");
    // A code typed before, in an earlier round, is gone when the panel shows.
    await page.$eval('#panel-register-code [name="code"]', (input) => (input.value = "999999"));
    await page.click('#panel-register [type="submit"]');
    await page.waitForSelector("#panel-register-code:not([hidden])");
    assert.equal(await tab(page), "register");
    assert.equal(
      await page.textContent("#panel-register-code .code-hint"),
      "Мы отправили код на steve@example.net. Он действует 15 минут.",
    );
    assert.equal(await page.inputValue('#panel-register-code [name="code"]'), "");
    await page.fill('#panel-register-code [name="code"]', "123456");
    await page.click('#panel-register-code [type="submit"]');
    await page.waitForSelector("#main:not([hidden])");
    assert.deepEqual(await sent(view, "register_start", "register_confirm"), [
      ["register_start", { name: "Steve", email: "steve@example.net", password: "long enough" }],
      ["register_confirm", { email: "steve@example.net", code: "123456" }],
    ]);
    assert.equal(await page.inputValue('#panel-register [name="name"]'), "", "the registration is forgotten");
    await view.close();
  });

  test("password reset: the address carried over, the code and new password, back at login", async () => {
    const view = await session.open({
      answers: signedOut({ reset_start: { value: null }, reset_confirm: { value: null } }),
    });
    const { page } = view;
    await page.fill('[name="login"]', "steve@example.net");
    await page.click("#to-reset");
    assert.equal(await shownPanel(page), "panel-reset");
    assert.equal(await tab(page), "login");
    assert.equal(await page.inputValue('#panel-reset [name="email"]'), "steve@example.net");
    await page.click('#panel-reset [type="submit"]');
    await page.waitForSelector("#panel-reset-code:not([hidden])");
    assert.equal(
      await page.textContent("#panel-reset-code .code-hint"),
      "Если такой аккаунт есть, код уже на steve@example.net.",
    );
    await page.fill('#panel-reset-code [name="code"]', "123456");
    await page.fill('#panel-reset-code [name="password"]', "a new password");
    await page.click('#panel-reset-code [type="submit"]');
    await page.waitForSelector("#panel-login:not([hidden])");
    assert.equal(await snackText(page), "Пароль изменён. Войдите с новым паролем");
    assert.equal(await page.inputValue('#panel-reset-code [name="password"]'), "");
    assert.deepEqual(await sent(view, "reset_start", "reset_confirm"), [
      ["reset_start", { email: "steve@example.net" }],
      ["reset_confirm", { email: "steve@example.net", code: "123456", password: "a new password" }],
    ]);
    await view.close();
  });

  test("a nick in the login field is not carried to the reset; back buttons and tabs", async () => {
    const view = await session.open({
      answers: signedOut({ reset_start: { value: null }, register_start: { value: null } }),
    });
    const { page } = view;
    await page.fill('[name="login"]', "Steve");
    await page.click("#to-reset");
    assert.equal(await page.inputValue('#panel-reset [name="email"]'), "");
    await page.fill('#panel-reset [name="email"]', "steve@example.net");
    await page.click('#panel-reset [type="submit"]');
    await page.waitForSelector("#panel-reset-code:not([hidden])");
    const steps = [
      ["#panel-reset-code [data-back]", "panel-reset", "login"],
      ["#panel-reset [data-back]", "panel-login", "login"],
      ['#auth-tabs [data-panel="register"]', "panel-register", "register"],
      ['#auth-tabs [data-panel="login"]', "panel-login", "login"],
    ];
    for (const [button, panel, selected] of steps) {
      await page.click(button);
      assert.equal(await shownPanel(page), panel, button);
      assert.equal(await tab(page), selected, button);
    }
    await page.click('#auth-tabs [data-panel="register"]');
    await page.fill('#panel-register [name="name"]', "Steve");
    await page.fill('#panel-register [name="email"]', "steve@example.net");
    await page.fill('#panel-register [name="password"]', "long enough");
    await page.click('#panel-register [type="submit"]');
    await page.waitForSelector("#panel-register-code:not([hidden])");
    await page.click("#panel-register-code [data-back]");
    assert.equal(await shownPanel(page), "panel-register");
    assert.equal(await tab(page), "register");
    await view.close();
  });

  test("values the form refuses send nothing", async () => {
    const view = await session.open({
      answers: signedOut({ register_start: { value: null }, reset_start: { value: null } }),
    });
    const { page } = view;
    await page.click('#auth-tabs [data-panel="register"]');
    // A 17th character cannot be typed; set by script, the pattern refuses it.
    const cases = [
      ["name", "ab-c", true],
      ["name", "A".repeat(17), true, "set"],
      ["name", "Steve_1", false],
      ["password", "7 chars", true],
      ["password", "8 chars!", false],
      ["email", "steve", true],
    ];
    for (const [name, value, refused, how] of cases) {
      await page.fill('#panel-register [name="name"]', "Steve");
      await page.fill('#panel-register [name="email"]', "steve@example.net");
      await page.fill('#panel-register [name="password"]', "long enough");
      const input = `#panel-register [name="${name}"]`;
      if (how === "set") await page.$eval(input, (element, text) => (element.value = text), value);
      else await page.fill(input, value);
      await page.click('#panel-register [type="submit"]', { noWaitAfter: true });
      const marked = await page.$eval(`#panel-register [name="${name}"]`, (input) =>
        input.closest(".field").classList.contains("invalid"),
      );
      assert.equal(marked, refused, `${name} ${value}`);
      if (!refused) {
        await page.waitForSelector("#panel-register-code:not([hidden])");
        await page.click("#panel-register-code [data-back]");
      }
    }
    assert.equal((await sent(view, "register_start")).length, 2);
    await view.close();
  });

  test("codes of 5 digits or with a letter are refused", async () => {
    const view = await session.open({
      answers: signedOut({ reset_start: { value: null }, reset_confirm: { value: null } }),
    });
    const { page } = view;
    await page.click("#to-reset");
    await page.fill('#panel-reset [name="email"]', "steve@example.net");
    await page.click('#panel-reset [type="submit"]');
    await page.waitForSelector("#panel-reset-code:not([hidden])");
    await page.fill('#panel-reset-code [name="password"]', "a new password");
    for (const code of ["12345", "12a456"]) {
      await page.fill('#panel-reset-code [name="code"]', code);
      await page.click('#panel-reset-code [type="submit"]');
      assert.ok(await page.$eval("#panel-reset-code .field.code", (field) => field.classList.contains("invalid")), code);
    }
    assert.deepEqual(await sent(view, "reset_confirm"), []);
    await view.close();
  });

  test("a refused submit shows the backend's message in the panel's error line", async () => {
    const refusal = { error: { code: "conflict", message: "Ник уже занят", backend: true } };
    const view = await session.open({ answers: signedOut({ register_start: refusal }) });
    const { page } = view;
    await page.click('#auth-tabs [data-panel="register"]');
    await page.fill('#panel-register [name="name"]', "Steve");
    await page.fill('#panel-register [name="email"]', "steve@example.net");
    await page.fill('#panel-register [name="password"]', "long enough");
    await page.click('#panel-register [type="submit"]');
    await page.waitForSelector("#panel-register .form-error:not([hidden])");
    assert.equal(await page.textContent("#panel-register .form-error"), "Ник уже занят");
    assert.equal(await shownPanel(page), "panel-register");
    // Showing the panel again hides the old error.
    await page.click('#auth-tabs [data-panel="login"]');
    await page.click('#auth-tabs [data-panel="register"]');
    assert.equal(await visible(page, "#panel-register .form-error"), false);
    await view.close();
  });
});

describe("the resend countdown", () => {
  async function registered(answers = {}) {
    const view = await session.open({
      clock: true,
      answers: signedOut({ register_start: { value: null }, reset_start: { value: null }, ...answers }),
    });
    const { page } = view;
    await page.click('#auth-tabs [data-panel="register"]');
    await page.fill('#panel-register [name="name"]', "Steve");
    await page.fill('#panel-register [name="email"]', "steve@example.net");
    await page.fill('#panel-register [name="password"]', "long enough");
    await page.click('#panel-register [type="submit"]');
    await page.waitForSelector("#panel-register-code:not([hidden])");
    return view;
  }

  // Both buttons, the hidden panel's too: [text, disabled] each.
  function buttons(page) {
    return page.$$eval(".resend", (list) => list.map((button) => [button.textContent, button.disabled]));
  }

  function both(text, disabled) {
    return [
      [text, disabled],
      [text, disabled],
    ];
  }

  test("one count for both panels, rounded up, ending enabled; then it stops", async () => {
    const view = await registered();
    const { page } = view;
    assert.deepEqual(await buttons(page), both("Отправить снова через 60 с", true));
    const steps = [
      [500, "Отправить снова через 60 с"],
      [500, "Отправить снова через 59 с"],
      [58000, "Отправить снова через 1 с"],
      [999, "Отправить снова через 1 с"],
    ];
    for (const [ms, text] of steps) {
      await page.clock.runFor(ms);
      assert.deepEqual(await buttons(page), both(text, true), `after ${ms} ms more`);
    }
    await page.clock.runFor(1);
    // The next tick, at most 500 ms later, ends the count.
    await page.clock.runFor(500);
    assert.deepEqual(await buttons(page), both("Отправить снова", false));
    await page.evaluate(() => {
      for (const button of document.querySelectorAll(".resend")) button.textContent = "untouched";
    });
    await page.clock.runFor(5000);
    assert.deepEqual(await buttons(page), both("untouched", false), "no tick after the end");
    await view.close();
  });

  test("a resend sends the registration again and restarts the count at 60", async () => {
    const view = await registered();
    const { page } = view;
    await page.clock.runFor(61000);
    await page.click("#panel-register-code .resend");
    await page.waitForFunction(() => document.querySelector(".resend").disabled);
    assert.deepEqual(await buttons(page), both("Отправить снова через 60 с", true));
    assert.equal(await snackText(page), "Код отправлен ещё раз");
    const starts = await sent(view, "register_start");
    assert.equal(starts.length, 2);
    assert.deepEqual(starts[1], starts[0]);
    await view.close();
  });

  test("a failed resend goes to the snackbar and leaves the button free", async () => {
    const view = await registered({ register_start: [{ value: null }, NETWORK] });
    const { page } = view;
    await page.clock.runFor(61000);
    await page.click("#panel-register-code .resend");
    await snackShows(page, "Нет связи с сервером. Проверьте интернет и попробуйте ещё раз");
    assert.deepEqual(await buttons(page), both("Отправить снова", false));
    assert.doesNotMatch(await page.getAttribute("#panel-register-code .resend", "class"), /loading/);
    await view.close();
  });

  test("a reset code sent later restarts the same count", async () => {
    const view = await registered();
    const { page } = view;
    await page.clock.runFor(30000);
    assert.deepEqual(await buttons(page), both("Отправить снова через 30 с", true));
    await page.click('#auth-tabs [data-panel="login"]');
    await page.click("#to-reset");
    await page.fill('#panel-reset [name="email"]', "steve@example.net");
    await page.click('#panel-reset [type="submit"]');
    await page.waitForSelector("#panel-reset-code:not([hidden])");
    assert.deepEqual(await buttons(page), both("Отправить снова через 60 с", true));
    await page.clock.runFor(60500);
    await page.click("#panel-reset-code .resend");
    await page.waitForFunction(() => document.querySelector(".resend").disabled);
    assert.deepEqual((await sent(view, "reset_start")).at(-1), ["reset_start", { email: "steve@example.net" }]);
    await view.close();
  });
});
