// The turnable figure of the account page in Chromium: draws coalesce and
// stop while idle, a figure hidden with its page draws once it shows, a drag
// turns it at factor 1 within the pitch range and the release draws at
// factor 2, and a real skin keeps its colours through a change of scheme.

import { test } from "node:test";
import assert from "node:assert/strict";
import { STEVE, call, pageSession, signedIn } from "./harness.mjs";
import { base64, skinPng } from "./skin-files.mjs";

const session = pageSession();

const WITH_SKIN = { ...STEVE, skin: { png: base64(skinPng()), slim: false } };

// Counts the account figure's draws from now on, and what each drew into.
function watch(page) {
  return page.evaluate(async () => {
    const { viewers } = await import("/page-state.js");
    const viewer = viewers.account;
    window.draws = [];
    const draw = viewer.draw.bind(viewer);
    viewer.draw = () => {
      draw();
      window.draws.push({
        canvas: [viewer.canvas.width, viewer.canvas.height],
        buffer: viewer.frame ? [viewer.frame.w, viewer.frame.h] : null,
      });
    };
  });
}

// Lets `count` animation frames pass and gives the draws since the last call.
function frames(page, count = 2) {
  return page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    return (window.draws ?? []).splice(0);
  }, count);
}

function figure(page) {
  return page.evaluate(async () => {
    const { viewers } = await import("/page-state.js");
    return { yaw: viewers.account.yaw, pitch: viewers.account.pitch };
  });
}

test("any number of invalidations before a frame draw once, and nothing is drawn while idle", async () => {
  const view = await session.open({ answers: signedIn() });
  const { page } = view;
  await page.click('.rail-item[data-page="account"]');
  await frames(page);
  await watch(page);
  await page.evaluate(async () => {
    const { viewers } = await import("/page-state.js");
    const { wake } = await import("/skin3d.js");
    viewers.account.invalidate();
    viewers.account.invalidate();
    wake();
  });
  assert.equal((await frames(page, 3)).length, 1);
  assert.equal((await frames(page, 10)).length, 0, "idle");
  await view.close();
});

test("a figure whose page is hidden draws nothing until its page shows", async () => {
  const view = await session.open({ answers: signedIn() });
  const { page } = view;
  await watch(page);
  // The skin changes while the account page is hidden.
  await page.evaluate(async () => {
    const { state } = await import("/page-state.js");
    const { drawSkin } = await import("/account.js");
    state.account = { ...state.account };
    await drawSkin();
  });
  const hidden = await frames(page);
  assert.ok(hidden.length >= 1, "asked to draw");
  assert.ok(hidden.every((draw) => draw.buffer === null), "but drew nothing without a size");
  await call(page, "navigation.js", "showPage", "account");
  // The page's wake draws it; the observer that sees its new size may ask
  // once more, after that frame.
  const shown = await frames(page, 3);
  assert.ok(shown.length >= 1);
  const size = await page.$eval("#skin-view", (canvas) => [
    Math.round(canvas.clientWidth * devicePixelRatio),
    Math.round(canvas.clientHeight * devicePixelRatio),
  ]);
  assert.deepEqual(shown[0].canvas, size);
  assert.deepEqual(shown[0].buffer, [size[0] * 2, size[1] * 2]);
  // The figure is on the canvas: its middle column holds opaque pixels.
  const opaque = await page.$eval("#skin-view", (canvas) => {
    const data = canvas.getContext("2d").getImageData(canvas.width / 2, 0, 1, canvas.height).data;
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] === 255) count++;
    return count;
  });
  assert.ok(opaque > size[1] / 3, `${opaque} opaque pixels in the middle column`);
  await view.close();
});

test("dragging turns at factor 1, the pitch stays in range, the yaw has none; the release draws at factor 2", async () => {
  const view = await session.open({ answers: signedIn() });
  const { page } = view;
  await page.click('.rail-item[data-page="account"]');
  await frames(page);
  await watch(page);
  const box = await page.locator("#skin-view").boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  // Three turns already: yaw is never wrapped.
  await page.evaluate(async () => ((await import("/page-state.js")).viewers.account.yaw = 6 * Math.PI));
  const start = await figure(page);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 100, y + 250, { steps: 5 });
  let turning = await frames(page);
  assert.ok(turning.length >= 1);
  const size = turning.at(-1).canvas;
  assert.deepEqual(turning.at(-1).buffer, size, "factor 1 while turning");
  let now = await figure(page);
  assert.equal(now.pitch, 0.7);
  assert.ok(Math.abs(now.yaw - (start.yaw + 1.2)) < 1e-9, `yaw ${now.yaw}`);

  // Far up, and out of the canvas: the drag goes on, the pitch stops at -0.4.
  await page.mouse.move(x + 100, 1, { steps: 5 });
  await page.mouse.move(x + 100, y + 100, { steps: 2 });
  await page.mouse.move(x + 100, 1, { steps: 2 });
  now = await figure(page);
  assert.equal(now.pitch, -0.4);
  assert.ok(Math.abs(now.yaw - (start.yaw + 1.2)) < 1e-9, "up and down leave the yaw");
  turning = await frames(page);
  assert.ok(turning.every((draw) => draw.buffer[0] === size[0]));

  await page.mouse.up();
  const released = await frames(page);
  assert.equal(released.length, 1);
  assert.deepEqual(released[0].buffer, [size[0] * 2, size[1] * 2], "the release frame at full quality");
  assert.equal(await page.$eval("#skin-view", (canvas) => getComputedStyle(canvas).touchAction), "none");
  await view.close();
});

test("a real skin ignores a change of scheme; the placeholder takes the new colours", async () => {
  const view = await session.open({ answers: signedIn(WITH_SKIN) });
  const { page } = view;
  await page.click('.rail-item[data-page="account"]');
  await page.waitForFunction(async () => (await import("/page-state.js")).viewers.account.custom);
  await frames(page);
  await watch(page);
  const changed = await page.evaluate(async () => {
    const { viewers } = await import("/page-state.js");
    const before = [viewers.account.texture, viewers.auth.texture];
    (await import("/theme.js")).setHue(200, false);
    return [viewers.account.texture !== before[0], viewers.auth.texture !== before[1]];
  });
  assert.deepEqual(changed, [false, true]);
  assert.equal((await frames(page)).length, 0, "the account figure is not drawn again");
  await view.close();
});

test("a narrower figure after a wider one shows nothing of the wider one", async () => {
  const view = await session.open({ answers: signedIn(WITH_SKIN) });
  const { page } = view;
  await page.click('.rail-item[data-page="account"]');
  await page.waitForFunction(async () => (await import("/page-state.js")).viewers.account.custom);
  const differing = await page.evaluate(async () => {
    const { state, viewers } = await import("/page-state.js");
    const { loadImage } = await import("/pictures.js");
    const viewer = viewers.account;
    const skin = await loadImage(`data:image/png;base64,${state.account.skin.png}`);
    const pixels = () => viewer.context.getImageData(0, 0, viewer.canvas.width, viewer.canvas.height).data;
    viewer.setSkin(skin, false);
    viewer.draw();
    // Slim arms end short of where the wide ones did.
    viewer.setSkin(skin, true);
    viewer.draw();
    const after = pixels();
    // The same frame from a fresh buffer.
    viewer.frame = null;
    viewer.draw();
    const fresh = pixels();
    let count = 0;
    for (let i = 0; i < fresh.length; i++) if (fresh[i] !== after[i]) count++;
    return count;
  });
  assert.equal(differing, 0);
  await view.close();
});
