#!/usr/bin/env node
// Times the skin figure's rasteriser without a browser: one frame of the account figure
// (yaw −0.4, pitch 0.16) into reused typed arrays, as SkinViewer.draw renders it before the
// canvas copies. Prints the median of RUNS frames per case.
//
//   node bench/page/skin3d-bench.mjs          # RUNS=101 by default

import { buildModel } from "../../ui/skin3d-model.js";
import { makeFrame, renderFigure, sampleFactor } from "../../ui/skin3d-raster.js";

const RUNS = Number(process.env.RUNS ?? 101);
const YAW = -0.4;
const PITCH = 0.16;

// The account figure's canvas in a 1920 × 1080 window at device pixel ratio 1: the frame
// stops at 1280 × 800, the stage takes 0.82 of 2.0 fractions of the 1180 px left beside
// the rail, and the canvas 88 % × 78 % of the stage.
const ACCOUNT = { width: 426, height: 567 };

// A skin with every inner texel opaque and the outer layer about half holes, so both layers
// and the see-through far sides of the outer one are drawn.
function fullSkin() {
  const texels = new Uint32Array(64 * 64);
  let seed = 20261216;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 0x1000000;
  const outer = (x, y) => (y < 16 && x >= 32) || (y >= 32 && y < 48) || (y >= 48 && (x < 16 || x >= 48));
  for (let y = 0; y < 64; y++) {
    for (let x = 0; x < 64; x++) {
      const alpha = outer(x, y) ? (random() < 0.5 ? 0 : 255) : 255;
      const rgb = Math.floor(random() * 0xffffff);
      texels[y * 64 + x] = ((alpha << 24) | rgb) >>> 0;
    }
  }
  return texels;
}

// The placeholder's layout: inner regions filled, the outer layer empty.
function placeholderSkin() {
  const texels = new Uint32Array(64 * 64);
  const fill = (x, y, w, h, value) => {
    for (let row = y; row < y + h; row++) texels.fill(value, row * 64 + x, row * 64 + x + w);
  };
  fill(0, 0, 32, 16, 0xffe3d9ff);
  fill(16, 16, 24, 16, 0xffc7bde2);
  fill(40, 16, 16, 16, 0xffe3d9ff);
  fill(32, 48, 16, 16, 0xffe3d9ff);
  fill(0, 16, 16, 16, 0xff473f5a);
  fill(16, 48, 16, 16, 0xff473f5a);
  return texels;
}

function median(width, height, turning, texels, slim) {
  const factor = sampleFactor(width, height, turning);
  const frame = makeFrame(width * factor, height * factor);
  const model = buildModel(slim);
  const times = [];
  for (let i = 0; i < 20; i++) renderFigure(frame, model, texels, YAW + i * 0.01, PITCH);
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    renderFigure(frame, model, texels, YAW + i * 0.01, PITCH);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { factor, buffer: `${frame.w} × ${frame.h}`, ms: times[Math.floor(times.length / 2)] };
}

const cases = [
  ["account figure, full quality (goal ≤ 12 ms)", ACCOUNT.width, ACCOUNT.height, false],
  ["account figure, turning (goal ≤ 4 ms)", ACCOUNT.width, ACCOUNT.height, true],
  ["1920 × 1080 canvas, at rest", 1920, 1080, false],
  ["1920 × 1080 canvas, turning", 1920, 1080, true],
];
const skins = [
  ["full skin", fullSkin(), false],
  ["placeholder", placeholderSkin(), false],
];

console.log(`node ${process.version}, ${RUNS} frames per case, medians`);
for (const [name, width, height, turning] of cases) {
  for (const [skin, texels, slim] of skins) {
    const { factor, buffer, ms } = median(width, height, turning, texels, slim);
    console.log(`${name}, ${skin}: ${width} × ${height}, factor ${factor}, buffer ${buffer}: ${ms.toFixed(2)} ms`);
  }
}
