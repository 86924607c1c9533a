// The start sequence in Chromium with the stand-in shell: what is called in
// which order, and which view the answers lead to.

import { test } from "node:test";
import assert from "node:assert/strict";
import { STEVE, pageSession, signedIn, signedOut, startupAnswer } from "./harness.mjs";

const session = pageSession();

const NETWORK = { error: { code: "network", message: "error sending request", backend: false } };

function visible(page, selector) {
  return page.locator(selector).isVisible();
}

const CASES = [
  {
    name: "signed out: listens first, then starts, checks for updates and connects",
    answers: signedOut(),
    commands: ["progress", "game", "startup", "check_update", "backend_config", "account"],
    view: "auth",
    offline: false,
  },
  {
    name: "a game still runs: no update check, the launch bar starts running",
    answers: signedOut({ startup: startupAnswer({ busy: true }) }),
    commands: ["progress", "game", "startup", "backend_config", "account"],
    view: "auth",
    offline: false,
    launch: "running",
  },
  {
    name: "backend_config fails: offline banner, the account is not asked",
    answers: signedOut({ backend_config: NETWORK }),
    commands: ["progress", "game", "startup", "check_update", "backend_config"],
    view: "auth",
    offline: true,
  },
  {
    name: "account fails after the options answered: offline banner",
    answers: signedOut({ account: NETWORK }),
    commands: ["progress", "game", "startup", "check_update", "backend_config", "account"],
    view: "auth",
    offline: true,
  },
  {
    name: "a text rejection of the shell counts as a failure too",
    answers: signedOut({ backend_config: { text: "command backend_config not found" } }),
    commands: ["progress", "game", "startup", "check_update", "backend_config"],
    view: "auth",
    offline: true,
  },
  {
    name: "an account: the main view with the home page and the name",
    answers: signedIn(),
    commands: ["progress", "game", "startup", "check_update", "backend_config", "account", "packs"],
    view: "main",
    offline: false,
    nick: STEVE.name,
  },
];

for (const expected of CASES) {
  test(expected.name, async () => {
    const view = await session.open({ answers: expected.answers });
    const { page } = view;
    const commands = await view.commands();
    assert.deepEqual(commands.slice(0, expected.commands.length), expected.commands);
    const calls = await view.calls();
    assert.deepEqual(
      calls.slice(0, 2).map((call) => call.kind),
      ["listen", "listen"],
    );
    for (const id of ["auth", "updating", "main"]) {
      assert.equal(await visible(page, `#${id}`), id === expected.view, id);
    }
    assert.equal(await visible(page, "#offline"), expected.offline, "offline banner");
    if (expected.view === "auth") assert.ok(await visible(page, "#panel-login"));
    if (expected.view === "main") {
      assert.ok(await visible(page, "#page-play"));
      assert.equal(await page.textContent("#play-name"), expected.nick);
      assert.equal(await page.textContent("#account-name"), expected.nick);
    }
    assert.equal(await page.getAttribute("#launch", "data-state"), expected.launch ?? "idle");
    assert.deepEqual(view.errors, []);
    assert.deepEqual(await view.violations(), []);
    await view.close();
  });
}

test("the chosen scheme is painted, unfaded, before any view shows", async () => {
  // A paused clock runs no animation frame: a fading start would still show
  // the default pink when the view appears.
  const view = await session.open({
    clock: true,
    answers: signedOut({ startup: startupAnswer({ settings: { colorMode: "manual", hue: 200 } }) }),
    init: () => {
      window.primaryWhenShown = new Promise((resolve) => {
        new MutationObserver(() => {
          const auth = document.querySelector("#auth");
          if (auth && !auth.hidden) resolve(document.documentElement.style.getPropertyValue("--primary"));
        }).observe(document, { attributes: true, attributeFilter: ["hidden"], subtree: true });
      });
    },
  });
  const { page } = view;
  const primary = await page.evaluate(() => window.primaryWhenShown);
  const { tone } = await page.evaluate(async () => {
    const theme = await import("/theme.js");
    return { tone: theme.tone(80, 42, 200) };
  });
  assert.equal(primary, `rgb(${tone.join(" ")})`);
  await view.close();
});

test("every keyed text is filled: no key shows in any view", async () => {
  const view = await session.open({
    answers: signedIn(STEVE, { startup: startupAnswer({ settings: { seenVersion: "" } }) }),
  });
  const raw = await view.page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll("[data-t]")) {
      if (element.textContent === element.dataset.t || element.textContent === "") found.push(element.dataset.t);
    }
    for (const [attribute, property] of [
      ["data-t-title", "title"],
      ["data-t-placeholder", "placeholder"],
      ["data-t-tip", "ariaLabel"],
    ]) {
      for (const element of document.querySelectorAll(`[${attribute}]`)) {
        if (element[property] === element.getAttribute(attribute)) found.push(element[property]);
      }
    }
    // Any dotted key left in any text of the page, keyed or written by script.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      if (/^\s*[a-z]+\.[a-zA-Z.]+\s*$/.test(walker.currentNode.data)) found.push(walker.currentNode.data);
    }
    return found;
  });
  assert.deepEqual(raw, []);
  assert.ok(await view.page.locator("#changelog-dialog").isVisible(), "the new version's changelog");
  await view.close();
});
