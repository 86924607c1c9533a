// Page benchmark: how soon the launcher shows its sign-in view, and how big
// the embedded page is. Not part of the tests.
//
//   node bench/page_start.mjs [build folder]     RUNS=10 by default
//
// Each run starts fake-backend "demo", a fresh data folder pointing at it and
// WebKitWebDriver, which starts the launcher with --automation; the time
// from asking for the session to the page's "first-frame-auth" mark is the
// start, and the mark's own time (from the page's navigation) its share.
// With WRITE=1 the figures replace the page section of bench/README.md.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build/default"));
const runs = Number(process.env.RUNS ?? 10);
const program = join(build, "zo-zazerede");
const backendProgram = join(build, "tests/fake-backend");

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function until(what, probe, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function start(argv, env) {
  return spawn(argv[0], argv.slice(1), { env, stdio: "ignore" });
}

function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  return new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
}

async function driver(port, method, path, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

async function oneRun(backendUrl) {
  const home = mkdtempSync(join(tmpdir(), "lkl-bench-"));
  const data = join(home, "data");
  const runtime = join(home, "runtime");
  mkdirSync(data);
  mkdirSync(runtime, { mode: 0o700 });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ backendUrl, seenVersion: "0.2.3" }));
  const env = {
    ...process.env,
    HOME: home,
    LKL_DATA_DIR: data,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, "share"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
  };
  const port = await freePort();
  const webdriver = start(["/usr/bin/WebKitWebDriver", `--port=${port}`], env);
  try {
    await until("the driver", () => driver(port, "GET", "/status"));
    const asked = Date.now();
    const session = await driver(port, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } },
      },
    });
    const id = session.value.sessionId;
    if (!id) throw new Error(JSON.stringify(session));
    const mark = await until("the sign-in view", async () => {
      const answer = await driver(port, "POST", `/session/${id}/execute/sync`, {
        script:
          "const m = performance.getEntriesByName('first-frame-auth')[0];" +
          "return m ? [performance.timeOrigin, m.startTime] : null;",
        args: [],
      });
      return answer.value;
    });
    await driver(port, "DELETE", `/session/${id}`);
    const [origin, share] = mark;
    return { start: origin + share - asked, share };
  } finally {
    await stop(webdriver);
    // The launcher's web process may still be writing its caches as it ends.
    await until("the data folder to go", async () => {
      rmSync(home, { force: true, recursive: true });
      return true;
    });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The page's files as the program embeds them: text at Brotli's best,
// woff2 fonts as they are.
function sizes() {
  const brotli = (bytes) =>
    brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
    }).length;
  let text = 0;
  let raw = 0;
  for (const name of readdirSync(join(root, "ui"))) {
    const bytes = readFileSync(join(root, "ui", name));
    raw += bytes.length;
    text += brotli(bytes);
  }
  let fonts = 0;
  let licences = 0;
  const fontDir = join(build, "page-fonts");
  for (const name of readdirSync(fontDir)) {
    const bytes = readFileSync(join(fontDir, name));
    if (name.endsWith(".woff2")) fonts += bytes.length;
    else licences += brotli(bytes);
  }
  return { raw, text, fonts, licences };
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const backendPort = await freePort();
const backend = start([backendProgram, "--port", String(backendPort), "--scenario", "demo"], process.env);
try {
  const backendUrl = `http://127.0.0.1:${backendPort}`;
  await until("the fake backend", async () => (await fetch(`${backendUrl}/v1/status`)).status > 0);
  const results = [];
  for (let run = 0; run < runs; run++) {
    results.push(await oneRun(backendUrl));
    console.error(`run ${run + 1}: ${results.at(-1).start.toFixed(0)} ms, page ${results.at(-1).share.toFixed(0)} ms`);
  }
  const size = sizes();
  const lines = [
    `| figure | median of ${runs} runs | budget |`,
    "|---|---|---|",
    `| sign-in view after start | ${median(results.map((r) => r.start)).toFixed(0)} ms | ≤ 1200 ms |`,
    `| the page's share (navigation to the view's first frame) | ${median(results.map((r) => r.share)).toFixed(0)} ms | ≤ 300 ms |`,
    "",
    "| embedded page | size | budget |",
    "|---|---|---|",
    `| text files of ui/ (${kib(size.raw)} as written), Brotli 11 | ${kib(size.text)} | ≤ 64 KiB |`,
    `| with the woff2 fonts (${kib(size.fonts)}, stored as they are) | ${kib(size.text + size.fonts)} | ≤ 128 KiB |`,
    `| the fonts' licences, Brotli 11 | ${kib(size.licences)} | |`,
  ];
  console.log(lines.join("\n"));
  if (process.env.WRITE === "1") {
    const readme = join(root, "bench/README.md");
    const text = readFileSync(readme, "utf8");
    const begin = "<!-- page-start figures -->";
    const end = "<!-- /page-start figures -->";
    const at = text.indexOf(begin);
    const stopAt = text.indexOf(end);
    if (at < 0 || stopAt < 0) throw new Error("bench/README.md has no page figures section");
    writeFileSync(readme, `${text.slice(0, at + begin.length)}\n${lines.join("\n")}\n${text.slice(stopAt)}`);
  }
} finally {
  await stop(backend);
}
