import { test } from "node:test";
import assert from "node:assert/strict";

// Just enough of a page for SkinViewer: canvases whose 2D contexts record their calls,
// animation frames run by hand, computed colour tokens.
const frames = [];
const tokens = { "--on-primary-container": "rgb(255 217 227)", "--secondary": "rgb(226 189 199)" };

function context() {
  const calls = [];
  const target = {
    calls,
    getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    createImageData: (w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
  };
  return new Proxy(target, {
    get: (object, key) => (key in object ? object[key] : (...args) => calls.push([key, ...args])),
  });
}

function canvas(clientWidth = 0, clientHeight = 0) {
  const listeners = {};
  const element = {
    width: 300,
    height: 150,
    clientWidth,
    clientHeight,
    style: {},
    captured: null,
    context: context(),
    getContext: () => element.context,
    addEventListener: (type, listener) => (listeners[type] ??= []).push(listener),
    dispatch: (type, event = {}) => listeners[type]?.forEach((listener) => listener(event)),
    setPointerCapture: (id) => (element.captured = id),
  };
  return element;
}

const document = new EventTarget();
document.documentElement = {};
document.createElement = () => canvas();
globalThis.document = document;
globalThis.window = { devicePixelRatio: 1 };
globalThis.getComputedStyle = () => ({ getPropertyValue: (name) => tokens[name] ?? "" });
globalThis.requestAnimationFrame = (callback) => frames.push(callback);
globalThis.ResizeObserver = class {
  constructor(callback) {
    this.callback = callback;
  }
  observe() {
    this.callback([]);
  }
};

const { SkinViewer, wake } = await import("../../ui/skin3d.js");

function runFrames() {
  const pending = frames.splice(0);
  for (const callback of pending) callback(0);
  return pending.length;
}

// Counts the viewer's draws and remembers the buffer each one used.
function watch(viewer) {
  const seen = { draws: 0, buffers: [] };
  const draw = viewer.draw.bind(viewer);
  viewer.draw = () => {
    seen.draws++;
    draw();
    if (viewer.frame) seen.buffers.push(`${viewer.frame.w} × ${viewer.frame.h}`);
  };
  return seen;
}

test("draws coalesce into one per frame, and only when the canvas has a size", () => {
  const element = canvas(0, 0);
  const viewer = new SkinViewer(element);
  const seen = watch(viewer);
  viewer.invalidate();
  viewer.invalidate();
  wake();
  assert.equal(runFrames(), 1);
  assert.equal(seen.draws, 1);
  assert.equal(viewer.frame, null, "a hidden canvas draws nothing");
  assert.equal(runFrames(), 0, "and nothing is drawn while idle");

  element.clientWidth = 210;
  element.clientHeight = 380;
  wake();
  runFrames();
  assert.deepEqual([element.width, element.height], [210, 380]);
  assert.deepEqual(seen.buffers, ["420 × 760"]);
  // Cleared, the shadow, then the touched part of the buffer at half its size.
  const calls = element.context.calls;
  assert.deepEqual(calls.map(([name]) => name), ["clearRect", "beginPath", "ellipse", "fill", "drawImage"]);
  assert.deepEqual(calls[0].slice(1), [0, 0, 210, 380]);
  const [, , sx, sy, sw, sh, dx, dy, dw, dh] = calls[4];
  assert.ok(sw > 0 && sw < 420 && sh > 0 && sh < 760, `touched ${sw} × ${sh}`);
  assert.deepEqual([dx, dy, dw, dh], [sx / 2, sy / 2, sw / 2, sh / 2]);
  assert.equal(element.context.imageSmoothingEnabled, true);
});

test("dragging turns at factor 1 and the release draws at full quality", () => {
  const element = canvas(210, 380);
  const viewer = new SkinViewer(element, { interactive: true, yaw: -0.4 });
  const seen = watch(viewer);
  runFrames();
  assert.equal(element.style.touchAction, "none");
  element.dispatch("pointermove", { clientX: 50, clientY: 50 });
  assert.equal(runFrames(), 0, "a move without a press turns nothing");

  element.dispatch("pointerdown", { clientX: 10, clientY: 10, pointerId: 7 });
  assert.equal(element.captured, 7);
  element.dispatch("pointermove", { clientX: 110, clientY: 10010 });
  element.dispatch("pointermove", { clientX: 110, clientY: 10020 });
  assert.equal(runFrames(), 1);
  assert.ok(Math.abs(viewer.yaw - (-0.4 + 1.2)) < 1e-9);
  assert.equal(viewer.pitch, 0.7);
  element.dispatch("pointerup", {});
  runFrames();
  assert.deepEqual(seen.buffers, ["420 × 760", "210 × 380", "420 × 760"]);
});

test("theme changes repaint the placeholder only", () => {
  const placeholder = new SkinViewer(canvas(210, 380));
  const custom = new SkinViewer(canvas(210, 380));
  custom.setSkin(canvas(64, 64), true);
  runFrames();
  const textures = [placeholder.texture, custom.texture];
  document.dispatchEvent(new Event("themechange"));
  assert.notEqual(placeholder.texture, textures[0]);
  assert.equal(custom.texture, textures[1]);
  assert.equal(custom.slim, true);
  assert.equal(placeholder.queued, true);
  assert.equal(custom.queued, false);
});
