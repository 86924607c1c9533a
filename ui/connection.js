import { S } from "./strings.js";
import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { errorText } from "./texts.js";
import { snack } from "./snackbar.js";
import { show, showPage } from "./navigation.js";
import { applyConfig, showPanel } from "./signin.js";
import { setAccount } from "./account.js";
import { loadPacks } from "./packs.js";
import { loadGallery } from "./gallery.js";
import { loadStatus } from "./server.js";
import { latest } from "./runs.js";

const configRuns = latest();
let latestConfig = Promise.resolve(false);
const connectRuns = latest();

async function readConfig(newest) {
  let config = null;
  try {
    config = await invoke("backend_config");
  } catch {
    config = null;
  }
  // A newer reading took over: its answer is the one that holds.
  if (!newest()) return latestConfig;
  state.config = config ?? null;
  applyConfig();
  return state.config !== null;
}

// Reads the backend's options; true when the backend answered.
export function loadConfig() {
  latestConfig = readConfig(configRuns.start());
  return latestConfig;
}

// Reads the backend's options and the account, and shows the fitting view.
export async function connect() {
  const newest = connectRuns.start();
  const answered = await loadConfig();
  if (!newest()) return;
  if (!answered) {
    leave();
    return;
  }
  let account;
  try {
    account = await invoke("account");
  } catch {
    if (!newest()) return;
    // The backend answered one call but not the next: it counts as offline.
    state.config = null;
    applyConfig();
    leave();
    return;
  }
  if (!newest()) return;
  if (account) enter(account);
  else leave();
}

// Signed in: the main view with the home page.
export function enter(account) {
  state.pending = null;
  setAccount(account);
  show("main");
  showPage("play");
  loadPacks().then(() => loadGallery());
  loadStatus();
}

// Signed out: the sign-in view at its login panel.
export function leave(message) {
  state.account = null;
  state.pending = null;
  show("auth");
  showPanel("login");
  if (message) snack(message);
}

// A signed-in action failed: a lost session signs out, anything else is said.
export function failed(error) {
  if (error?.backend === true && error.code === "unauthorized") leave(S.auth.sessionExpired);
  else snack(errorText(error));
}
