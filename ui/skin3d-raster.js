// The figure's software rasteriser: textured faces into a 32-bit pixel array with a depth
// buffer, orthographic, drawn only where each row crosses a face. It works on typed arrays
// alone, so node can run it.

import { rotateX, rotateY } from "./skin3d-model.js";

const LIGHT_LENGTH = Math.hypot(-0.45, 0.65, 0.62);
// Towards the light: from the upper left, in front.
export const LIGHT = Object.freeze([-0.45 / LIGHT_LENGTH, 0.65 / LIGHT_LENGTH, 0.62 / LIGHT_LENGTH]);
export const OVERSAMPLE = 2;
export const MAX_PIXELS = 2_400_000;

const TEXTURE_SIZE = 64;
const EDGE_ON = 0.000001;
const FLAT_ROW = 0.000000001;
const INSIDE_LIGHT = 0.5;
const PITCH_MIN = -0.4;
const PITCH_MAX = 0.7;

// Supersampling smooths edges, but not while the figure turns or when the buffer grows too big.
export function sampleFactor(width, height, turning) {
  return turning || width * height * OVERSAMPLE * OVERSAMPLE > MAX_PIXELS ? 1 : OVERSAMPLE;
}

// Yaw and pitch after a drag of dx, dy CSS pixels: yaw has no bound, pitch stays in range.
export function turned(yaw, pitch, dx, dy) {
  return [yaw + 0.012 * dx, Math.min(PITCH_MAX, Math.max(PITCH_MIN, pitch + 0.008 * dy))];
}

// Pixels per texel and the feet's row, for a buffer of w × h pixels.
export function projection(w, h) {
  const scale = Math.min(h / 38, w / 21);
  return { scale, groundY: h / 2 + 16.5 * scale };
}

// The ground shadow on the visible canvas, whose buffer is factor times larger.
export function shadow(width, height, factor, pitch) {
  const { scale, groundY } = projection(width * factor, height * factor);
  const unit = scale / factor;
  return { x: width / 2, y: groundY / factor, rx: 8.5 * unit, ry: (8 * Math.abs(Math.sin(pitch)) + 1) * unit };
}

// The buffer rectangle to copy for a touched one, grown to whole output pixels (factor × factor
// buffer pixels each) and then by `margin` more of them, within the w × h buffer. Copied at
// whole output pixels, halving samples nothing outside the rectangle; the margin keeps an
// older, larger frame's pixels out of reach of any filter that looks one pixel further.
export function outputRect(touched, factor, w, h, margin = 0) {
  const left = Math.max(0, (Math.floor(touched.left / factor) - margin) * factor);
  const top = Math.max(0, (Math.floor(touched.top / factor) - margin) * factor);
  const right = Math.min(w, (Math.ceil((touched.right + 1) / factor) + margin) * factor);
  const bottom = Math.min(h, (Math.ceil((touched.bottom + 1) / factor) + margin) * factor);
  return { left, top, width: right - left, height: bottom - top };
}

// A pixel buffer of w × h with its depth array, made once per size and reused.
export function makeFrame(w, h, pixels = new Uint32Array(w * h)) {
  return { w, h, pixels, depth: new Float32Array(w * h) };
}

// Draws the model with a 64 × 64 texture of RGBA words (red in the lowest byte) into frame
// and returns the rectangle touched, or null when nothing was.
export function renderFigure(frame, model, texture, yaw, pitch) {
  frame.pixels.fill(0);
  frame.depth.fill(-Infinity);
  const view = (p) => rotateX(rotateY(p, yaw), pitch);
  const touched = { left: frame.w, right: 0, top: frame.h, bottom: 0 };
  const { scale, groundY } = projection(frame.w, frame.h);
  for (const part of model) {
    for (const layer of part.layers) {
      for (const face of layer.faces) {
        drawFace(frame, texture, face, layer.outer, view, scale, groundY, touched);
      }
    }
  }
  return touched.right >= touched.left && touched.bottom >= touched.top ? touched : null;
}

