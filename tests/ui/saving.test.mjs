// The settings' save queue against a stand-in for the launcher: one save at
// a time, each record built from what the one before stored, the settings
// page's follow-up inside each turn, and a reset in line with the saves.

import { test } from "node:test";
import assert from "node:assert/strict";
import { S } from "../../ui/strings.js";
import { state } from "../../ui/page-state.js";
import { inTurn, saveSettings, whenStored } from "../../ui/saving.js";

// The launcher: every call is held until the test answers it.
const calls = [];
globalThis.window = {
  lkl: {
    invoke(command, args) {
      return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
    },
  },
};

// The snackbar, where a refused save says why.
const said = [];
const text = {
  set textContent(line) {
    said.push(line);
  },
};
const bar = { querySelector: (selector) => (selector === ".snackbar-text" ? text : {}) };
globalThis.document = { querySelector: (selector) => (selector === "#snackbar" ? bar : null) };
// Its timer must not keep the test waiting for the message to go.
const setTimer = globalThis.setTimeout;
globalThis.setTimeout = (...args) => setTimer(...args).unref();

const settle = () => new Promise((done) => setImmediate(done));

// What the page has sent so far, as "command {args}".
const sent = () => calls.map(({ command, args }) => `${command} ${JSON.stringify(args ?? {})}`);

test("saves run in turn, each from the settings last stored, with the page's follow-up inside the turn", async () => {
  state.settings = { backendUrl: "https://one.example", hue: 0, javaPath: "" };
  const followed = [];
  let holdFollowUp = null;
  whenStored((changes, backendBefore) => {
    followed.push({ changes, backendBefore, backendNow: state.settings.backendUrl });
    return holdFollowUp?.promise;
  });

  const saves = [saveSettings({ hue: 10 }), saveSettings({ javaPath: "/opt/java" })];
  await settle();
  assert.deepEqual(sent(), ['save_settings {"settings":{"backendUrl":"https://one.example","hue":10,"javaPath":""}}']);

  // The launcher stores the record its own way: the next one starts from that.
  let resolveFollowUp;
  holdFollowUp = { promise: new Promise((done) => (resolveFollowUp = done)) };
  calls[0].resolve({ backendUrl: "https://two.example", hue: 12, javaPath: "" });
  await settle();
  assert.equal(calls.length, 1, "the next save waits for the follow-up of this one");
  assert.deepEqual(followed, [
    { changes: { hue: 10 }, backendBefore: "https://one.example", backendNow: "https://two.example" },
  ]);
  holdFollowUp = null;
  resolveFollowUp();
  await settle();
  assert.deepEqual(sent().slice(1), [
    'save_settings {"settings":{"backendUrl":"https://two.example","hue":12,"javaPath":"/opt/java"}}',
  ]);

  // Refused: said, the stored settings stay, the follow-up still runs.
  calls[1].reject({ code: "io", message: "", backend: false });
  await Promise.all(saves);
  assert.deepEqual(said, [S.errors.io]);
  assert.deepEqual(state.settings, { backendUrl: "https://two.example", hue: 12, javaPath: "" });
  assert.deepEqual(followed.at(-1), {
    changes: { javaPath: "/opt/java" },
    backendBefore: "https://two.example",
    backendNow: "https://two.example",
  });
});

test("a reset in turn waits for the saves before it, and the saves after it wait for the reset", async () => {
  calls.length = 0;
  state.settings = { hue: 1 };
  whenStored(() => {});
  const before = saveSettings({ hue: 2 });
  let resetDone;
  const reset = inTurn(() => new Promise((done) => (resetDone = done)));
  const after = saveSettings({ hue: 3 });
  await settle();
  assert.equal(calls.length, 1);
  calls[0].resolve({ hue: 2 });
  await before;
  await settle();
  assert.equal(calls.length, 1, "the reset holds the save after it");
  state.settings = { hue: 0 };
  resetDone();
  await reset;
  await settle();
  assert.deepEqual(sent().slice(1), ['save_settings {"settings":{"hue":3}}'], "built from what the reset left");
  calls[1].resolve({ hue: 3 });
  await after;
});
