// The layouts measured in Chromium: the figures the frame and the pages must
// reach at the smallest window and at a large one, no horizontal scrolling,
// no text running out of its box, and both fonts in use.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  LARGE,
  SMALL,
  STEVE,
  call,
  pageSession,
  settled,
  signedIn,
  signedOut,
  startupAnswer,
} from "./harness.mjs";

const session = pageSession();

// Measured once the views' entries (a slight scale) have run.
async function box(page, selector) {
  await settled(page);
  return page.$eval(selector, (element) => {
    const { x, y, width, height } = element.getBoundingClientRect();
    return { x, y, width, height };
  });
}

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) < 0.05, `${what}: ${actual}, expected ${expected}`);
}

// Elements whose own text is wider than their box without an ellipsis, and
// any horizontal scrolling of the document or of a view.
function overflows(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) found.push(`document ${root.scrollWidth}`);
    for (const element of document.querySelectorAll("body *")) {
      if (!element.checkVisibility?.() || element.closest("svg")) continue;
      const ownText = [...element.childNodes].some((n) => n.nodeType === 3 && n.data.trim() !== "");
      const style = getComputedStyle(element);
      const scrolls = ["auto", "scroll"].includes(style.overflowX);
      if (scrolls && element.scrollWidth > element.clientWidth) {
        found.push(`${element.tagName.toLowerCase()}#${element.id} scrolls sideways`);
      }
      if (style.display === "inline" || !ownText) continue;
      if (element.scrollWidth > element.clientWidth + 1 && style.textOverflow !== "ellipsis") {
        found.push(`${element.tagName.toLowerCase()}.${element.className} "${element.textContent.slice(0, 30)}"`);
      }
    }
    return found;
  });
}

async function eachPage(page, check) {
  for (const name of ["play", "account", "settings"]) {
    await page.click(`.rail-item[data-page="${name}"]`);
    await check(name);
  }
}

describe("at the smallest window, 860 × 580", () => {
  test("the frame fills the window and the pages keep their figures", async () => {
    const view = await session.open({ viewport: SMALL, answers: signedIn() });
    const { page } = view;
    assert.deepEqual(await box(page, "#main .frame"), { x: 0, y: 0, width: 860, height: 580 });
    const pages = await box(page, ".pages");
    assert.deepEqual([pages.width, pages.height], [776, 556]);
    assert.equal((await box(page, "#hero")).height, 460);
    assert.equal((await box(page, "#launch")).height, 84);
    near(await page.$eval("#play-name", (e) => parseFloat(getComputedStyle(e).fontSize)), 46.4, "name");

    await page.click('.rail-item[data-page="account"]');
    near((await box(page, "#skin-stage")).width, 311.6, "stage");
    near((await box(page, ".account > .column")).width, 448.4, "account column");

    await page.click('.rail-item[data-page="settings"]');
    const columns = await page.$$eval(".settings > .column", (list) =>
      list.map((c) => c.getBoundingClientRect().width),
    );
    assert.deepEqual(columns, [380, 380]);

    await call(page, "settings.js", "showChangelog");
    await settled(page);
    const list = await page.$eval("#changelog-list", (e) => e.getBoundingClientRect().height);
    assert.ok(list <= 319, `changelog ${list}`);
    assert.equal(await page.$eval("#changelog-list", (e) => getComputedStyle(e).maxHeight), "319px");
    await view.close();
  });

  test("the sign-in frame stays in the window and its form side scrolls to the submit button", async () => {
    const network = { error: { code: "network", message: "", backend: false } };
    const view = await session.open({
      viewport: SMALL,
      answers: signedOut({ backend_config: network, register_start: network }),
    });
    const { page } = view;
    await page.click('#auth-tabs [data-panel="register"]');
    await page.fill('#panel-register [name="name"]', "Steve");
    await page.fill('#panel-register [name="email"]', "steve@example.net");
    await page.fill('#panel-register [name="password"]', "secret-password");
    await page.press('#panel-register [name="password"]', "Enter");
    await page.waitForSelector("#panel-register .form-error:not([hidden])");
    assert.deepEqual(await box(page, "#auth .frame"), { x: 0, y: 0, width: 860, height: 580 });
    const side = await page.$eval(".auth-side", (e) => ({
      scrolls: e.scrollHeight > e.clientHeight,
      padding: getComputedStyle(e).padding,
    }));
    assert.deepEqual(side, { scrolls: true, padding: "12px" });
    const submit = await page.$eval('#panel-register [type="submit"]', (e) => {
      e.scrollIntoView({ block: "nearest" });
      const { top, bottom } = e.getBoundingClientRect();
      return { top, bottom };
    });
    assert.ok(submit.top >= 0 && submit.bottom <= 580, `submit at ${JSON.stringify(submit)}`);
    await view.close();
  });
});

describe("at 1920 × 1080", () => {
  test("the frame stays 1280 × 800 in the middle and the name stops at 60px", async () => {
    const view = await session.open({ viewport: LARGE, answers: signedIn() });
    const { page } = view;
    assert.deepEqual(await box(page, "#main .frame"), { x: 320, y: 140, width: 1280, height: 800 });
    assert.equal(await page.$eval("#play-name", (e) => getComputedStyle(e).fontSize), "60px");
    await view.close();
    const signedOutView = await session.open({ viewport: LARGE });
    assert.deepEqual(await box(signedOutView.page, "#auth .frame"), {
      x: 320,
      y: 140,
      width: 1280,
      height: 800,
    });
    await signedOutView.close();
  });
});

for (const viewport of [SMALL, LARGE]) {
  test(`no horizontal scrolling and no text out of its box at ${viewport.width} × ${viewport.height}`, async () => {
    const long = { ...STEVE, name: "Abcdefghijklmnop", email: `${"a".repeat(120)}@example.net` };
    const main = await session.open({
      viewport,
      answers: signedIn(long, { startup: startupAnswer({ settings: { colorMode: "manual" } }) }),
    });
    await eachPage(main.page, async (name) => assert.deepEqual(await overflows(main.page), [], name));
    await main.close();

    const auth = await session.open({ viewport });
    for (const panel of ["login", "register", "register-code", "reset", "reset-code"]) {
      await call(auth.page, "signin.js", "showPanel", panel);
      assert.deepEqual(await overflows(auth.page), [], panel);
    }
    for (const dialog of ["changelog-dialog", "nick-dialog", "server-dialog", "password-dialog"]) {
      await auth.page.evaluate((id) => document.getElementById(id).showModal(), dialog);
      assert.deepEqual(await overflows(auth.page), [], dialog);
      await auth.page.evaluate((id) => document.getElementById(id).close(), dialog);
    }
    await auth.close();
  });
}

test("both fonts are loaded and draw the page's texts and icons", async () => {
  const view = await session.open({ answers: signedOut() });
  const fonts = await view.page.evaluate(() => ({
    loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replaceAll('"', "")),
    cyrillic: document.fonts.check("15px Rubik", "Привет"),
    latin: document.fonts.check("15px Rubik", "Larkspire"),
    icons: document.fonts.check('22px "Material Symbols Rounded"', "\uE5CA"),
    body: getComputedStyle(document.body).fontFamily,
  }));
  assert.deepEqual(fonts.loaded.sort(), ["Material Symbols Rounded", "Rubik", "Rubik"]);
  assert.ok(fonts.cyrillic && fonts.latin && fonts.icons);
  assert.match(fonts.body, /^"?Rubik"?,/);
  await view.close();
});