function drawFace(frame, texture, face, outer, view, scale, groundY, touched) {
  const { w, h, pixels, depth } = frame;
  const n = view(face.normal);
  const facing = n[2] > 0;
  // The inner box is closed; the outer layer's far side shows through its holes.
  if (!facing && !outer) return;
  const o = view(face.corner);
  const us = view(face.u);
  const vs = view(face.v);
  const ox = w / 2 + o[0] * scale;
  const oy = groundY - o[1] * scale;
  const oz = o[2];
  const ax = us[0] * scale;
  const ay = -us[1] * scale;
  const az = us[2];
  const bx = vs[0] * scale;
  const by = -vs[1] * scale;
  const bz = vs[2];
  const det = ax * by - bx * ay;
  if (Math.abs(det) < EDGE_ON) return;
  const light = facing ? 0.6 + 0.4 * Math.max(0, n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2]) : INSIDE_LIGHT;

  const [tx, ty, tw, th] = face.rect;
  const xs = [ox, ox + ax * tw, ox + bx * th, ox + ax * tw + bx * th];
  const ys = [oy, oy + ay * tw, oy + by * th, oy + ay * tw + by * th];
  const x0 = Math.max(0, Math.floor(Math.min(...xs)));
  const x1 = Math.min(w - 1, Math.ceil(Math.max(...xs)));
  const y0 = Math.max(0, Math.floor(Math.min(...ys)));
  const y1 = Math.min(h - 1, Math.ceil(Math.max(...ys)));
  if (x0 > x1 || y0 > y1) return;
  touched.left = Math.min(touched.left, x0);
  touched.right = Math.max(touched.right, x1);
  touched.top = Math.min(touched.top, y0);
  touched.bottom = Math.max(touched.bottom, y1);

  // The face's texels lit once, holes as 0, so that a pixel costs one lookup; a face of
  // holes alone (the placeholder's outer layer) costs no pixel at all.
  const lit = litTexels(texture, tx, ty, tw, th, light);
  if (!lit) return;

  // Texture coordinates at pixel centres by the inverse of the face's 2 × 2 map.
  const ux = by / det;
  const vx = -ay / det;
  const px = x0 + 0.5 - ox;
  for (let y = y0; y <= y1; y++) {
    const py = y + 0.5 - oy;
    const rowU = (by * px - bx * py) / det;
    const rowV = (ax * py - ay * px) / det;
    let start = x0;
    let end = x1;
    if (Math.abs(ux) > FLAT_ROW) {
      const k1 = -rowU / ux;
      const k2 = (tw - rowU) / ux;
      start = Math.max(start, x0 + Math.ceil(Math.min(k1, k2)));
      end = Math.min(end, x0 + Math.floor(Math.max(k1, k2)));
    } else if (rowU < 0 || rowU >= tw) {
      continue;
    }
    if (Math.abs(vx) > FLAT_ROW) {
      const k1 = -rowV / vx;
      const k2 = (th - rowV) / vx;
      start = Math.max(start, x0 + Math.ceil(Math.min(k1, k2)));
      end = Math.min(end, x0 + Math.floor(Math.max(k1, k2)));
    } else if (rowV < 0 || rowV >= th) {
      continue;
    }
    let u = rowU + (start - x0) * ux;
    let v = rowV + (start - x0) * vx;
    let i = y * w + start;
    for (let x = start; x <= end; x++, i++, u += ux, v += vx) {
      // The run's ends are found in exact arithmetic; the steps are not.
      if (u < 0 || u >= tw || v < 0 || v >= th) continue;
      const word = lit[(v | 0) * tw + (u | 0)];
      if (word === 0) continue;
      // Compared as stored, so that of two surfaces at one depth the first drawn stays.
      const z = Math.fround(oz + u * az + v * bz);
      if (!(z > depth[i])) continue;
      depth[i] = z;
      pixels[i] = word;
    }
  }
}

// A face's texels as opaque lit words, or null when all are holes. Alpha below 128 is a hole
// (0); anything above is drawn fully opaque.
function litTexels(texture, tx, ty, tw, th, light) {
  const lit = new Uint32Array(tw * th);
  let opaque = false;
  for (let v = 0; v < th; v++) {
    for (let u = 0; u < tw; u++) {
      const texel = texture[(ty + v) * TEXTURE_SIZE + tx + u];
      if (texel >>> 24 < 128) continue;
      opaque = true;
      lit[v * tw + u] =
        (0xff000000 |
          (Math.floor(((texel >>> 16) & 255) * light) << 16) |
          (Math.floor(((texel >>> 8) & 255) * light) << 8) |
          Math.floor((texel & 255) * light)) >>>
        0;
    }
  }
  return opaque ? lit : null;
}
