// The page core's pure rules: the error text and the drawn outlines.

import { test } from "node:test";
import assert from "node:assert/strict";
import { S } from "../../ui/strings.js";
import { errorText } from "../../ui/texts.js";
import { SHAPES, shapePath, wavePath } from "../../ui/shapes.js";

test("errorText: the backend's message, else the code's text, else the fallback", () => {
  const cases = [
    [{ code: "bad_request", message: "Ник уже занят", backend: true }, "Ник уже занят"],
    [{ code: "conflict", message: "", backend: true }, S.errors.unknown],
    [{ code: "unauthorized", message: "", backend: true }, S.errors.unauthorized],
    [{ code: "network", message: "error sending request", backend: false }, S.errors.network],
    [{ code: "update_failed", message: "disk full", backend: false }, S.errors.unknown],
    [{ code: "internal", message: "", backend: false }, S.errors.unknown],
    [{ code: "toString", message: "", backend: false }, S.errors.unknown],
    ["command play not found", S.errors.unknown],
    [new Error("the shell went away"), S.errors.unknown],
    [null, S.errors.unknown],
    [undefined, S.errors.unknown],
  ];
  for (const [error, expected] of cases) assert.equal(errorText(error), expected, JSON.stringify(error));
});

function points(path) {
  return path
    .replace(/^M/, "")
    .replace(/Z$/, "")
    .split("L")
    .map((point) => point.split(",").map(Number));
}

test("shapePath draws 240 points between the lobes' and the valleys' radii", () => {
  for (const [name, shape] of Object.entries(SHAPES)) {
    const path = shapePath(shape);
    assert.match(path, /^M-?\d+\.\d\d,-?\d+\.\d\d(L-?\d+\.\d\d,-?\d+\.\d\d){239}Z$/, name);
    for (const [x, y] of points(path)) {
      const radius = Math.hypot(x, y);
      assert.ok(radius <= 100.01 && radius >= 100 * (1 - 2 * shape.depth) - 0.01, `${name}: ${x},${y}`);
    }
  }
  assert.ok(shapePath(SHAPES.cookie7).startsWith("M100.00,0.00L"));
  assert.ok(!shapePath(SHAPES.burst).includes("-0.00"));
});

test("the wave runs from 0 to 2400 in steps of 4, open, around the strip's middle", () => {
  const path = wavePath();
  assert.ok(path.startsWith("M0,6.00L4,"));
  assert.ok(!path.endsWith("Z"));
  const wave = points(path);
  assert.equal(wave.length, 601);
  assert.deepEqual(wave[wave.length - 1], [2400, 6]);
  for (const [index, [x, y]] of wave.entries()) {
    assert.equal(x, index * 4);
    assert.ok(y >= 3.4 && y <= 8.6);
  }
  assert.ok(path.includes("L20,6.00L") && path.includes("L8,8.47L"));
});
