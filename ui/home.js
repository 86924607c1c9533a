// The launch bar of the home page: its states, the play command and the two
// launcher events that drive it.

import { S, format } from "./strings.js";
import { $ } from "./dom.js";
import { invoke } from "./bridge.js";
import { ICONS, state } from "./page-state.js";
import { errorText } from "./texts.js";
import { snack } from "./snackbar.js";
import { showPage } from "./navigation.js";
import { showUpdateProgress } from "./settings.js";
import { loadGallery } from "./gallery.js";

// {failed, loadPacks}: the calls into the connection and the pack choice,
// which lead the launch bar, handed in by setupLaunch.
let calls;

// Bytes as megabytes: one decimal below 100 MiB, none from there on.
export function megabytes(bytes) {
  const value = bytes / 1048576;
  return bytes < 104857600 ? value.toFixed(1) : value.toFixed(0);
}

const LAUNCH_ICONS = { idle: ICONS.check, working: ICONS.sync, running: ICONS.gamepad };

// The detail line ends in an ellipsis when it is too long: its title holds
// the whole text, an installer's line included.
function setDetail(text) {
  const detail = $("#launch-detail");
  detail.textContent = text;
  detail.title = text;
}

// The launch bar's state: the styles show its controls by data-state.
export function setLaunch(next) {
  state.launch = next;
  $("#launch").dataset.state = next;
  $("#launch-icon").textContent = LAUNCH_ICONS[next];
  if (next === "idle") {
    $("#launch-title").textContent = S.play.ready;
    setDetail(state.installed ? "" : S.play.firstRun);
  } else if (next === "running") {
    $("#launch-title").textContent = S.play.running;
    setDetail(S.play.runningHint);
  }
  $("#repair").disabled = next !== "idle";
  $("#logout").disabled = next !== "idle";
}

// "progress" events. The self-update's stage drives its own bar; the others
// count only while play is at work, so late or foreign reports change nothing.
export function onProgress(progress) {
  const { stage, done = 0, total = 0, detail = "" } = progress ?? {};
  if (stage === "update") {
    showUpdateProgress(done, total);
    return;
  }
  if (state.launch !== "working") return;
  $("#launch-title").textContent = Object.hasOwn(S.stages, stage) ? S.stages[stage] : String(stage);
  const bar = $("#progress");
  bar.classList.toggle("indeterminate", !(total > 0));
  if (total > 0) {
    bar.style.setProperty("--p", Math.min(1, done / total).toFixed(4));
    setDetail(format(S.play.megabytes, { done: megabytes(done), total: megabytes(total) }));
  } else {
    setDetail(detail ?? "");
  }
}

function openLogs() {
  invoke("open_folder", { which: "logs" }).catch(() => {});
}

// "game" events: the game started, or it ended (by itself, crashed, stopped).
export function onGame(status) {
  const { running, code, stopped } = status ?? {};
  state.installed = true;
  if (running) {
    setLaunch("running");
    return;
  }
  setLaunch("idle");
  // The pack is installed now, and the game may have left new screenshots.
  calls.loadPacks().then(() => loadGallery());
  if (!stopped && code != null && code !== 0) {
    snack(format(S.play.crashed, { code }), { label: S.play.openLogs, run: openLogs });
  }
}

// Installs or checks the game and starts it; the "game" event then reports
// the start.
export async function play(repair) {
  if (state.launch !== "idle") return;
  setLaunch("working");
  onProgress({ stage: "account", done: 0, total: 0, detail: "" });
  showPage("play");
  try {
    await invoke("play", { repair });
  } catch (error) {
    setLaunch("idle");
    if (error?.code === "installer_failed" || error?.code === "launch_failed") {
      snack(errorText(error), { label: S.play.openLogs, run: openLogs });
    } else {
      calls.failed(error);
    }
  }
}

export function setupLaunch(handed) {
  calls = handed;
  $("#play").addEventListener("click", () => play(false));
  $("#stop").addEventListener("click", () => invoke("stop_game").catch(() => {}));
}
