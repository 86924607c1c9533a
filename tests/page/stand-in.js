// Installed into the page before its scripts run, in place of the shell's
// window.lkl. It records every call in order and answers each command from
// the test's table: {value}, {error} (an Error record), {text} (a plain text
// rejection), {echo: name} (the call's argument of that name, as a store
// that keeps what it is given) or {hold: true} (settled later by the test). A list of answers
// is used one per call, its last one repeating. A command without an answer
// is rejected as the dispatcher rejects an unknown name.
//
// Written as one function so that Playwright can hand it to the page with
// its argument; it uses nothing from outside itself.
export function installStandIn({ answers, origin }) {
  const calls = [];
  const listeners = new Map();
  const held = [];
  const used = new Map();

  function answerFor(command) {
    const answer = answers[command];
    if (!Array.isArray(answer)) return answer;
    const index = used.get(command) ?? 0;
    used.set(command, index + 1);
    return answer[Math.min(index, answer.length - 1)];
  }

  function settle(answer, resolve, reject, args) {
    if ("echo" in answer) resolve(structuredClone(args?.[answer.echo] ?? null));
    else if ("value" in answer) resolve(structuredClone(answer.value));
    else if ("error" in answer) reject(structuredClone(answer.error));
    else reject(answer.text);
  }

  const lkl = {
    invoke(command, args) {
      calls.push({ kind: "invoke", command, args: args === undefined ? null : structuredClone(args) });
      const answer = answerFor(command);
      return new Promise((resolve, reject) => {
        if (answer === undefined) reject(`command ${command} not found`);
        else if (answer.hold) held.push({ command, resolve, reject, args });
        else settle(answer, resolve, reject, args);
      });
    },
    listen(event, handler) {
      calls.push({ kind: "listen", command: event, args: null });
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
    convertFileSrc(path, scheme) {
      return `${origin}/${scheme}/${encodeURIComponent(path)}`;
    },
  };
  Object.defineProperty(window, "lkl", { value: Object.freeze(lkl), enumerable: true });

  Object.defineProperty(window, "standIn", {
    value: {
      calls: () => structuredClone(calls),
      emit(event, payload) {
        for (const handler of listeners.get(event) ?? []) handler({ event, payload });
      },
      // Settles the oldest held call of `command` with `answer`, or the
      // newest one.
      release(command, answer, newest = false) {
        const find = newest ? "findLastIndex" : "findIndex";
        const index = held[find]((call) => call.command === command);
        if (index < 0) return false;
        const [call] = held.splice(index, 1);
        settle(answer, call.resolve, call.reject, call.args);
        return true;
      },
      held: () => held.map((call) => call.command),
      violations: [],
    },
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    window.standIn.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}
