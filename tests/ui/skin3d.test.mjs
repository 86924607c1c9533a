import { test } from "node:test";
import assert from "node:assert/strict";

import { buildModel, parts, rotateY } from "../../ui/skin3d-model.js";
import { LIGHT, makeFrame, outputRect, renderFigure, sampleFactor, shadow, turned } from "../../ui/skin3d-raster.js";
import { viewers, wake } from "../../ui/skin3d.js";

const word = ([r, g, b, a = 255]) => ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
const channels = (value) => [value & 255, (value >>> 8) & 255, (value >>> 16) & 255, value >>> 24];

// A 64 × 64 texture with the given rectangles filled, later ones over earlier ones.
function texture(...fills) {
  const texels = new Uint32Array(64 * 64);
  for (const [x, y, w, h, colour] of fills) {
    for (let row = y; row < y + h; row++) texels.fill(word(colour), row * 64 + x, row * 64 + x + w);
  }
  return texels;
}

// 84 × 152 pixels: 4 pixels per texel, the feet on row 142, x = 0 on column 42.
const W = 84;
const H = 152;
const at = (x, y) => [Math.floor(42 + x * 4), Math.floor(142 - y * 4)];

function render(texels, { yaw = 0, pitch = 0, slim = false } = {}) {
  const frame = makeFrame(W, H);
  const touched = renderFigure(frame, buildModel(slim), texels, yaw, pitch);
  const pixel = ([x, y]) => channels(frame.pixels[y * W + x]);
  return { frame, touched, pixel };
}

const lit = (colour, light) => [...colour.slice(0, 3).map((c) => Math.floor(c * light)), 255];
const shade = (normal) => 0.6 + 0.4 * Math.max(0, normal[0] * LIGHT[0] + normal[1] * LIGHT[1] + normal[2] * LIGHT[2]);

test("the parts and their texture rectangles", () => {
  const arm = (slim) => buildModel(slim).find((part) => part.name === "right arm");
  const rects = Object.fromEntries(arm(true).layers[0].faces.map((face) => [face.name, face.rect]));
  assert.deepEqual(rects, {
    front: [44, 20, 3, 12],
    back: [51, 20, 3, 12],
    "right side": [40, 20, 4, 12],
    "left side": [47, 20, 4, 12],
    top: [44, 16, 3, 4],
    bottom: [47, 16, 3, 4],
  });
  const centres = (slim) => parts(slim).filter((part) => part.name.endsWith("arm")).map((part) => part.centre[0]);
  assert.deepEqual(centres(true), [-5.5, 5.5]);
  assert.deepEqual(centres(false), [-6, 6]);

  // The walking pose: right arm and left leg swung back, the others forward.
  const lowerZ = (name) => buildModel(false).find((part) => part.name === name).layers[0].faces.find((face) => face.name === "bottom").corner[2];
  assert.ok(lowerZ("right arm") < 0 && lowerZ("left leg") < 0);
  assert.ok(lowerZ("left arm") > 0 && lowerZ("right leg") > 0);

  // The outer layer stretches the same texels over a grown box.
  const head = buildModel(false)[0];
  assert.deepEqual(head.layers[1].faces[0].rect, [40, 8, 8, 8]);
  assert.equal(head.layers[1].faces[0].u[0] * 8, 9 * Math.cos(0.12));
});

test("a one-colour head, lit per face", () => {
  const skin = [200, 150, 100, 255];
  const { pixel, frame } = render(texture([0, 0, 32, 16, skin]));
  const front = rotateY([0, 0, 1], 0.12);
  const side = rotateY([-1, 0, 0], 0.12);
  assert.deepEqual(pixel(at(0.5, 28)), lit(skin, shade(front)), "front");
  assert.deepEqual(pixel(at(-4, 28)), lit(skin, shade(side)), "right side, turned towards the viewer");
  assert.deepEqual(pixel(at(0, 18)), [0, 0, 0, 0], "no body");

  // Only the head is painted, and its row has no gap at the edge between two faces.
  const rows = new Set();
  frame.pixels.forEach((value, i) => value && rows.add(Math.floor(i / W)));
  assert.ok(Math.min(...rows) >= at(0, 33)[1] && Math.max(...rows) <= at(0, 23)[1], `rows ${[...rows]}`);
  const row = at(0, 28)[1];
  const painted = [];
  for (let x = 0; x < W; x++) if (frame.pixels[row * W + x]) painted.push(x);
  assert.equal(painted.at(-1) - painted[0] + 1, painted.length, `one run: ${painted}`);
});

test("light of the body's front: about 0.847", () => {
  assert.ok(Math.abs(shade([0, 0, 1]) - (0.6 + (0.4 * 0.62) / Math.sqrt(1.0094))) < 1e-12);
  assert.ok(Math.abs(shade([0, 0, 1]) - 0.847) < 0.0005);
  const { pixel } = render(texture([16, 16, 24, 16, [255, 200, 100]]));
  assert.deepEqual(pixel(at(0, 18)), [215, 169, 84, 255]);
});

