// The real launcher for the page benchmarks: fake-backend, a fresh data
// folder per run and a WebKitWebDriver session on the launcher's own view.

import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export async function until(what, probe, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

export function start(argv, env) {
  return spawn(argv[0], argv.slice(1), { env, stdio: "ignore" });
}

export function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  return new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
}

export async function driver(port, method, path, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Prints a figure's runs as one row of bench/run.sh's and, when FIGURES
// names a file, adds them there for its closing table (bench/figures.mjs).
// `over` is the while a processor time was taken over, in seconds. A check
// (unit "check") gives what each run saw and whether it was as it should be.
export function figure(name, values, unit, { digits = 0, over } = {}) {
  if (process.env.FIGURES) appendFileSync(process.env.FIGURES, `${JSON.stringify({ name, unit, values, over })}\n`);
  if (unit === "check") {
    const held = values.filter((v) => v.held).length;
    const seen = [...new Set(values.map((v) => v.seen))].join(", ");
    console.log(`  ${name.padEnd(22)} ${held} of ${values.length} runs as they should be; seen: ${seen}`);
    return;
  }
  const fixed = (v) => v.toFixed(digits).padStart(8);
  console.log(
    `  ${name.padEnd(22)} median ${fixed(median(values))} ${unit.padEnd(3)} ` +
      `min ${fixed(Math.min(...values))}   max ${fixed(Math.max(...values))}   (${values.length} runs)`,
  );
}

// fake-backend with `scenario` on a port of its own, until `body` ends.
export async function withBackend(build, scenario, body) {
  const port = await freePort();
  const backend = start([join(build, "tests/fake-backend"), "--port", String(port), "--scenario", scenario], process.env);
  try {
    const url = `http://127.0.0.1:${port}`;
    await until("the fake backend", async () => (await fetch(`${url}/v1/status`)).status > 0);
    return await body(url);
  } finally {
    await stop(backend);
  }
}

// install-world (Mojang's, the Java runtime's and NeoForge's hosts on
// 127.0.0.1; its runtime's java a fake that plays the game for 600 s and logs
// each run in `javaLog`) until `body` ends; `body` gets the value of
// LKL_TEST_ENDPOINTS for the launcher under test.
export async function withWorld(build, javaLog, body) {
  const world = spawn(join(build, "tests/install-world"), ["--java-log", javaLog, "--game-sleep", "600"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const endpoints = await new Promise((done, failed) => {
      let printed = "";
      // Every request it serves is printed after: the pipe is read to its end.
      world.stdout.on("data", (chunk) => {
        if (printed === null) return;
        printed += chunk;
        const line = /^install world on (.*)\n/.exec(printed);
        if (line) {
          printed = null;
          done(line[1]);
        }
      });
      world.once("exit", (code) => failed(new Error(`install-world ended (${code})`)));
    });
    return await body(endpoints);
  } finally {
    await stop(world);
  }
}

// A fresh home and data folder whose settings point at `backendUrl` (and
// hold `settings` besides), and the environment that keeps the launcher in
// them.
export function freshHome(backendUrl, settings = {}) {
  const home = mkdtempSync(join(tmpdir(), "lkl-bench-"));
  const data = join(home, "data");
  const runtime = join(home, "runtime");
  mkdirSync(data);
  mkdirSync(runtime, { mode: 0o700 });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ backendUrl, seenVersion: "0.2.3", ...settings }));
  const env = {
    ...process.env,
    HOME: home,
    LKL_DATA_DIR: data,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, "share"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
  };
  return {
    home,
    env,
    // The launcher's web process may still be writing its caches as it ends.
    remove: () =>
      until("the data folder to go", async () => {
        rmSync(home, { force: true, recursive: true });
        return true;
      }),
  };
}

// A WebKitWebDriver session that starts `program` with --automation.
// `asked` is the time the session was asked for; `timeouts` are the
// driver's (in ms, for example {script}).
export async function launcherSession(program, env, timeouts = null) {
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
    if (timeouts) await driver(port, "POST", `/session/${id}/timeouts`, timeouts);
    return {
      asked,
      // Runs a script in the page; `arguments` as the driver gives them.
      run: async (script, args = []) =>
        (await driver(port, "POST", `/session/${id}/execute/sync`, { script, args })).value,
      runAsync: async (script, args = []) =>
        (await driver(port, "POST", `/session/${id}/execute/async`, { script, args })).value,
      close: async () => {
        await driver(port, "DELETE", `/session/${id}`).catch(() => {});
        await stop(webdriver);
      },
    };
  } catch (failure) {
    await stop(webdriver);
    throw failure;
  }
}
