// The page in Debian's Chromium, driven by playwright-core: one browser per
// test file, a fresh context (viewport, clock, motion preference) per page.

import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { mkdir } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./server.mjs";
import { installStandIn } from "./stand-in.js";

const here = dirname(fileURLToPath(import.meta.url));
export const UI = resolve(here, "../../ui");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the page tests through ctest`);
  return value;
}

export const SMALL = { width: 860, height: 580 };
export const LARGE = { width: 1920, height: 1080 };

// Playwright gives every launch a fresh profile folder of its own. Scroll
// bars stay shown, as in the launcher's window, so that layouts account for
// them.
export async function startBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function startPageServer(pictures) {
  return startServer({ ui: UI, fonts: required("LKL_PAGE_FONTS"), pictures });
}

// One browser and one page server for a whole test file, started before its
// first test and closed after its last. `pictures` may paint what the server
// hands out with the browser before the server starts.
export function pageSession({ pictures = null } = {}) {
  const session = {
    browser: null,
    server: null,
    open: (options) => openPage(session.browser, session.server, options),
  };
  before(async () => {
    session.browser = await startBrowser();
    session.server = await startPageServer(pictures ? await pictures(session.browser) : undefined);
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

export const SETTINGS = {
  backendUrl: "https://larkspire.example.net",
  memoryMb: 4096,
  javaPath: "",
  gameDir: "",
  jvmArgs: "",
  colorMode: "dynamic",
  hue: 340,
  pack: "",
  seenVersion: "0.2.3",
  afterLaunch: "close",
};

export function startupAnswer({ settings = {}, busy = false } = {}) {
  return {
    value: {
      settings: { ...SETTINGS, ...settings },
      version: "0.2.3",
      defaultBackend: "https://larkspire.example.net",
      minMemoryMb: 1024,
      systemMemoryMb: 16000,
      busy,
    },
  };
}

export const STEVE = { name: "Steve", email: "steve@example.net", uuid: "0f3c", skin: null };

export const TWO_PACKS = {
  value: {
    packs: [
      {
        id: "survival",
        name: "Выживание",
        description: "Основной сервер",
        game: { minecraft: "1.21.1", neoforge: "21.1.77", java: 21 },
        version: "3",
        mods: 42,
        size: 1000,
        icon: null,
        installed: true,
        dir: "~/.local/share/zo-zazerede/game/instances/survival",
      },
      {
        id: "creative",
        name: "Творчество",
        description: null,
        game: null,
        version: "1",
        mods: 0,
        size: 0,
        icon: null,
        installed: false,
        dir: "~/.local/share/zo-zazerede/game/instances/creative",
      },
    ],
    selected: "survival",
  },
};

// Answers of a backend that is up with nobody signed in.
export function signedOut(more = {}) {
  return {
    startup: startupAnswer(),
    backend_config: { value: { allowRegister: true, googleClientId: null } },
    account: { value: null },
    save_settings: { echo: "settings" },
    ...more,
  };
}

export function signedIn(account = STEVE, more = {}) {
  return signedOut({ account: { value: account }, packs: TWO_PACKS, ...more });
}

export const CLOCK_START = Date.UTC(2026, 9, 6, 12, 0, 0);

export async function openPage(browser, server, options = {}) {
  const {
    answers = signedOut(),
    viewport = SMALL,
    reducedMotion = "no-preference",
    clock = false,
    wait = true,
    init = null,
  } = options;
  const context = await browser.newContext({ viewport, reducedMotion, deviceScaleFactor: 1 });
  if (clock) {
    // Paused from the start: timers and animation frames run only when the
    // test moves the clock.
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
  }
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.addInitScript(installStandIn, { answers, origin: server.origin });
  if (init) await page.addInitScript(init);
  await page.goto(`${server.origin}/index.html`);
  if (wait) await shown(page);
  return {
    page,
    errors,
    calls: () => page.evaluate(() => window.standIn.calls()),
    commands: async () => (await page.evaluate(() => window.standIn.calls())).map((call) => call.command),
    emit: (event, payload) => page.evaluate(([e, p]) => window.standIn.emit(e, p), [event, payload]),
    release: (command, answer, newest = false) =>
      page.evaluate(([c, a, n]) => window.standIn.release(c, a, n), [command, answer, newest]),
    violations: () => page.evaluate(() => window.standIn.violations),
    close: () => context.close(),
  };
}

// Waits until a view shows and the fonts have loaded.
export async function shown(page, view = null) {
  const selector = view ? `#${view}:not([hidden])` : ".view:not([hidden])";
  await page.waitForSelector(selector, { state: "visible" });
  await page.evaluate(() => document.fonts.ready);
}

// Imports one of the page's modules inside the page (the same instance the
// page runs) and calls one of its exports.
export function call(page, module, name, ...args) {
  return page.evaluate(
    async ([m, n, a]) => (await import(`/${m}`))[n](...a),
    [module, name, args],
  );
}

// Entries and colour fades settle: what is measured or shot is what stays
// on screen. Endless animations (the wave, spinning badges) are left running.
export function settled(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => {})),
    ),
  );
}

export async function screenshot(page, name) {
  const folder = required("LKL_PAGE_SHOTS");
  await mkdir(folder, { recursive: true });
  // The pointer rests where nothing shows a hover.
  await page.mouse.move(1, 1);
  await settled(page);
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(folder, `${name}.png`) });
}
