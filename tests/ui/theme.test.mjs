import { test, mock } from "node:test";
import assert from "node:assert/strict";

import {
  DEFAULT,
  RECIPE,
  TOKENS,
  hueBins,
  hueGradient,
  inGamut,
  lchToLinear,
  pickHue,
  scheme,
  setHue,
  toLch,
  toSrgb,
  tone,
} from "../../ui/theme.js";

const hex = (text) => [0, 2, 4].map((i) => parseInt(text.slice(i, i + 2), 16));

test("tones, with and without the chroma search", () => {
  const cases = [
    { lch: [80, 42, 0], inGamut: false, rgb: [255, 177, 199] },
    { lch: [72, 46, 0], inGamut: true, rgb: [254, 142, 178] },
    // No lightness-0 or -100 colour has chroma; the search lands on black and white.
    { lch: [0, 42, 120], inGamut: false, rgb: [0, 0, 0] },
    { lch: [100, 42, 120], inGamut: false, rgb: [255, 255, 255] },
  ];
  for (const { lch, inGamut: wanted, rgb } of cases) {
    assert.equal(inGamut(lchToLinear(...lch)), wanted, `gamut of ${lch}`);
    assert.deepEqual(tone(...lch), rgb, `tone ${lch}`);
  }
});

test("the gamut takes its slack at both ends", () => {
  assert.ok(inGamut([-0.0001, 0.5, 1.0001]));
  assert.ok(!inGamut([-0.00011, 0.5, 0.5]));
  assert.ok(!inGamut([0.5, 1.00011, 0.5]));
});

test("encoding clamps and rounds halves up", () => {
  assert.deepEqual(toSrgb([-0.2, 0, 1.3]), [0, 0, 255]);
  // 12.92 · v · 255 = 0.5 exactly at the linear segment: the half goes up.
  assert.deepEqual(toSrgb([0.5 / (12.92 * 255), 0.49 / (12.92 * 255), 1]), [1, 0, 255]);
});

test("decoding inverts the recipe's colours", () => {
  const [l, c, h] = toLch(...tone(60, 30, 250));
  assert.ok(Math.abs(l - 60) < 0.5 && Math.abs(c - 30) < 0.5 && Math.abs(h - 250) < 1, `${l} ${c} ${h}`);
  assert.deepEqual(toLch(0, 0, 0), [0, 0, 0]);
});

test("schemes", () => {
  assert.deepEqual(DEFAULT.primary, [255, 176, 203]);
  assert.deepEqual(DEFAULT["on-primary-container"], hex("ffd9e3"));
  assert.deepEqual(scheme(null), DEFAULT);
  assert.deepEqual(scheme(undefined), DEFAULT);
  assert.deepEqual(Object.keys(scheme(120)), TOKENS, "table order");

  const pink = scheme(340);
  assert.deepEqual(pink.primary, [255, 173, 225]);
  assert.deepEqual(pink.surface, [25, 17, 22]);
  assert.deepEqual(pink.tertiary, [252, 182, 164]);

  // 350 + 60 is not reduced, and 410 acts as 50.
  const wrapped = scheme(350);
  for (const token of TOKENS.filter((t) => RECIPE[t].offset === 60)) {
    const { lightness, chroma } = RECIPE[token];
    assert.deepEqual(wrapped[token], tone(lightness, chroma, 50), token);
    assert.deepEqual(tone(lightness, chroma, 410), tone(lightness, chroma, 50), token);
  }
});

test("the hue gradient's stops", () => {
  const text = hueGradient();
  assert.ok(text.startsWith("linear-gradient(to right, ") && text.endsWith(")"), text);
  const stops = text.slice("linear-gradient(to right, ".length, -1).split(", ");
  assert.equal(stops.length, 19);
  assert.equal(stops[0], "rgb(254 142 178) 0.0%");
  assert.equal(stops[1].split(" ").at(-1), "5.6%");
  assert.equal(stops[2].split(" ").at(-1), "11.1%");
  assert.equal(stops[18], "rgb(254 142 178) 100.0%");
});

// 64 × 36 pixels of one colour, as a canvas gives them back.
const uniform = (r, g, b, a = 255) => new Uint8ClampedArray(64 * 36 * 4).map((_, i) => [r, g, b, a][i % 4]);

