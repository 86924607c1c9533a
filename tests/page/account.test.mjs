// The account page in Chromium with the stand-in shell: which files are tried
// on, what the figures and heads show meanwhile, applying, cancelling and
// removing, the arm switch, dropped files, an expired session and the
// password change.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { STEVE, pageSession, signedIn } from "./harness.mjs";
import { sent, snackShows, visible } from "./queries.mjs";
import { FACE, base64, skinPng } from "./skin-files.mjs";

const session = pageSession();

const APPLIED = skinPng({ face: [30, 160, 90, 255] });
const TRIED = skinPng({ bytes: 24000 });
const WITH_SKIN = { ...STEVE, skin: { png: base64(APPLIED), slim: false } };

async function accountPage(account = STEVE, more = {}) {
  const view = await session.open({ answers: signedIn(account, more) });
  await view.page.click('.rail-item[data-page="account"]');
  return view;
}

function choose(page, buffer, name = "skin.png", mimeType = "image/png") {
  return page.setInputFiles("#skin-file", { name, mimeType, buffer });
}

// What the page shows of the skins: the figures' state, the heads' face
// pixel, the switch and the buttons.
function shown(page) {
  return page.evaluate(async () => {
    const { state, viewers } = await import("/page-state.js");
    const head = document.querySelector("#page-account canvas.head");
    return {
      pending: state.pending ? { slim: state.pending.slim } : null,
      accountFigure: { custom: viewers.account.custom, slim: viewers.account.slim },
      heroFigure: { custom: viewers.hero.custom, slim: viewers.hero.slim },
      head: [...head.getContext("2d").getImageData(1, 1, 1, 1).data],
      model: document.querySelector("#skin-model .selected")?.dataset.slim ?? null,
      modelDisabled: [...document.querySelectorAll("#skin-model .seg-item")].map((item) => item.disabled),
      removeDisabled: document.querySelector("#skin-remove").disabled,
      bar: !document.querySelector("#skin-pending").hidden,
      hint: !document.querySelector(".stage-hint").hidden,
    };
  });
}

// Waits until the figures took what the page last asked for.
function settled(page, pending) {
  return page.waitForFunction(
    async (wanted) => (await import("/page-state.js")).state.pending !== null === wanted,
    pending,
  );
}

