// The two orders the page's asynchronous steps keep, whatever order their
// answers come back in from the launcher.

// Runs of one step of which only the newest counts: an answer that a newer
// run has replaced changes nothing, however late it comes. `start()` begins
// a run and gives its check, true while no newer run has begun, to ask after
// every wait; `drop()` makes every run under way stale, as a newer one would.
export function latest() {
  let newest = 0;
  return {
    start() {
      const run = ++newest;
      return () => run === newest;
    },
    drop() {
      newest++;
    },
  };
}

// A queue of tasks run one at a time: each starts once the one before has
// settled, however it settled. Each call gives its own task's promise.
export function queue() {
  let last = Promise.resolve();
  return (task) => {
    const turn = last.then(task);
    last = turn.catch(() => {});
    return turn;
  };
}
