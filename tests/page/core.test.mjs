// The page core in Chromium: the snackbar and colour fades under a fake
// clock, form handling, data shown as text, the document's guards and
// reduced motion.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  STEVE,
  TWO_PACKS,
  call,
  pageSession,
  settled,
  signedIn,
  signedOut,
  startupAnswer,
} from "./harness.mjs";

const session = pageSession();

const MARKUP = '<img src="x" onerror="window.hacked = 1"><b>жирный</b>&amp;';

test("the snackbar: a new message replaces the old, replays its entry and gets its full time", async () => {
  const view = await session.open({ clock: true });
  const { page } = view;
  const bar = page.locator("#snackbar");
  await call(page, "snackbar.js", "snack", "первое");
  const first = await page.evaluate(() => {
    window.firstEntry = document.querySelector("#snackbar").getAnimations()[0];
    return window.firstEntry.animationName;
  });
  assert.equal(first, "snack-in");
  await page.clock.runFor(1000);
  await page.evaluate(async () => {
    const { snack } = await import("/snackbar.js");
    snack("второе", {
      label: "Логи",
      run: () => (window.ranWhileHidden = document.querySelector("#snackbar").hidden),
    });
  });
  assert.equal(await page.textContent("#snackbar .snackbar-text"), "второе");
  assert.equal(await page.textContent("#snackbar button"), "Логи");
  assert.ok(
    await page.evaluate(() => {
      const now = document.querySelector("#snackbar").getAnimations()[0];
      return now !== window.firstEntry && now.animationName === "snack-in";
    }),
    "the entry plays again",
  );
  // 9000 ms from the second message, not from the first.
  await page.clock.runFor(8999);
  assert.ok(await bar.isVisible());
  await page.clock.runFor(1);
  assert.ok(!(await bar.isVisible()));

  await call(page, "snackbar.js", "snack", "без действия");
  assert.ok(!(await page.locator("#snackbar button").isVisible()));
  await page.clock.runFor(4999);
  assert.ok(await bar.isVisible());
  await page.clock.runFor(1);
  assert.ok(!(await bar.isVisible()));

  await page.evaluate(async () => {
    const { snack } = await import("/snackbar.js");
    snack("с действием", { label: "Логи", run: () => (window.ranWhileHidden = document.querySelector("#snackbar").hidden) });
  });
  // A click during the entry can land where the button was a frame before.
  await settled(page);
  await page.click("#snackbar button");
  assert.equal(await page.evaluate(() => window.ranWhileHidden), true);
  await view.close();
});

test("a change of colours fades over 350 ms and tells the page once, at its end", async () => {
  const view = await session.open({
    clock: true,
    answers: signedIn(STEVE, { startup: startupAnswer({ settings: { colorMode: "off", hue: 200 } }) }),
  });
  const { page } = view;
  await page.evaluate(() => {
    window.themeChanges = 0;
    document.addEventListener("themechange", () => window.themeChanges++);
  });
  const primary = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"));
  const pink = await primary();
  const target = await page.evaluate(async () => `rgb(${(await import("/theme.js")).tone(80, 42, 200).join(" ")})`);
  await page.click('.rail-item[data-page="settings"]');
  // The save and the start of the fade are microtasks of the click.
  await page.click('#color-mode [data-mode="manual"]');
  assert.equal(await page.locator("#hue-item").isVisible(), true);
  assert.equal(await primary(), pink, "the fade starts from the colours shown");
  await page.clock.runFor(170);
  const halfway = await primary();
  assert.notEqual(halfway, pink);
  assert.notEqual(halfway, target);
  assert.equal(await page.evaluate(() => window.themeChanges), 0);
  await page.clock.runFor(200);
  assert.equal(await primary(), target);
  assert.equal(await page.evaluate(() => window.themeChanges), 1);
  await view.close();
});

test("forms: every invalid field marked, the first focused, typing clears one mark", async () => {
  const view = await session.open();
  const { page } = view;
  await page.click('#panel-login [type="submit"]');
  const marks = () => page.$$eval("#panel-login .field", (fields) => fields.map((f) => f.classList.contains("invalid")));
  assert.deepEqual(await marks(), [true, true]);
  assert.equal(await page.evaluate(() => document.activeElement.name), "login");
  await page.keyboard.type("Steve");
  assert.deepEqual(await marks(), [false, true]);
  assert.ok(!(await view.commands()).includes("login"), "nothing is sent");
  await view.close();
});

