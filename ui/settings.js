import { S, format } from "./strings.js";
import { changelog } from "./changelog.js";
import { hueGradient } from "./theme.js";
import { $, $$ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { errorText } from "./texts.js";
import { select } from "./forms.js";
import { snack } from "./snackbar.js";
import { show } from "./navigation.js";
import { applyTheme } from "./appearance.js";
import { inTurn, saveSettings, whenStored } from "./saving.js";
import { latest } from "./runs.js";

const gigabytes = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });

// The memory slider's top: what the machine has, in steps of 512 MiB, kept
// within 4 to 32 GiB; a machine that does not say counts as 16 GiB.
export function memoryMax(systemMemoryMb) {
  const system = systemMemoryMb ?? 16384;
  return Math.max(4096, Math.min(32768, Math.floor(system / 512) * 512));
}

// "4,5 ГБ": at most one decimal, in the Russian form.
export function memoryText(megabytes) {
  return format(S.settings.memoryValue, { gb: gigabytes.format(megabytes / 1024) });
}

export function showMemory() {
  const memory = $("#memory");
  const value = Number(memory.value);
  const min = Number(memory.min);
  const max = Number(memory.max);
  $("#memory-value").textContent = memoryText(value);
  memory.style.setProperty("--p", max > min ? ((value - min) / (max - min)).toFixed(4) : "0");
}

export function versionLine(version, newer) {
  return newer
    ? format(S.settings.versionNewer, { version, newer })
    : format(S.settings.version, { version });
}

export function showVersion() {
  $("#version").textContent = versionLine(state.version, state.newer);
}

// Shows the stored settings; with startup's record, once, also the memory
// range, the version and the default backend.
export function fillSettings(startup) {
  const settings = state.settings;
  const memory = $("#memory");
  if (startup) {
    memory.min = String(startup.minMemoryMb);
    memory.max = String(memoryMax(startup.systemMemoryMb));
    state.version = startup.version;
    state.defaultBackend = startup.defaultBackend;
    showVersion();
    $("#hue").style.setProperty("--track", hueGradient());
  }
  memory.value = String(settings.memoryMb);
  showMemory();
  $("#java-path").value = settings.javaPath;
  $("#jvm-args").value = settings.jvmArgs;
  $("#backend-url").value = settings.backendUrl;
  $("#backend-reset").hidden = settings.backendUrl === state.defaultBackend;
  $("#hue").value = String(settings.hue);
  $("#hue-item").hidden = settings.colorMode !== "manual";
  select($("#color-mode"), (item) => item.dataset.mode === settings.colorMode);
  select($("#after-launch"), (item) => item.dataset.mode === settings.afterLaunch);
  $("#after-launch-hint").textContent = S.settings.afterHints[settings.afterLaunch] ?? "";
}

// The Java line under the path: what java_info found, and whether the
// path set by hand fails to give Java 21 or newer.
export function javaLine(info, javaPath) {
  let text = S.settings.javaMissing;
  if (info) text = format(S.settings.javaFound, info);
  else if (javaPath) text = S.settings.javaInvalid;
  return { text, title: info ? info.path : "", invalid: javaPath !== "" && (!info || info.major < 21) };
}

const javaRuns = latest();

// The Java line. A probe takes seconds: the line keeps its text meanwhile,
// and only the latest answer is shown.
export async function refreshJava() {
  const newest = javaRuns.start();
  const line = $("#java-support");
  let info;
  try {
    info = await invoke("java_info");
  } catch {
    if (!newest()) return;
    line.textContent = "";
    line.title = "";
    return;
  }
  if (!newest()) return;
  const shown = javaLine(info ?? null, state.settings?.javaPath ?? "");
  line.textContent = shown.text;
  line.title = shown.title;
  $("#java-path").classList.toggle("invalid", shown.invalid);
}

// {connect, failed, play}: the calls into the connection and the launch bar,
// which lead this page, handed in by setupSettings.
let calls;

async function stored(changes, before) {
  fillSettings();
  applyTheme();
  if (state.settings.backendUrl !== before) await calls.connect();
  if (Object.hasOwn(changes, "javaPath")) refreshJava();
}

