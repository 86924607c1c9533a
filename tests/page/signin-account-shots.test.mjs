// Screenshots of the sign-in and account flows reached the way a player
// reaches them, at the smallest and a large window: the account with the
// placeholder figure, a skin, a try-on, a file dragged over, both password
// forms; panels with an error and the running countdown; the nick and server
// dialogs. They go to <build>/page-shots/ to be looked at.

import { describe, test } from "node:test";
import { LARGE, SMALL, STEVE, pageSession, screenshot, signedIn, signedOut } from "./harness.mjs";
import { base64, skinPng } from "./skin-files.mjs";

const SIZES = [
  ["small", SMALL],
  ["large", LARGE],
];

const WITH_SKIN = { ...STEVE, skin: { png: base64(skinPng({ face: [30, 160, 90, 255] })), slim: false } };
const REFUSAL = "Этот ник уже занят другим игроком. Выберите другой и попробуйте снова";

const session = pageSession();

async function accountPage(viewport, account, more = {}) {
  const view = await session.open({ viewport, answers: signedIn(account, more) });
  await view.page.click('.rail-item[data-page="account"]');
  return view;
}

for (const [size, viewport] of SIZES) {
  describe(`at ${viewport.width} × ${viewport.height}`, () => {
    test("account: placeholder, skin, try-on, a file dragged over", async () => {
      let view = await accountPage(viewport, STEVE);
      await screenshot(view.page, `${size}-account-placeholder`);
      await view.close();

      view = await accountPage(viewport, WITH_SKIN);
      const { page } = view;
      await page.waitForFunction(async () => (await import("/page-state.js")).viewers.account.custom);
      await screenshot(page, `${size}-account-skin`);
      await page.setInputFiles("#skin-file", {
        name: "new.png",
        mimeType: "image/png",
        buffer: skinPng({ face: [10, 20, 200, 255] }),
      });
      await page.waitForSelector("#skin-pending:not([hidden])");
      await page.click('#skin-model [data-slim="1"]');
      await screenshot(page, `${size}-account-try-on`);
      await page.evaluate(() => {
        const event = new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        document.querySelector("#skin-view").dispatchEvent(event);
      });
      await screenshot(page, `${size}-account-drag-over`);
      await view.close();
    });

    test("account: both password forms", async () => {
      const view = await accountPage(viewport, STEVE, {
        reset_start: { value: null },
        reset_confirm: { error: { code: "bad_request", message: "Неверный или просроченный код", backend: true } },
      });
      const { page } = view;
      await page.click("#change-password");
      await screenshot(page, `${size}-account-password-start`);
      await page.click('#password-start [type="submit"]');
      await page.waitForSelector("#password-confirm:not([hidden])");
      await page.fill('#password-confirm [name="code"]', "123456");
      await page.fill('#password-confirm [name="password"]', "short");
      await page.click('#password-confirm [type="submit"]');
      await screenshot(page, `${size}-account-password-confirm-invalid`);
      await page.fill('#password-confirm [name="password"]', "a new password");
      await page.click('#password-confirm [type="submit"]');
      await page.waitForSelector("#password-confirm .form-error:not([hidden])");
      await screenshot(page, `${size}-account-password-confirm-error`);
      await view.close();
    });

    test("sign-in: a refused registration, the code panel counting down", async () => {
      const view = await session.open({
        viewport,
        answers: signedOut({
          register_start: [
            { error: { code: "conflict", message: REFUSAL, backend: true } },
            { value: null },
          ],
        }),
      });
      const { page } = view;
      await page.click('#auth-tabs [data-panel="register"]');
      await page.fill('#panel-register [name="name"]', "Steve");
      await page.fill('#panel-register [name="email"]', "steve@example.net");
      await page.fill('#panel-register [name="password"]', "long enough");
      await page.click('#panel-register [type="submit"]');
      await page.waitForSelector("#panel-register .form-error:not([hidden])");
      await screenshot(page, `${size}-auth-register-error`);
      await page.click('#panel-register [type="submit"]');
      await page.waitForSelector("#panel-register-code:not([hidden])");
      await screenshot(page, `${size}-auth-register-code-countdown`);
      await view.close();
    });

    test("sign-in: the nick dialog with a refusal, the server dialog marked empty", async () => {
      const view = await session.open({
        viewport,
        answers: signedOut({
          backend_config: { value: { allowRegister: false, googleClientId: "client" } },
          google_login: [
            { error: { code: "name_required", message: "", backend: true } },
            { error: { code: "conflict", message: REFUSAL, backend: true } },
          ],
        }),
      });
      const { page } = view;
      await screenshot(page, `${size}-auth-google-closed-registration`);
      await page.click("#google");
      await page.waitForSelector("#nick-dialog[open]");
      await screenshot(page, `${size}-dialog-nick-empty`);
      await page.fill('#nick-dialog [name="name"]', "Steve");
      await page.click('#nick-dialog [type="submit"]');
      await page.waitForSelector("#nick-dialog .form-error:not([hidden])");
      await screenshot(page, `${size}-dialog-nick-refused`);
      await page.click("#nick-dialog [data-close]");
      await page.click("#open-server");
      await screenshot(page, `${size}-dialog-server`);
      await page.fill('#server-dialog [name="url"]', "");
      await page.click('#server-dialog [type="submit"]');
      await screenshot(page, `${size}-dialog-server-empty`);
      await view.close();
    });
  });
}