test("forms: the button waits through a failure, and Enter while it waits sends nothing", async () => {
  const view = await session.open({ answers: signedOut({ login: { hold: true } }) });
  const { page } = view;
  await page.fill('[name="login"]', "Steve");
  await page.fill('#panel-login [name="password"]', "secret");
  await page.press('#panel-login [name="password"]', "Enter");
  const button = page.locator('#panel-login [type="submit"]');
  assert.match(await button.getAttribute("class"), /\bloading\b/);
  await page.press('#panel-login [name="password"]', "Enter");
  await page.click('#panel-login [type="submit"]', { force: true });
  const logins = (await view.calls()).filter((c) => c.command === "login");
  assert.deepEqual(logins.map((c) => c.args), [{ login: "Steve", password: "secret" }]);
  await view.release("login", { error: { code: "unauthorized", message: "", backend: true } });
  await page.waitForSelector("#panel-login .form-error:not([hidden])");
  assert.equal(await page.textContent("#panel-login .form-error"), "Неверный логин или пароль");
  assert.doesNotMatch(await button.getAttribute("class"), /\bloading\b/);
  await view.close();
});

test("markup in a message, a pack name, a nick or a path is shown as text", async () => {
  const packs = structuredClone(TWO_PACKS);
  packs.value.packs[0].name = MARKUP;
  packs.value.packs[0].dir = MARKUP;
  const view = await session.open({
    answers: signedIn({ ...STEVE, name: MARKUP, email: MARKUP }, { packs }),
  });
  const { page } = view;
  await page.evaluate(() => {
    window.added = [];
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.added.push(node.nodeName);
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.evaluate(async (markup) => {
    (await import("/forms.js")).showFormError(document.querySelector("#panel-login"), markup);
    (await import("/snackbar.js")).snack(markup);
    (await import("/connection.js")).failed({ code: "x", message: markup, backend: true });
  }, MARKUP);
  for (const selector of [
    "#play-name",
    "#account-name",
    "#account-email",
    "#pack-name",
    "#game-dir",
    "#panel-login .form-error",
    "#snackbar .snackbar-text",
  ]) {
    assert.equal(await page.textContent(selector), MARKUP, selector);
    assert.equal(await page.$eval(selector, (e) => e.children.length), 0, selector);
  }
  assert.deepEqual(await page.evaluate(() => window.added.filter((name) => name !== "#text")), []);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await view.close();
});

test("the document cancels file drops and keeps the context menu for inputs only", async () => {
  const view = await session.open();
  const cancelled = await view.page.evaluate(() => {
    const fire = (target, type) => {
      const event = type === "contextmenu"
        ? new MouseEvent(type, { bubbles: true, cancelable: true })
        : new DragEvent(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const input = document.querySelector('[name="login"]');
    const heading = document.querySelector("#panel-login h2");
    return {
      dragover: fire(heading, "dragover"),
      drop: fire(document.body, "drop"),
      menu: fire(heading, "contextmenu"),
      menuInInput: fire(input, "contextmenu"),
    };
  });
  assert.deepEqual(cancelled, { dragover: true, drop: true, menu: true, menuInInput: false });
  await view.close();
});

test("reduced motion: every animation and transition lasts 1 ms and runs once", async () => {
  const view = await session.open({ reducedMotion: "reduce", answers: signedIn() });
  const { page } = view;
  await call(page, "home.js", "setLaunch", "working");
  const timings = await page.evaluate(() => {
    const read = (selector, pseudo) => {
      const style = getComputedStyle(document.querySelector(selector), pseudo);
      return [style.animationDuration, style.animationIterationCount, style.transitionDuration];
    };
    return {
      view: read("#main"),
      wave: read("#progress .wave"),
      badge: read(".launch-badge .shape"),
      button: read("#play", "::before"),
      field: read('[name="login"]'),
    };
  });
  for (const [name, [duration, count, transition]] of Object.entries(timings)) {
    assert.equal(duration, "0.001s", name);
    assert.equal(count, "1", name);
    assert.match(transition, /^0\.001s(, 0\.001s)*$/, name);
  }
  await view.close();
});
