// The sign-in and account pages' pure rules: the resend countdown as the
// buttons show it, what counts as a PNG, and what the arm switch does.

import { test } from "node:test";
import assert from "node:assert/strict";
import { resendState } from "../../ui/resend-countdown.js";
import { armChange, dataUrlPayload, startsWithPng } from "../../ui/skin-file.js";

test("the resend countdown rounds up and frees the button at 0", () => {
  const at = 1_000_000;
  const cases = [
    [at - 60000, 60, "Отправить снова через 60 с"],
    [at - 59500, 60, "Отправить снова через 60 с"],
    [at - 59000, 59, "Отправить снова через 59 с"],
    [at - 1, 1, "Отправить снова через 1 с"],
    [at, 0, "Отправить снова"],
    [at + 5000, 0, "Отправить снова"],
  ];
  for (const [now, seconds, label] of cases) {
    assert.deepEqual(resendState(at, now), { seconds, disabled: seconds > 0, label }, `${at - now} ms left`);
  }
  // Before any code was sent.
  assert.deepEqual(resendState(0, at), { seconds: 0, disabled: false, label: "Отправить снова" });
});

test("only data that starts with the PNG signature counts as a PNG", () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).toString("base64");
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46]).toString("base64");
  const cases = [
    [png, true],
    [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).toString("base64"), true],
    [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a]).toString("base64"), false],
    [Buffer.from("\x89PNG\n\r\x1a\n", "latin1").toString("base64"), false],
    [jpeg, false],
    ["", false],
    ["not base64 at all!", false],
  ];
  for (const [base64, expected] of cases) assert.equal(startsWithPng(base64), expected, base64);
  assert.equal(dataUrlPayload(`data:image/png;base64,${png}`), png);
  assert.equal(dataUrlPayload("data:,"), "");
  assert.equal(dataUrlPayload("no comma"), "");
});

test("the arm switch: a try-on changes, an applied skin of the other width saves, else nothing", () => {
  const wide = { png: "x", slim: false };
  const slim = { png: "x", slim: true };
  const pending = { png: "y", slim: false };
  const cases = [
    [pending, wide, true, "try"],
    [pending, null, false, "try"],
    [null, wide, true, "save"],
    [null, slim, false, "save"],
    [null, wide, false, "none"],
    [null, slim, true, "none"],
    [null, null, true, "none"],
  ];
  for (const [tried, skin, choice, expected] of cases) {
    assert.equal(armChange(tried, skin, choice), expected, JSON.stringify([tried, skin, choice]));
  }
});
