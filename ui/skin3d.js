// Player figures on 2D canvases, drawn by the rasteriser of skin3d-raster.js only when
// something changed: the skin, the canvas's size, the theme (for the placeholder) or a drag.
// Nothing here touches the document until a viewer is made.

import { buildModel } from "./skin3d-model.js";
import { MAX_PIXELS, OVERSAMPLE, makeFrame, outputRect, renderFigure, sampleFactor, shadow, turned } from "./skin3d-raster.js";

export { MAX_PIXELS, OVERSAMPLE };

const SIZE = 64;

// The placeholder figure's texture regions and the colour roles that fill them; the outer
// layer stays empty.
const PLACEHOLDER = [
  [0, 0, 32, 16, "on-primary-container"],
  [16, 16, 24, 16, "secondary"],
  [40, 16, 16, 16, "on-primary-container"],
  [32, 48, 16, 16, "on-primary-container"],
  [0, 16, 16, 16, "secondary-container"],
  [16, 48, 16, 16, "secondary-container"],
  [10, 12, 1, 1, "on-primary"],
  [13, 12, 1, 1, "on-primary"],
];

// Every viewer ever made, for wake; a viewer lives as long as the page.
export const viewers = new Set();

function square() {
  const canvas = document.createElement("canvas");
  canvas.width = SIZE;
  canvas.height = SIZE;
  return canvas;
}

// A picture's 64 × 64 texels as RGBA words; other sizes are stretched, texel for texel.
export function texels(image) {
  const context = square().getContext("2d", { willReadFrequently: true });
  context.imageSmoothingEnabled = false;
  context.drawImage(image, 0, 0, SIZE, SIZE);
  return new Uint32Array(context.getImageData(0, 0, SIZE, SIZE).data.buffer);
}

// A plain figure in the colours the page shows now.
export function placeholder() {
  const canvas = square();
  const context = canvas.getContext("2d");
  const style = getComputedStyle(document.documentElement);
  for (const [x, y, w, h, token] of PLACEHOLDER) {
    context.fillStyle = style.getPropertyValue(`--${token}`).trim();
    context.fillRect(x, y, w, h);
  }
  return canvas;
}

export class SkinViewer {
  constructor(canvas, { interactive = false, yaw = -0.45, pitch = 0.16 } = {}) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.buffer = document.createElement("canvas");
    this.bufferContext = this.buffer.getContext("2d");
    this.yaw = yaw;
    this.pitch = pitch;
    this.custom = false;
    this.slim = false;
    this.queued = false;
    this.turning = false;
    this.listening = false;
    this.frame = null;
    this.image = null;
    this.setSkin(null, false);
    // A real skin keeps its colours; the placeholder takes the new ones once a fade ends.
    document.addEventListener("themechange", () => {
      if (!this.custom) this.setSkin(null, this.slim);
    });
    new ResizeObserver(() => this.invalidate()).observe(canvas);
    if (interactive) this.listen();
    viewers.add(this);
  }

  setSkin(image, slim) {
    this.custom = Boolean(image);
    this.slim = Boolean(slim);
    this.texture = texels(image ?? placeholder());
    this.model = buildModel(this.slim);
    this.invalidate();
  }

  // Any number of calls before the next animation frame give one draw.
  invalidate() {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.draw();
    });
  }

  listen() {
    if (this.listening) return;
    this.listening = true;
    const canvas = this.canvas;
    let last = null;
    canvas.style.touchAction = "none";
    canvas.addEventListener("pointerdown", (event) => {
      last = { x: event.clientX, y: event.clientY };
      this.turning = true;
      canvas.setPointerCapture(event.pointerId);
    });
    canvas.addEventListener("pointermove", (event) => {
      if (!last) return;
      [this.yaw, this.pitch] = turned(this.yaw, this.pitch, event.clientX - last.x, event.clientY - last.y);
      last = { x: event.clientX, y: event.clientY };
      this.invalidate();
    });
    // The release asks for a frame at rest, at full quality again.
    const release = () => {
      last = null;
      this.turning = false;
      this.invalidate();
    };
    canvas.addEventListener("pointerup", release);
    canvas.addEventListener("pointercancel", release);
  }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * ratio);
    const height = Math.round(canvas.clientHeight * ratio);
    // A hidden canvas has no size; the next wake or resize draws it.
    if (!width || !height) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;

    const factor = sampleFactor(width, height, this.turning);
    const w = width * factor;
    const h = height * factor;
    if (!this.frame || this.frame.w !== w || this.frame.h !== h) {
      this.buffer.width = w;
      this.buffer.height = h;
      this.image = this.bufferContext.createImageData(w, h);
      this.frame = makeFrame(w, h, new Uint32Array(this.image.data.buffer));
    }
    const touched = renderFigure(this.frame, this.model, this.texture, this.yaw, this.pitch);
    // Outside what this frame touched the buffer canvas still holds older frames. The part
    // drawn covers whole output pixels and the part refreshed one output pixel more, so
    // smoothing never reaches an older frame's pixel.
    const drawn = touched && outputRect(touched, factor, w, h);
    if (touched) {
      const put = outputRect(touched, factor, w, h, 1);
      this.bufferContext.putImageData(this.image, 0, 0, put.left, put.top, put.width, put.height);
    }

    const context = this.context;
    context.clearRect(0, 0, width, height);
    const ground = shadow(width, height, factor, this.pitch);
    context.fillStyle = "rgb(0 0 0 / 0.22)";
    context.beginPath();
    context.ellipse(ground.x, ground.y, ground.rx, ground.ry, 0, 0, 2 * Math.PI);
    context.fill();
    if (drawn) {
      // Halving with smoothing averages each pixel's four samples.
      context.imageSmoothingEnabled = factor > 1;
      const { left, top, width: rw, height: rh } = drawn;
      context.drawImage(this.buffer, left, top, rw, rh, left / factor, top / factor, rw / factor, rh / factor);
    }
  }
}

// Asks every figure for a draw: one that was hidden had no size and drew nothing.
export function wake() {
  for (const viewer of viewers) viewer.invalidate();
}
