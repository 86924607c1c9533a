// Three levels of imports and a font that only text shown after the page's
// first call uses, as the launcher's page has them: the test counts how often
// each file was asked for.
import { check, expectEqual, finish } from "./check.js";
import { depth } from "./preload_middle.js";

const preloaded = (selector) =>
  [...document.querySelectorAll(selector)].map((link) => new URL(link.href).pathname);

(async () => {
  await check("the build preloads every module and font", () => {
    const modules = preloaded('link[rel="modulepreload"]');
    for (const path of ["/preload.js", "/preload_middle.js", "/preload_leaf.js", "/check.js"]) {
      expectEqual(modules.includes(path), true, `a preload of ${path} among ${modules}`);
    }
    const fonts = preloaded('link[rel="preload"][as="font"][crossorigin]');
    expectEqual(fonts.includes("/fonts/test.ttf"), true, `a preload of the font among ${fonts}`);
    expectEqual(document.documentElement.innerHTML.includes("preload every"), false, "the marker left in the page");
  });
  await check("the imports ran", () => expectEqual(depth, 3, "the depth of the imports"));
  await check("the font shown after the first call loads", async () => {
    document.getElementById("text").hidden = false;
    const faces = await document.fonts.load('16px "PreloadFont"');
    expectEqual(faces.length > 0 && faces.every((face) => face.status === "loaded"), true, "font loaded");
  });
  await finish();
})();