describe("trying a skin on", () => {
  const REFUSED = [
    ["24001 bytes", () => skinPng({ bytes: 24001 }), "image/png", "Файл слишком большой: максимум 24000 байт"],
    ["64 × 32", () => skinPng({ width: 64, height: 32 }), "image/png", "Скин должен быть PNG 64×64"],
    ["not a picture", () => Buffer.from("not a picture at all"), "image/png", "Скин должен быть PNG 64×64"],
  ];
  for (const [name, file, mimeType, message] of REFUSED) {
    test(`refused: ${name}, and a try-on under way stays`, async () => {
      const view = await accountPage();
      const { page } = view;
      await choose(page, TRIED);
      await page.waitForSelector("#skin-pending:not([hidden])");
      await choose(page, file(), "refused.png", mimeType);
      await snackShows(page, message);
      const after = await shown(page);
      assert.equal(after.bar, true);
      assert.equal(after.accountFigure.custom, true);
      assert.deepEqual(await sent(view, "set_skin"), []);
      await view.close();
    });
  }

  test("a JPEG of 64 × 64 is refused: only PNGs go to the backend", async () => {
    const view = await accountPage();
    const { page } = view;
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 64;
      canvas.height = 64;
      const context = canvas.getContext("2d");
      context.fillStyle = "#c83c3c";
      context.fillRect(0, 0, 64, 64);
      return canvas.toDataURL("image/jpeg").split(",")[1];
    });
    // Named and typed as a PNG: the picker's filter lets it through.
    await choose(page, Buffer.from(jpeg, "base64"), "skin.png", "image/png");
    await snackShows(page, "Скин должен быть PNG 64×64");
    assert.equal((await shown(page)).pending, null);
    await view.close();
  });

  test("24000 bytes of 64 × 64: the stage shows it, the heads and the home figure do not", async () => {
    const view = await accountPage();
    const { page } = view;
    const before = await shown(page);
    assert.equal(before.heroFigure.custom, false, "placeholder figures without a skin");
    assert.equal(before.accountFigure.custom, false);
    assert.deepEqual(before.modelDisabled, [true, true]);
    assert.equal(before.removeDisabled, true);
    assert.equal(before.bar, false);
    assert.equal(before.hint, true);

    await choose(page, TRIED);
    await settled(page, true);
    await page.waitForSelector("#skin-pending:not([hidden])");
    const during = await shown(page);
    assert.deepEqual(during.pending, { slim: false }, "wide without an account skin");
    assert.deepEqual(during.accountFigure, { custom: true, slim: false });
    assert.deepEqual(during.heroFigure, { custom: false, slim: false });
    assert.deepEqual(during.head, before.head, "the heads keep the plain face");
    assert.equal(during.removeDisabled, true);
    assert.deepEqual(during.modelDisabled, [false, false]);
    assert.equal(during.hint, false);
    assert.equal(await page.inputValue("#skin-file"), "", "the picker is emptied");

    // The switch changes only the stage, and saves nothing.
    await page.click('#skin-model [data-slim="1"]');
    await page.waitForFunction(async () => (await import("/page-state.js")).viewers.account.slim);
    const slim = await shown(page);
    assert.equal(slim.model, "1");
    assert.deepEqual(slim.heroFigure, { custom: false, slim: false });
    assert.deepEqual(await sent(view, "set_skin"), []);

    // A second file keeps the width chosen for the first.
    const second = skinPng({ face: [10, 20, 200, 255] });
    await choose(page, second);
    await page.waitForFunction(
      async (png) => (await import("/page-state.js")).state.pending?.png === png,
      base64(second),
    );
    assert.deepEqual((await shown(page)).pending, { slim: true });

    await page.click("#skin-cancel");
    const cancelled = await shown(page);
    assert.equal(cancelled.pending, null);
    assert.equal(cancelled.bar, false);
    assert.equal(cancelled.accountFigure.custom, false);
    await view.close();
  });

  test("the first try-on takes the account skin's arm width", async () => {
    const view = await accountPage({ ...WITH_SKIN, skin: { ...WITH_SKIN.skin, slim: true } });
    const { page } = view;
    await choose(page, TRIED);
    await settled(page, true);
    assert.deepEqual((await shown(page)).pending, { slim: true });
    await view.close();
  });

  test("the same file chosen twice in a row is tried on both times", async () => {
    const view = await accountPage();
    const { page } = view;
    for (const round of [1, 2]) {
      await choose(page, TRIED);
      await page.waitForSelector("#skin-pending:not([hidden])");
      assert.equal(await page.inputValue("#skin-file"), "", `round ${round}`);
      await page.click("#skin-cancel");
      assert.equal((await shown(page)).pending, null);
    }
    await view.close();
  });

  test("apply: the file as sent, the button waits once, then the new skin everywhere", async () => {
    const view = await accountPage(STEVE, { set_skin: { hold: true } });
    const { page } = view;
    await choose(page, TRIED);
    await page.waitForSelector("#skin-pending:not([hidden])");
    await page.click("#skin-apply");
    assert.match(await page.getAttribute("#skin-apply", "class"), /\bloading\b/);
    await page.focus("#skin-apply");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    assert.deepEqual(await sent(view, "set_skin"), [["set_skin", { png: base64(TRIED), slim: false }]]);
    await view.release("set_skin", { value: { ...STEVE, skin: { png: base64(TRIED), slim: false } } });
    await snackShows(page, "Скин обновлён");
    await page.waitForFunction(
      () => document.querySelector("#page-account canvas.head").getContext("2d").getImageData(1, 1, 1, 1).data[0] === 200,
    );
    const after = await shown(page);
    assert.deepEqual(after.head, FACE);
    assert.equal(after.pending, null);
    assert.equal(after.bar, false);
    assert.deepEqual(after.heroFigure, { custom: true, slim: false });
    assert.equal(after.removeDisabled, false);
    await view.close();
  });

  test("a dropped file is tried on; leaving onto a child keeps the mark", async () => {
    const view = await accountPage();
    const { page } = view;
    const drag = (type, related, file) =>
      page.evaluate(
        ([kind, relatedSelector, bytes]) => {
          const stage = document.querySelector("#skin-stage");
          const transfer = new DataTransfer();
          if (bytes) transfer.items.add(new File([new Uint8Array(bytes)], "dropped.png", { type: "image/png" }));
          const event = new DragEvent(kind, {
            bubbles: true,
            cancelable: true,
            dataTransfer: transfer,
            relatedTarget: relatedSelector ? document.querySelector(relatedSelector) : null,
          });
          const target = kind === "dragleave" ? stage : document.querySelector("#skin-view");
          target.dispatchEvent(event);
          return { cancelled: event.defaultPrevented, marked: stage.classList.contains("dragover") };
        },
        [type, related, file ? [...file] : null],
      );
    assert.deepEqual(await drag("dragenter"), { cancelled: true, marked: true });
    assert.deepEqual(await drag("dragover"), { cancelled: true, marked: true });
    assert.equal((await drag("dragleave", "#skin-view")).marked, true, "onto a child");
    assert.equal((await drag("dragleave", "#page-account .column")).marked, false, "out of the stage");
    await drag("dragenter");
    assert.deepEqual(await drag("drop", null, TRIED), { cancelled: true, marked: false });
    await page.waitForSelector("#skin-pending:not([hidden])");
    await view.close();
  });
});