async function reset() {
  const before = state.settings.backendUrl;
  try {
    state.settings = await invoke("reset_settings");
  } catch (error) {
    snack(errorText(error));
    return;
  }
  fillSettings();
  applyTheme();
  refreshJava();
  snack(S.settings.resetDone);
  if (state.settings.backendUrl !== before) await calls.connect();
}

function openFolder(which) {
  invoke("open_folder", { which }).catch((error) => calls.failed(error));
}

export function setupSettings(handed) {
  calls = handed;
  whenStored(stored);
  // The Java line is probed anew whenever the page shows.
  document.addEventListener("pagechange", (event) => {
    if (event.detail === "settings") refreshJava();
  });
  const memory = $("#memory");
  memory.addEventListener("input", showMemory);
  memory.addEventListener("change", () => saveSettings({ memoryMb: Number(memory.value) }));
  for (const [id, key] of [
    ["#java-path", "javaPath"],
    ["#jvm-args", "jvmArgs"],
    ["#backend-url", "backendUrl"],
  ]) {
    const field = $(id);
    field.addEventListener("change", () => saveSettings({ [key]: field.value }));
  }
  for (const item of $$("#color-mode .seg-item")) {
    item.addEventListener("click", () => saveSettings({ colorMode: item.dataset.mode }));
  }
  for (const item of $$("#after-launch .seg-item")) {
    item.addEventListener("click", () => saveSettings({ afterLaunch: item.dataset.mode }));
  }
  const hue = $("#hue");
  hue.addEventListener("input", () => {
    state.settings.hue = Number(hue.value);
    applyTheme(false);
  });
  hue.addEventListener("change", () => saveSettings({ hue: Number(hue.value) }));
  // The button sits inside its field's label, which would focus the field.
  $("#backend-reset").addEventListener("click", (event) => {
    event.preventDefault();
    saveSettings({ backendUrl: state.defaultBackend });
  });
  $("#reset-settings").addEventListener("click", () => inTurn(reset));
  $("#open-game").addEventListener("click", () => openFolder("game"));
  $("#open-logs").addEventListener("click", () => openFolder("logs"));
  $("#open-screenshots").addEventListener("click", () => openFolder("screenshots"));
  $("#repair").addEventListener("click", () => calls.play(true));
}

function changelogEntry(entry) {
  const heading = document.createElement("h3");
  const date = document.createElement("small");
  date.textContent = entry.date;
  heading.append(entry.version, date);
  const list = document.createElement("ul");
  for (const item of entry.items) {
    const line = document.createElement("li");
    line.textContent = item;
    list.append(line);
  }
  return [heading, list];
}

export function showChangelog() {
  $("#changelog-list").replaceChildren(...changelog.ru.flatMap(changelogEntry));
  const dialog = $("#changelog-dialog");
  if (!dialog.open) dialog.showModal();
}

// Opens the changelog once per new version; however it is closed, the
// version then counts as seen.
export function announceChangelog() {
  const version = state.version;
  if (state.settings.seenVersion === version) return;
  if (!changelog.ru.some((entry) => entry.version === version)) return;
  $("#changelog-dialog").addEventListener("close", () => saveSettings({ seenVersion: version }), {
    once: true,
  });
  showChangelog();
}

export function showUpdateProgress(done, total) {
  const bar = $("#update-progress");
  bar.classList.toggle("indeterminate", !(total > 0));
  bar.style.setProperty("--p", total > 0 ? Math.min(1, done / total).toFixed(4) : "0");
}

// The self-update at start. A successful apply_update restarts the launcher
// and never answers; any failure lets the start go on.
export async function update() {
  let offer = null;
  try {
    offer = await invoke("check_update");
  } catch {
    offer = null;
  }
  if (!offer) return;
  state.newer = offer.version;
  showVersion();
  if (!offer.automatic) {
    snack(format(S.update.available, offer));
    return;
  }
  $("#update-detail").textContent = format(S.update.detail, offer);
  show("updating");
  try {
    await invoke("apply_update");
  } catch {
    snack(S.update.failed);
  }
}