test("texels are sampled at pixel centres", () => {
  // 8/3 pixels per texel: the texel edges fall between pixel corners and centres.
  const scale = 8 / 3;
  const columns = Array.from({ length: 8 }, (_, k) => [20 + k, 20, 1, 12, [30 * (k + 1), 100, 100]]);
  const frame = makeFrame(56, 102);
  renderFigure(frame, buildModel(false), texture(...columns), 0, 0);
  const row = 47; // 18 texels above the feet on row 95
  const left = 28 - 4 * scale;
  const light = shade([0, 0, 1]);
  for (let x = 17; x <= 38; x++) {
    const k = Math.floor((x + 0.5 - left) / scale);
    assert.deepEqual(channels(frame.pixels[row * 56 + x]), lit(columns[k][4], light), `pixel ${x}`);
  }
  assert.equal(frame.pixels[row * 56 + 16], 0);
  assert.equal(frame.pixels[row * 56 + 39], 0);
});

test("layers: holes show what lies behind", () => {
  const red = [220, 40, 40];
  const green = [40, 200, 40];
  const blue = [30, 60, 250, 128]; // half-transparent texels draw opaque
  const hatFront = [40, 8, 8, 8];
  const hatBack = [56, 8, 8, 8];
  const hole = [43, 11, 2, 2, [0, 0, 0, 127]];
  const centre = at(0.5, 28);
  const front = shade(rotateY([0, 0, 1], 0.12));
  const cases = [
    { name: "hat over the face", fills: [[0, 0, 32, 16, red], [...hatFront, green]], seen: lit(green, front) },
    { name: "a hole in the hat", fills: [[0, 0, 32, 16, red], [...hatFront, green], hole], seen: lit(red, front) },
    { name: "through the hat to its far side, lit from inside", fills: [[...hatBack, blue]], seen: lit(blue, 0.5) },
    { name: "nothing opaque", fills: [[0, 0, 64, 64, [255, 255, 255, 0]]], seen: [0, 0, 0, 0] },
  ];
  for (const { name, fills, seen } of cases) assert.deepEqual(render(texture(...fills)).pixel(centre), seen, name);
  assert.ok(render(texture()).frame.pixels.every((value) => value === 0), "an empty skin paints nothing");
});

test("faces seen edge-on are skipped, seen from above drawn", () => {
  const yellow = [250, 250, 0];
  const hatTop = texture([40, 0, 8, 8, yellow]);
  assert.ok(render(hatTop).frame.pixels.every((value) => value === 0));
  const { pixel } = render(hatTop, { pitch: 0.5 });
  assert.deepEqual(pixel([42, Math.floor(142 - 4 * 32.5 * Math.cos(0.5))]), lit(yellow, shade([0, Math.cos(0.5), Math.sin(0.5)])));
});

test("sample factor", () => {
  const cases = [
    [1000, 700, false, 1],
    [800, 700, false, 2],
    [1000, 600, false, 2], // exactly 2,400,000 supersampled
    [800, 700, true, 1],
  ];
  for (const [width, height, turning, factor] of cases) assert.equal(sampleFactor(width, height, turning), factor, `${width} × ${height}`);
});

test("dragging: pitch clamped, yaw unbounded", () => {
  const cases = [
    { from: [0, 0.16], by: [10, -5], to: [0.12, 0.12] },
    { from: [0, 0.16], by: [0, 10000], to: [0, 0.7] },
    { from: [0, 0.16], by: [0, -10000], to: [0, -0.4] },
    { from: [-0.4, 0], by: [100000, 0], to: [-0.4 + 1200, 0] },
  ];
  for (const { from, by, to } of cases) {
    const [yaw, pitch] = turned(...from, ...by);
    assert.ok(Math.abs(yaw - to[0]) < 1e-9 && Math.abs(pitch - to[1]) < 1e-9, `${from} by ${by}: ${yaw} ${pitch}`);
  }
});

test("the ground shadow", () => {
  assert.deepEqual(shadow(210, 380, 2, 0), { x: 105, y: 355, rx: 85, ry: 10 });
  assert.ok(Math.abs(shadow(210, 380, 1, Math.PI / 2).ry - 90) < 1e-9);
});

test("the copied rectangle: whole output pixels, and a margin within the buffer", () => {
  const cases = [
    // touched (inclusive), factor, margin → left, top, width, height (buffer 548 × 868)
    [[96, 57, 452, 824], 2, 0, [96, 56, 358, 770]],
    [[96, 57, 452, 824], 2, 1, [94, 54, 362, 774]],
    [[97, 56, 451, 825], 2, 0, [96, 56, 356, 770]],
    [[0, 0, 547, 867], 2, 1, [0, 0, 548, 868]],
    [[10, 11, 20, 21], 1, 0, [10, 11, 11, 11]],
    [[0, 11, 273, 21], 1, 1, [0, 10, 274, 13]],
  ];
  for (const [[left, top, right, bottom], factor, margin, expected] of cases) {
    const w = factor === 2 ? 548 : 274;
    const h = factor === 2 ? 868 : 434;
    const rect = outputRect({ left, top, right, bottom }, factor, w, h, margin);
    assert.deepEqual([rect.left, rect.top, rect.width, rect.height], expected, `${[left, top, right, bottom]} ×${factor}`);
  }
});

test("the viewer module loads without a document", () => {
  assert.equal(viewers.size, 0);
  wake();
});
