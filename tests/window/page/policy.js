import { check, expectEqual, until, finish } from "./check.js";
import { helper } from "./policy_helper.js";

const violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  violations.push({ uri: event.blockedURI, directive: event.effectiveDirective });
});
const blocked = (directive, uriPart) =>
  violations.some((v) => v.directive === directive && v.uri.includes(uriPart));
const violationsSeen = () => `a violation; seen ${JSON.stringify(violations)}`;

function loadImage(src) {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth > 0);
    image.onerror = () => resolve(false);
    image.src = src;
  });
}

(async () => {
  await check("inline script is blocked", () => {
    expectEqual(window.inlineScriptRan, undefined, "inline script effect");
  });

  await check("module scripts load from the app origin", () => {
    expectEqual(helper, "imported", "imported module");
  });

  await check("the style sheet and inline styles apply", () => {
    expectEqual(getComputedStyle(document.getElementById("styled")).color, "rgb(10, 20, 30)", "style sheet");
    expectEqual(getComputedStyle(document.getElementById("inline")).color, "rgb(1, 2, 3)", "inline style");
  });

  await check("fonts load from the app origin only", async () => {
    const faces = await document.fonts.load('16px "AppFont"');
    expectEqual(faces.length > 0 && faces.every((face) => face.status === "loaded"), true, "app font loaded");
    let outside = [];
    try {
      outside = await document.fonts.load('16px "OutsideFont"');
    } catch {
      outside = [];
    }
    expectEqual(outside.some((face) => face.status === "loaded"), false, "outside font loaded");
    // The same bytes load when handed over directly, but not from a blob
    // address, which only the policy refuses.
    const bytes = await (await fetch("/fonts/test.ttf")).arrayBuffer();
    await new FontFace("BufferFont", bytes).load();
    const address = URL.createObjectURL(new Blob([bytes], { type: "font/ttf" }));
    let loaded = true;
    try {
      await new FontFace("BlobFont", `url(${address})`).load();
    } catch {
      loaded = false;
    }
    expectEqual(loaded, false, "font from a blob address loaded");
  });

  await check("images from outside are blocked; data and blob images load", async () => {
    expectEqual(await loadImage("http://127.0.0.1:9/outside.png"), false, "outside image loaded");
    await until(() => blocked("img-src", "127.0.0.1:9"), violationsSeen);
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 2;
    canvas.getContext("2d").fillRect(0, 0, 2, 2);
    expectEqual(await loadImage(canvas.toDataURL("image/png")), true, "data image loaded");
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    expectEqual(await loadImage(URL.createObjectURL(blob)), true, "blob image loaded");
  });

  await check("connections to outside addresses are blocked", async () => {
    let fetched = true;
    try {
      await fetch("http://127.0.0.1:9/data");
    } catch {
      fetched = false;
    }
    expectEqual(fetched, false, "outside fetch succeeded");
    await until(() => blocked("connect-src", "127.0.0.1:9"), violationsSeen);
  });

  await check("navigation away from the app origin is refused", async () => {
    window.location.href = "http://127.0.0.1:9/elsewhere";
    await new Promise((resolve) => setTimeout(resolve, 300));
    expectEqual(window.location.origin + window.location.pathname, "app://localhost/policy.html", "page");
    expectEqual(window.open("app://localhost/policy.html"), null, "new window");
  });

  await finish();
})();
