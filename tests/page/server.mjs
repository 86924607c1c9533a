// A loopback server that sends the page as the shell does: ui/ and the built
// fonts under the shell's content security policy, with styles held to
// 'self' so that any inline style shows up as a violation. Pictures are
// served under /lkl/ from a table the test fills: {bytes, type}, and a delay
// in ms for a picture that should arrive late.

import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".txt": "text/plain; charset=utf-8",
};

export const POLICY =
  "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; font-src 'self'; connect-src 'self'";

// Files under `root` only: a path that climbs out is not found.
function inside(root, path) {
  const full = normalize(join(root, path));
  return full.startsWith(root + "/") ? full : null;
}

export async function startServer({ ui, fonts, pictures = new Map() }) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    // Chromium asks for one on its own; the page names none.
    if (path === "/favicon.ico") {
      response.writeHead(204);
      response.end();
      return;
    }
    let body = null;
    let type = "application/octet-stream";
    if (path.startsWith("/lkl/")) {
      const picture = pictures.get(path.slice(5));
      if (picture?.delay) await new Promise((done) => setTimeout(done, picture.delay));
      if (picture) [body, type] = [picture.bytes, picture.type];
    } else {
      const file = path.startsWith("/fonts/")
        ? inside(fonts, path.slice(7))
        : inside(ui, path === "/" ? "index.html" : path.slice(1));
      if (file) {
        body = await readFile(file).catch(() => null);
        type = TYPES[extname(file)] ?? type;
      }
    }
    if (body === null) {
      response.writeHead(404, { "Content-Security-Policy": POLICY });
      response.end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": type,
      "Content-Security-Policy": POLICY,
      "Access-Control-Allow-Origin": "*",
      "Cache-Control": "no-store",
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
