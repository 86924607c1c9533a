// The two orders of the page's asynchronous steps: only the newest run of a
// step counts, and a queue's tasks run one at a time.

import { test } from "node:test";
import assert from "node:assert/strict";
import { latest, queue } from "../../ui/runs.js";

// A promise with its settling handed out, for answers that come when the
// test says.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Lets every step that waits on settled promises go on.
const settle = () => new Promise((done) => setImmediate(done));

test("latest: a run counts until a newer one starts or the line drops its runs", () => {
  // Each case: the steps on one line ("drop", or a run's name to start it),
  // and which runs still count at the end.
  const cases = [
    [["a"], ["a"]],
    [["a", "b"], ["b"]],
    [["a", "b", "c"], ["c"]],
    [["a", "drop"], []],
    [["a", "drop", "b"], ["b"]],
    [["drop", "a", "drop", "drop"], []],
  ];
  for (const [steps, counting] of cases) {
    const runs = latest();
    const checks = new Map();
    for (const step of steps) {
      if (step === "drop") runs.drop();
      else checks.set(step, runs.start());
    }
    const counted = [...checks].filter(([, newest]) => newest()).map(([name]) => name);
    assert.deepEqual(counted, counting, steps.join(", "));
  }

  // Two lines know nothing of each other.
  const one = latest();
  const other = latest();
  const first = one.start();
  other.start();
  other.drop();
  assert.equal(first(), true);
});

test("latest: only the newest run's answer shows, whatever order the answers come in", async () => {
  // A step as the page writes one: ask, wait, and show only while newest.
  const runs = latest();
  let shown = "nothing";
  const step = async (answer) => {
    const newest = runs.start();
    const value = await answer;
    if (newest()) shown = value;
  };
  const orders = [
    ["older first", [0, 1]],
    ["newer first", [1, 0]],
  ];
  for (const [name, order] of orders) {
    shown = "nothing";
    const answers = [deferred(), deferred()];
    const steps = [step(answers[0].promise), step(answers[1].promise)];
    for (const at of order) {
      answers[at].resolve(`answer ${at}`);
      await settle();
    }
    await Promise.all(steps);
    assert.equal(shown, "answer 1", name);
  }
});

test("queue: each task starts once the one before has settled, failed or not", async () => {
  const turns = queue();
  const started = [];
  const held = [deferred(), deferred(), deferred()];
  const results = [
    turns(() => {
      started.push("first");
      return held[0].promise;
    }),
    turns(() => {
      started.push("second");
      return held[1].promise;
    }),
    turns(() => {
      started.push("third, which throws");
      throw new Error("refused at once");
    }),
    turns(() => {
      started.push("fourth");
      return held[2].promise;
    }),
  ];
  const outcomes = results.map((result) =>
    result.then(
      (value) => `gave ${value}`,
      (error) => `failed: ${error.message}`,
    ),
  );
  await settle();
  assert.deepEqual(started, ["first"], "the second waits its turn");
  held[0].resolve("one");
  await settle();
  assert.deepEqual(started, ["first", "second"]);
  held[1].reject(new Error("refused later"));
  await settle();
  assert.deepEqual(started, ["first", "second", "third, which throws", "fourth"], "failures hold nothing up");
  held[2].resolve("four");
  assert.deepEqual(await Promise.all(outcomes), [
    "gave one",
    "failed: refused later",
    "failed: refused at once",
    "gave four",
  ]);

  // A queue that has run dry runs the next task without waiting, and a task
  // held in another queue holds nothing here.
  queue()(() => deferred().promise);
  assert.equal(await turns(() => "again"), "again");
});
