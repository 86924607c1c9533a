// The chosen pack's game server on the home page: its status, the faces of
// the players online and the card that counts down to a planned restart.

import { S, format } from "./strings.js";
import { $ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { loadImage } from "./pictures.js";

export const STATUS_EVERY = 30000;
export const FACES_KEPT = 600000;
export const RESTART_SOON = 300;
export const RESTART_URGENT = 60;
export const FACES_SHOWN = 12;

// Empty answers in a row, and what the server block last drew.
let statusMisses = 0;
let serverShown = "";
// Nick → {at, image}: a face is asked for at most once per FACES_KEPT.
const faces = new Map();

// One or two reports that did not arrive keep the last known servers; the
// third empty answer in a row clears them.
export function afterStatus(servers, misses, answer) {
  const next = answer.length > 0 ? 0 : misses + 1;
  return { servers: answer.length > 0 || next >= 3 ? answer : servers, misses: next };
}

// Which nicks get a face, and the "+N" chip after them: `more` is 0 when
// no chip shows; its title names the nicks not shown when the list has them.
export function faceList(server) {
  if (!server.online) return { names: [], more: 0, title: "" };
  const players = Array.isArray(server.players) ? server.players : [];
  const names = players.slice(0, FACES_SHOWN);
  const more = names.length > 0 ? Math.max(0, (Number(server.count) || 0) - names.length) : 0;
  const rest = players.slice(FACES_SHOWN);
  let title = "";
  if (more > 0) title = rest.length > 0 ? rest.join(", ") : format(S.play.morePlayers, { count: more });
  return { names, more, title };
}

const timeOfDay = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });

// The restart card `left` seconds before the restart at `at` (ms): null
// when hidden; a pill with the time of day until the last five minutes,
// then an open card counting down, urgent in the last minute.
export function restartCard(left, at) {
  if (!(left > 0)) return null;
  const soon = left <= RESTART_SOON;
  const seconds = String(Math.floor(left % 60)).padStart(2, "0");
  return {
    open: soon,
    urgent: left <= RESTART_URGENT,
    share: soon ? (left / RESTART_SOON).toFixed(4) : "1",
    title: soon ? S.play.restartTitle : format(S.play.restartAt, { time: timeOfDay.format(at) }),
    time: soon ? `${Math.floor(left / 60)}:${seconds}` : "",
  };
}

export function currentServer() {
  return state.servers.find((server) => server.id === state.pack);
}

// A nick's skin, decoded; null without one. Nulls are kept as well.
export function faceImage(name) {
  const now = Date.now();
  const kept = faces.get(name);
  if (kept && now - kept.at < FACES_KEPT) return kept.image;
  const image = invoke("player_skin", { name })
    .then((url) => (url ? loadImage(url) : null))
    .catch(() => null);
  faces.set(name, { at: now, image });
  return image;
}

// A face: the nick's first letter until its skin's face and hat arrive.
function face(name, index) {
  const element = document.createElement("span");
  element.className = "face";
  element.dataset.name = name;
  element.textContent = ([...String(name)][0] ?? "").toUpperCase();
  element.style.animationDelay = `${index * 30}ms`;
  faceImage(name).then((skin) => {
    if (!skin) return;
    const canvas = document.createElement("canvas");
    canvas.width = 8;
    canvas.height = 8;
    const context = canvas.getContext("2d");
    context.drawImage(skin, 8, 8, 8, 8, 0, 0, 8, 8);
    context.drawImage(skin, 40, 8, 8, 8, 0, 0, 8, 8);
    element.replaceChildren(canvas);
  });
  return element;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The card is refreshed every second: only what changed is written.
export function showRestart() {
  const server = currentServer();
  const restart = server?.online ? server.nextRestart : null;
  const left = restart == null ? 0 : restart - Math.floor(Date.now() / 1000);
  const card = $("#server-restart");
  const shown = restartCard(left, restart * 1000);
  card.hidden = !shown;
  if (!shown) return;
  card.classList.toggle("open", shown.open);
  card.classList.toggle("urgent", shown.urgent);
  card.style.setProperty("--left", shown.share);
  setText($(".restart-title", card), shown.title);
  setText($(".restart-time", card), shown.time);
}

// The server block follows the chosen pack. Status and faces are drawn
// again only when they changed, so faces do not flicker with every report.
export function showServer() {
  const server = currentServer();
  const block = $("#server");
  if (!server) {
    block.hidden = true;
    serverShown = "";
    return;
  }
  block.hidden = false;
  showRestart();
  const drawn = JSON.stringify([server.id, server.online, server.count, server.max, server.players]);
  if (drawn === serverShown) return;
  serverShown = drawn;
  const status = $("#server-state");
  status.classList.toggle("live", Boolean(server.online));
  $("span", status).textContent = server.online
    ? format(S.play.serverOnline, server)
    : S.play.serverOffline;
  const { names, more, title } = faceList(server);
  const shown = names.map((name, index) => face(name, index));
  if (more > 0) {
    const chip = document.createElement("span");
    chip.className = "face more";
    chip.textContent = `+${more}`;
    chip.title = title;
    shown.push(chip);
  }
  $("#server-faces").replaceChildren(...shown);
}

// Polls while a player is signed in and the window shows.
export async function loadStatus() {
  if (!state.account || document.hidden) return;
  let answer;
  try {
    answer = await invoke("server_status");
  } catch {
    answer = [];
  }
  if (!Array.isArray(answer)) answer = [];
  ({ servers: state.servers, misses: statusMisses } = afterStatus(state.servers, statusMisses, answer));
  showServer();
}

export function setupServer() {
  setInterval(loadStatus, STATUS_EVERY);
  setInterval(showRestart, 1000);
  // A hidden window pauses the polling; showing it again polls at once.
  document.addEventListener("visibilitychange", loadStatus);
}