test("dominant hue of RGBA bytes", () => {
  const cases = [
    { name: "123°", bytes: uniform(107, 163, 23), hue: 125 },
    { name: "359.9°", bytes: uniform(220, 117, 151), hue: 355 },
    { name: "grey", bytes: uniform(128, 128, 128), hue: null },
    { name: "black", bytes: uniform(0, 0, 0), hue: null },
    { name: "white", bytes: uniform(255, 255, 255), hue: null },
    { name: "transparent", bytes: uniform(107, 163, 23, 127), hue: null },
    { name: "half-opaque counts", bytes: uniform(107, 163, 23, 128), hue: 125 },
    { name: "nothing", bytes: new Uint8ClampedArray(0), hue: null },
  ];
  // The fixtures sit where their names say.
  assert.ok(Math.abs(toLch(107, 163, 23)[2] - 123) < 0.001);
  assert.ok(Math.abs(toLch(220, 117, 151)[2] - 359.9) < 0.001);
  for (const { name, bytes, hue } of cases) assert.equal(pickHue(hueBins(bytes)), hue, name);
});

test("the histogram: filters, smoothing around the circle, ties", () => {
  const mixed = new Uint8ClampedArray([
    107, 163, 23, 255, // 123°: bin 12
    10, 20, 10, 255, // too dark
    250, 252, 250, 255, // too light
    120, 125, 120, 255, // too grey
  ]);
  const bins = hueBins(mixed);
  assert.ok(bins[12] > 12);
  assert.equal(bins.reduce((sum, value) => sum + value, 0), bins[12]);

  const histogram = (entries) => Object.assign(new Float64Array(36), entries);
  const cases = [
    { name: "a tie goes to the lower bin", bins: histogram({ 4: 30, 20: 30 }), hue: 45 },
    { name: "neighbours outweigh a lone peak", bins: histogram({ 3: 20, 10: 18, 11: 18 }), hue: 105 },
    { name: "bin 35 neighbours bin 0", bins: histogram({ 35: 8, 0: 8, 20: 11.5 }), hue: 5 },
    { name: "no weight, no hue", bins: histogram({}), hue: null },
  ];
  for (const { name, bins: weights, hue } of cases) assert.equal(pickHue(weights), hue, name);
});

// A document that records what the fade writes and dispatches.
function fakePage() {
  const page = { properties: new Map(), writes: 0, events: 0, frames: new Map(), nextFrame: 1, clock: 1000 };
  const document = new EventTarget();
  document.documentElement = {
    style: {
      setProperty(name, value) {
        page.properties.set(name, value);
        page.writes++;
      },
    },
  };
  document.addEventListener("themechange", () => page.events++);
  globalThis.document = document;
  globalThis.requestAnimationFrame = (callback) => {
    page.frames.set(page.nextFrame, callback);
    return page.nextFrame++;
  };
  globalThis.cancelAnimationFrame = (id) => page.frames.delete(id);
  mock.method(performance, "now", () => page.clock);
  // Runs the one pending frame at the given time after the clock's start.
  page.frame = (at) => {
    assert.equal(page.frames.size, 1, "one pending frame");
    const [[id, callback]] = page.frames;
    page.frames.delete(id);
    page.writes = 0;
    callback(1000 + at);
  };
  page.colour = (token) => page.properties.get(`--${token}`);
  return page;
}

const rgb = ([r, g, b]) => `rgb(${r} ${g} ${b})`;
const between = (from, to, eased) => from.map((v, i) => Math.floor(v + (to[i] - v) * eased + 0.5));

test("fades", () => {
  const page = fakePage();

  // Without animation the target and the event arrive before the call returns.
  setHue(null, false);
  assert.equal(page.events, 1);
  assert.equal(page.frames.size, 0);
  for (const token of TOKENS) assert.equal(page.colour(token), rgb(DEFAULT[token]), token);

  // An animated call first repaints what is shown, then eases per channel over 350 ms.
  const target = scheme(200);
  setHue(200);
  assert.equal(page.colour("primary"), rgb(DEFAULT.primary));
  assert.equal(page.events, 1);
  page.frame(-8); // a frame stamped before the call keeps the colours shown
  assert.equal(page.colour("primary"), rgb(DEFAULT.primary));
  page.frame(175);
  assert.equal(page.writes, 25, "a fade frame writes the 25 properties only");
  assert.equal(page.colour("primary"), rgb(between(DEFAULT.primary, target.primary, 1 - 0.5 ** 3)));
  assert.equal(page.events, 1, "no event mid-fade");

  // A newer call cancels the pending frame and starts from the colours on screen.
  const shown = page.colour("surface");
  page.clock = 1175;
  setHue(); // absent counts as null
  assert.equal(page.colour("surface"), shown);
  page.frame(175 + 350);
  for (const token of TOKENS) assert.equal(page.colour(token), rgb(DEFAULT[token]), token);
  assert.equal(page.events, 2, "only the last fade announces itself");
  assert.equal(page.frames.size, 0);
});
