// Stores the settings. Changes, a reset among them, run one at a time; each
// record is built when its turn comes, from the settings last stored, so a
// slow save never undoes a later one.

import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { errorText } from "./texts.js";
import { snack } from "./snackbar.js";
import { queue } from "./runs.js";

// What follows a save within its turn, set once by the settings page, which
// shows the stored settings and knows what a change leads to.
let afterStore;

// Saves and resets wait here for their turn.
export const inTurn = queue();

// `after(changes, backendBefore)` runs in the turn of each save, stored or
// refused, and the next turn waits for it.
export function whenStored(after) {
  afterStore = after;
}

async function store(changes) {
  const before = state.settings.backendUrl;
  try {
    state.settings = await invoke("save_settings", { settings: { ...state.settings, ...changes } });
  } catch (error) {
    snack(errorText(error));
  }
  await afterStore(changes, before);
}

export function saveSettings(changes) {
  return inTurn(() => store(changes));
}
