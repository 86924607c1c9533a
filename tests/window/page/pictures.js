import { check, expectEqual, finish } from "./check.js";

const { invoke, convertFileSrc } = window.lkl;

// Loads a picture the way the home view does (cross-origin "anonymous") and
// reads its top-left pixel, which only works when the scheme allows the origin.
function pixelOf(src) {
  return new Promise((resolve) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => {
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      try {
        resolve({ status: "loaded", rgb: [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)] });
      } catch (failure) {
        resolve({ status: "tainted", detail: String(failure) });
      }
    };
    image.onerror = () => resolve({ status: "failed" });
    image.src = src;
  });
}

(async () => {
  // Each case: an address path (or an id given to convertFileSrc) and the
  // colour of the picture expected there, or null for a refusal.
  const cases = await invoke("cases");
  for (const { path, id, rgb } of cases) {
    const src = id !== undefined ? convertFileSrc(id, "lkl") : "lkl://localhost" + path;
    await check(id !== undefined ? `id ${id}` : path, async () => {
      const result = await pixelOf(src);
      if (rgb === null) {
        expectEqual(result.status, "failed", `${src} status`);
        return;
      }
      expectEqual(result.status, "loaded", `${src} status`);
      const close = result.rgb.every((value, i) => Math.abs(value - rgb[i]) <= 12);
      if (!close) throw new Error(`${src}: colour ${result.rgb}, expected ${rgb}`);
    });
  }
  await finish();
})();
