// Screenshots of every view, panel and dialog at the smallest and a large
// window, in the default pink and in two hues of one's own, with the longest
// texts the page must hold. They go to <build>/page-shots/ to be looked at.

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
  signedOut,
  startupAnswer,
} from "./harness.mjs";

const LONG_NICK = "Abcdefghijklmnop";
const LONG_EMAIL = `${"a".repeat(64)}@${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(57)}.ru`;
const LONG_PACK = "Очень длинное название сборки, которое никак не помещается в одну строку кнопки";
const LONG_MESSAGE = `Сервер отклонил запрос: ${"слишком длинное сообщение об ошибке ".repeat(8)}`.slice(0, 300);

function longPacks() {
  const packs = structuredClone(TWO_PACKS);
  packs.value.packs[0].name = LONG_PACK;
  packs.value.packs[0].dir = `~/${"очень-длинная-папка/".repeat(6)}instances/survival`;
  return packs;
}

const SIZES = [
  ["small", SMALL],
  ["large", LARGE],
];

const session = pageSession();

for (const [size, viewport] of SIZES) {
  describe(`at ${viewport.width} × ${viewport.height}`, () => {
    test("sign-in panels", async () => {
      const view = await session.open({ viewport });
      const { page } = view;
      await screenshot(page, `${size}-auth-login`);
      for (const panel of ["register", "register-code", "reset", "reset-code"]) {
        await call(page, "signin.js", "showPanel", panel);
        await page.evaluate(() => {
          for (const hint of document.querySelectorAll(".code-hint")) {
            hint.textContent = "Мы отправили код на steve@example.net. Он действует 15 минут.";
          }
          for (const button of document.querySelectorAll(".resend")) {
            button.textContent = "Отправить снова через 42 с";
            button.disabled = true;
          }
        });
        await screenshot(page, `${size}-auth-${panel}`);
      }
      await view.close();
    });

    test("sign-in with errors, offline", async () => {
      const view = await session.open({
        viewport,
        answers: signedOut({
          backend_config: { error: { code: "network", message: "", backend: false } },
          login: { error: { code: "bad_request", message: LONG_MESSAGE, backend: true } },
        }),
      });
      const { page } = view;
      await page.click('#panel-login [type="submit"]');
      await screenshot(page, `${size}-auth-invalid-offline`);
      await page.fill('[name="login"]', LONG_EMAIL);
      await page.fill('#panel-login [name="password"]', "secret");
      await page.click('#panel-login [type="submit"]');
      await page.waitForSelector("#panel-login .form-error:not([hidden])");
      await screenshot(page, `${size}-auth-error`);
      await view.close();
    });

    test("updating", async () => {
      const view = await session.open({ viewport });
      await view.page.evaluate(() => {
        document.querySelector("#update-detail").textContent =
          "Версия 0.2.4. Лаунчер перезапустится сам.";
      });
      await call(view.page, "navigation.js", "show", "updating");
      await screenshot(view.page, `${size}-updating`);
      await view.close();
    });

    for (const [look, settings] of [
      ["pink", { colorMode: "off" }],
      ["hue340", { colorMode: "manual", hue: 340 }],
      ["hue200", { colorMode: "manual", hue: 200 }],
    ]) {
      test(`signed in, ${look}`, async () => {
        const view = await session.open({
          viewport,
          answers: signedIn(STEVE, { startup: startupAnswer({ settings }) }),
        });
        const { page } = view;
        await screenshot(page, `${size}-${look}-home`);
        await page.click('.rail-item[data-page="account"]');
        await screenshot(page, `${size}-${look}-account`);
        await page.click('.rail-item[data-page="settings"]');
        await screenshot(page, `${size}-${look}-settings`);
        await view.close();
      });
    }

    test("signed in with long texts", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(
          { ...STEVE, name: LONG_NICK, email: LONG_EMAIL },
          {
            packs: longPacks(),
            startup: startupAnswer({
              settings: { javaPath: "/opt/" + "java/".repeat(30), jvmArgs: "-XX:+UseZGC ".repeat(10) },
            }),
          },
        ),
      });
      const { page } = view;
      await screenshot(page, `${size}-long-home`);
      await call(page, "home.js", "setLaunch", "working");
      await call(page, "home.js", "onProgress", {
        stage: "libraries",
        done: 48234567,
        total: 320000000,
        detail: "",
      });
      await screenshot(page, `${size}-long-home-working`);
      await call(page, "home.js", "setLaunch", "running");
      await call(page, "snackbar.js", "snack", LONG_MESSAGE);
      await screenshot(page, `${size}-long-home-running-snack`);
      await page.click('.rail-item[data-page="account"]');
      await screenshot(page, `${size}-long-account`);
      await page.click('.rail-item[data-page="settings"]');
      await screenshot(page, `${size}-long-settings`);
      await view.close();
    });

    test("dialogs and the snackbar with an action", async () => {
      const view = await session.open({
        viewport,
        answers: signedIn(STEVE, { startup: startupAnswer({ settings: { seenVersion: "" } }) }),
      });
      const { page } = view;
      await page.waitForSelector("#changelog-dialog[open]");
      await screenshot(page, `${size}-dialog-changelog`);
      await page.click("#changelog-dialog [data-close]");
      for (const dialog of ["nick-dialog", "server-dialog", "password-dialog"]) {
        await page.evaluate((id) => document.getElementById(id).showModal(), dialog);
        await screenshot(page, `${size}-dialog-${dialog.replace("-dialog", "")}`);
        if (dialog === "password-dialog") {
          await page.evaluate(() => {
            document.querySelector("#password-start").hidden = true;
            document.querySelector("#password-confirm").hidden = false;
          });
          await screenshot(page, `${size}-dialog-password-confirm`);
        }
        await page.evaluate((id) => document.getElementById(id).close(), dialog);
      }
      await call(page, "home.js", "onGame", { running: false, code: 137, stopped: false });
      await screenshot(page, `${size}-snack-action`);
      await view.close();
    });
  });
}
