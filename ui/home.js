import { S, format } from "./strings.js";
import { $ } from "./dom.js";
import { SHAPES, shapePath } from "./shapes.js";
import { invoke } from "./bridge.js";
import { ICONS, state } from "./page-state.js";
import { errorText } from "./texts.js";
import { snack } from "./snackbar.js";
import { failed } from "./connection.js";
import { showPage } from "./navigation.js";
import { showUpdateProgress } from "./settings.js";

// Bytes as megabytes: one decimal below 100 MiB, none from there on.
export function megabytes(bytes) {
  const value = bytes / 1048576;
  return bytes < 104857600 ? value.toFixed(1) : value.toFixed(0);
}

const LAUNCH_ICONS = { idle: ICONS.check, working: ICONS.sync, running: ICONS.gamepad };

// The launch bar's state: the styles show its controls by data-state.
export function setLaunch(next) {
  state.launch = next;
  $("#launch").dataset.state = next;
  $("#launch-icon").textContent = LAUNCH_ICONS[next];
  if (next === "idle") {
    $("#launch-title").textContent = S.play.ready;
    $("#launch-detail").textContent = state.installed ? "" : S.play.firstRun;
  } else if (next === "running") {
    $("#launch-title").textContent = S.play.running;
    $("#launch-detail").textContent = S.play.runningHint;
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
    $("#launch-detail").textContent = format(S.play.megabytes, {
      done: megabytes(done),
      total: megabytes(total),
    });
  } else {
    $("#launch-detail").textContent = detail ?? "";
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
  loadPacks().then(() => loadGallery());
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
      failed(error);
    }
  }
}

export function packName(pack) {
  return pack.id === "default" && pack.name === "default" ? S.play.defaultPack : pack.name;
}

// A pack's mark: its icon, or the cookie outline with its first letter.
export function packMark(pack) {
  const mark = document.createElement("span");
  mark.className = "pack-mark";
  if (pack.icon) {
    const icon = document.createElement("img");
    icon.alt = "";
    icon.src = pack.icon;
    mark.append(icon);
    return mark;
  }
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "-100 -100 200 200");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", shapePath(SHAPES.cookie7));
  svg.append(path);
  const letter = document.createElement("span");
  letter.textContent = [...packName(pack)][0] ?? "";
  mark.append(svg, letter);
  return mark;
}

function chip(icon, label) {
  const element = document.createElement("span");
  element.className = "chip";
  const glyph = document.createElement("span");
  glyph.className = "icon";
  glyph.textContent = icon;
  const words = document.createElement("span");
  words.textContent = label;
  element.append(glyph, words);
  return element;
}

function currentPack() {
  return state.packs.find((pack) => pack.id === state.pack);
}

function showPack() {
  $("#pack-picker").hidden = state.packs.length < 2;
  const pack = currentPack();
  if (!pack) {
    $("#pack-chips").replaceChildren(chip("\uE648", S.play.packUnknown));
    return;
  }
  const chips = [];
  if (pack.game) {
    chips.push(chip(ICONS.gamepad, `Minecraft ${pack.game.minecraft}`));
    chips.push(chip("\uE869", `NeoForge ${pack.game.neoforge}`));
  }
  chips.push(chip("\uE87B", format(S.play.mods, { count: pack.mods })));
  $("#pack-chips").replaceChildren(...chips);
  $("#pack-name").textContent = packName(pack);
  $("#pack-button .pack-mark").replaceWith(packMark(pack));
  $("#pack-button").title = pack.description ?? "";
  $("#game-dir").textContent = pack.dir;
  $("#game-dir").title = pack.dir;
  state.installed = Boolean(pack.installed);
  if (state.launch === "idle") setLaunch("idle");
}

// The pack list; the launcher may have chosen another pack than the
// settings named, so the settings follow its choice.
export async function loadPacks() {
  try {
    const list = await invoke("packs");
    state.packs = list.packs ?? [];
    state.pack = list.selected ?? "";
    if (state.settings) state.settings.pack = state.pack;
  } catch {
    state.packs = [];
    state.pack = "";
  }
  showPack();
}

// The home page's pictures. This build shows none yet: the hero keeps its
// drawn art and the scheme its default.
export async function loadGallery() {
  state.pictures = [];
  $("#gallery").hidden = true;
}

// The pack's game server. This build shows none yet.
export async function loadStatus() {
  $("#server").hidden = true;
}

// The pack menu and the server poll are wired by these, run once by boot.
export function setupPacks() {}

export function setupServer() {}