describe("the applied skin", () => {
  test("a skin that does not decode shows as none, and can still be removed", async () => {
    const view = await accountPage({ ...STEVE, skin: { png: "bm90IGEgcGljdHVyZQ==", slim: true } });
    const { page } = view;
    const plain = await accountPage();
    const expected = await shown(plain.page);
    await plain.close();
    // Drawn once the picture failed to decode: the switch has no skin to set.
    await page.waitForFunction(() => document.querySelector("#skin-model .seg-item").disabled);
    const after = await shown(page);
    assert.equal(after.removeDisabled, false);
    assert.deepEqual(after.heroFigure, { custom: false, slim: false });
    assert.deepEqual(after.accountFigure, { custom: false, slim: false });
    assert.deepEqual(after.head, expected.head, "the plain face");
    assert.deepEqual(after.modelDisabled, [true, true]);
    await view.close();
  });

  test("remove: clear_skin, the snackbar, and the placeholder again", async () => {
    const view = await accountPage(WITH_SKIN, { clear_skin: { value: STEVE } });
    const { page } = view;
    await page.waitForFunction(async () => (await import("/page-state.js")).viewers.hero.custom);
    assert.equal((await shown(page)).removeDisabled, false);
    await page.click("#skin-remove");
    await snackShows(page, "Скин убран");
    const after = await shown(page);
    assert.equal(after.removeDisabled, true);
    assert.equal(after.heroFigure.custom, false);
    assert.deepEqual(await sent(view, "clear_skin"), [["clear_skin", null]]);
    await view.close();
  });

  test("the arm switch saves the applied skin at once, silently; a failure shows the old width", async () => {
    const slimmed = { ...WITH_SKIN, skin: { ...WITH_SKIN.skin, slim: true } };
    const view = await accountPage(WITH_SKIN, {
      set_skin: [{ value: slimmed }, { error: { code: "network", message: "", backend: false } }],
    });
    const { page } = view;
    await page.waitForFunction(async () => (await import("/page-state.js")).viewers.hero.custom);
    assert.equal((await shown(page)).model, "0");
    await page.click('#skin-model [data-slim="0"]');
    assert.deepEqual(await sent(view, "set_skin"), [], "the width it has already");
    await page.click('#skin-model [data-slim="1"]');
    await page.waitForFunction(async () => (await import("/page-state.js")).viewers.hero.slim);
    assert.equal((await shown(page)).model, "1");
    assert.equal(await visible(page, "#snackbar"), false, "no message");

    await page.click('#skin-model [data-slim="0"]');
    await snackShows(page, "Нет связи с сервером. Проверьте интернет и попробуйте ещё раз");
    await page.waitForFunction(() => document.querySelector("#skin-model .selected")?.dataset.slim === "1");
    assert.deepEqual(await sent(view, "set_skin"), [
      ["set_skin", { png: WITH_SKIN.skin.png, slim: true }],
      ["set_skin", { png: WITH_SKIN.skin.png, slim: false }],
    ]);
    await view.close();
  });

  test("apply with an expired session: the sign-in view says so", async () => {
    const view = await accountPage(STEVE, {
      set_skin: { error: { code: "unauthorized", message: "", backend: true } },
    });
    const { page } = view;
    await choose(page, TRIED);
    await page.waitForSelector("#skin-pending:not([hidden])");
    await page.click("#skin-apply");
    await page.waitForSelector("#auth:not([hidden])");
    await snackShows(page, "Сессия истекла, войдите снова");
    assert.ok(await visible(page, "#panel-login"));
    const { account, pending } = await page.evaluate(async () => {
      const { state } = await import("/page-state.js");
      return { account: state.account, pending: state.pending };
    });
    assert.deepEqual([account, pending], [null, null]);
    await view.close();
  });

  test("the plain heads follow every change of scheme", async () => {
    const view = await accountPage();
    const { page } = view;
    const head = () =>
      page.$eval("#page-account canvas.head", (canvas) => [...canvas.getContext("2d").getImageData(0, 0, 1, 1).data]);
    const token = () =>
      page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--on-primary-container").trim());
    const before = await head();
    await page.evaluate(async () => (await import("/theme.js")).setHue(140, false));
    const after = await head();
    assert.notDeepEqual(after, before);
    assert.equal(`rgb(${after.slice(0, 3).join(" ")})`, await token());
    await view.close();
  });
});

