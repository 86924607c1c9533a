// The test pages' small kit: each check reports itself to the test through
// the shell's own invoke, so a broken bridge shows as a missing report.
const { invoke } = window.lkl;

export function describe(value) {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    return `${typeof value} ${JSON.stringify(value)}`;
  } catch {
    return String(value);
  }
}

export function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: got ${describe(actual)}, expected ${describe(expected)}`);
  }
}

export async function check(name, body) {
  let ok = true;
  let detail = "";
  try {
    const result = await body();
    if (result !== undefined) detail = String(result);
  } catch (failure) {
    ok = false;
    detail = describe(failure);
  }
  await invoke("report", { name, ok, detail });
}

export async function rejection(promise) {
  try {
    const value = await promise;
    throw new Error(`resolved with ${describe(value)} instead of rejecting`);
  } catch (reason) {
    if (reason instanceof Error && reason.message.includes("instead of rejecting")) throw reason;
    return reason;
  }
}

// Resolves once `condition()` holds; gives up after a time limit so that a
// wait which never gets there fails its own check with `what` it waited for.
export function until(condition, what = "the condition", limitMs = 10000) {
  const end = Date.now() + limitMs;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (condition()) return resolve();
      if (Date.now() > end) return reject(new Error(`gave up waiting for ${typeof what === "function" ? what() : what}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

export function finish() {
  return invoke("done");
}