describe("the account's details", () => {
  test("without an e-mail address: the text says so and the password change is closed", async () => {
    const view = await accountPage({ ...STEVE, email: null });
    const { page } = view;
    assert.equal(await page.textContent("#account-email"), "Почта не указана");
    assert.ok(await page.locator("#change-password").isDisabled());
    await view.close();
  });

  test("the password change: code to the address, then the new password, then signed out", async () => {
    const view = await accountPage(STEVE, {
      reset_start: { value: null },
      reset_confirm: [{ error: { code: "bad_request", message: "Неверный код", backend: true } }, { value: null }],
      logout: { error: { code: "network", message: "", backend: false } },
    });
    const { page } = view;
    await page.click("#change-password");
    await page.waitForSelector("#password-dialog[open]");
    assert.equal(await page.evaluate(() => document.querySelector("#password-dialog").matches(":modal")), true);
    assert.equal(
      await page.textContent("#password-hint"),
      "Отправим код на steve@example.net. После смены пароля нужно будет войти заново на всех устройствах.",
    );
    assert.equal(await visible(page, "#password-confirm"), false);
    await page.click('#password-start [type="submit"]');
    await page.waitForSelector("#password-confirm:not([hidden])");
    assert.equal(await visible(page, "#password-start"), false);
    assert.equal(await page.evaluate(() => document.activeElement.name), "code");

    await page.fill('#password-confirm [name="code"]', "123456");
    await page.fill('#password-confirm [name="password"]', "a new password");
    await page.click('#password-confirm [type="submit"]');
    await page.waitForSelector("#password-confirm .form-error:not([hidden])");
    assert.equal(await page.textContent("#password-confirm .form-error"), "Неверный код");
    assert.ok(await visible(page, "#password-dialog"));

    await page.click('#password-confirm [type="submit"]');
    await page.waitForSelector("#auth:not([hidden])");
    await snackShows(page, "Пароль изменён. Войдите с новым паролем");
    assert.equal(await visible(page, "#password-dialog"), false);
    assert.deepEqual(await sent(view, "reset_start", "reset_confirm", "logout"), [
      ["reset_start", { email: "steve@example.net" }],
      ["reset_confirm", { email: "steve@example.net", code: "123456", password: "a new password" }],
      ["reset_confirm", { email: "steve@example.net", code: "123456", password: "a new password" }],
      ["logout", null],
    ]);
    await view.close();
  });

  test("opened again, the dialog starts over at its first form", async () => {
    const view = await accountPage(STEVE, { reset_start: { value: null } });
    const { page } = view;
    await page.click("#change-password");
    await page.click('#password-start [type="submit"]');
    await page.waitForSelector("#password-confirm:not([hidden])");
    await page.fill('#password-confirm [name="code"]', "12");
    await page.click('#password-confirm [type="submit"]');
    await page.click("#password-confirm [data-close]");
    await page.click("#change-password");
    assert.ok(await visible(page, "#password-start"));
    assert.equal(await visible(page, "#password-confirm"), false);
    assert.equal(await page.inputValue('#password-confirm [name="code"]'), "");
    assert.equal(await page.$$eval("#password-confirm .field.invalid", (fields) => fields.length), 0);
    await view.close();
  });

  test("sign-out leaves whatever the launcher answers", async () => {
    const view = await accountPage(STEVE, { logout: { text: "command logout not found" } });
    const { page } = view;
    await page.click("#logout");
    await page.waitForSelector("#auth:not([hidden])");
    assert.equal(await visible(page, "#snackbar"), false);
    await view.close();
  });
});
