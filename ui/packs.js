// The pack choice on the home page: the chips of the chosen pack, the
// picker in the launch bar and its menu.

import { S, format } from "./strings.js";
import { $, $$ } from "./dom.js";
import { SHAPES, shapePath } from "./shapes.js";
import { invoke } from "./bridge.js";
import { ICONS, state } from "./page-state.js";
import { saveSettings } from "./saving.js";
import { setLaunch } from "./home.js";
import { showServer } from "./server.js";
import { forgetPictures, loadGallery } from "./gallery.js";

const SVG = "http://www.w3.org/2000/svg";

// The one pack the launcher makes when the backend lists none.
export function packName(pack) {
  return pack.id === "default" && pack.name === "default" ? S.play.defaultPack : pack.name;
}

// The smaller line of a menu item.
export function packInfo(pack) {
  if (!pack.game) return format(S.play.mods, { count: pack.mods });
  return format(S.play.packInfo, { ...pack.game, mods: pack.mods });
}

function letterMark(mark, pack) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "-100 -100 200 200");
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", shapePath(SHAPES.cookie7));
  svg.append(path);
  const letter = document.createElement("span");
  letter.textContent = [...packName(pack)][0] ?? "";
  mark.replaceChildren(svg, letter);
}

// A pack's mark: its icon, or the cookie outline with its first letter; an
// icon that does not decode gets the letter too, not a broken picture.
export function packMark(pack) {
  const mark = document.createElement("span");
  mark.className = "pack-mark";
  if (!pack.icon) {
    letterMark(mark, pack);
    return mark;
  }
  const icon = document.createElement("img");
  icon.alt = "";
  icon.addEventListener("error", () => letterMark(mark, pack), { once: true });
  icon.src = pack.icon;
  mark.append(icon);
  return mark;
}

// A text cut short by its ellipsis gets its whole text as a title of its
// own; over a pack's name that title wins over the pack's description.
function titleWhenCut(element) {
  element.title = element.scrollWidth > element.clientWidth ? element.textContent : "";
}

function chip(icon, label) {
  const element = document.createElement("span");
  element.className = "chip";
  const glyph = document.createElement("span");
  glyph.className = "icon";
  glyph.textContent = icon;
  const words = document.createElement("span");
  words.textContent = label;
  element.addEventListener("pointerenter", () => titleWhenCut(words));
  element.append(glyph, words);
  return element;
}

export function currentPack() {
  return state.packs.find((pack) => pack.id === state.pack);
}

function menuItem(pack) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = "menu-item";
  item.setAttribute("role", "option");
  const chosen = pack.id === state.pack;
  item.classList.toggle("selected", chosen);
  item.setAttribute("aria-selected", String(chosen));
  item.title = pack.description ?? "";
  const text = document.createElement("span");
  text.className = "menu-text";
  const name = document.createElement("span");
  name.textContent = packName(pack);
  const info = document.createElement("small");
  info.textContent = packInfo(pack);
  text.append(name, info);
  const check = document.createElement("span");
  check.className = "icon";
  check.textContent = ICONS.check;
  item.append(packMark(pack), text, check);
  item.addEventListener("pointerenter", () => titleWhenCut(name));
  item.addEventListener("click", () => choosePack(pack.id));
  return item;
}

export function closePackMenu() {
  const menu = $("#pack-menu");
  // Focus that was in the menu goes back to the button, not to the page.
  const hadFocus = menu.contains(document.activeElement);
  menu.hidden = true;
  $("#pack-button").setAttribute("aria-expanded", "false");
  if (hadFocus) $("#pack-button").focus();
}

function openPackMenu() {
  const menu = $("#pack-menu");
  menu.hidden = false;
  $("#pack-button").setAttribute("aria-expanded", "true");
  ($(".menu-item.selected", menu) ?? $(".menu-item", menu))?.focus();
}

export function showPack() {
  showServer();
  closePackMenu();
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
  // Built apart and put in at once: one layout for the whole list.
  const items = document.createDocumentFragment();
  for (const each of state.packs) items.append(menuItem(each));
  $("#pack-menu").replaceChildren(items);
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

// Only while nothing is installing or running: the pack names the game
// directory in use.
export async function choosePack(id) {
  closePackMenu();
  if (id === state.pack || state.launch !== "idle") return;
  const before = state.pack;
  state.pack = id;
  await saveSettings({ pack: id });
  // What was stored holds: after a failed save that is the pack before.
  state.pack = state.settings.pack;
  showPack();
  if (state.pack === before) return;
  forgetPictures();
  loadGallery();
}

// Arrow keys, Home and End move through the menu's items.
function moveInMenu(event) {
  const items = $$(".menu-item", event.currentTarget);
  const at = items.indexOf(document.activeElement);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  items[Math.max(0, Math.min(items.length - 1, to))]?.focus();
}

export function setupPacks() {
  const menu = $("#pack-menu");
  // Measured when it matters: the picker may be hidden when the pack is set,
  // and the menu's fifty names need no layout read while it opens.
  $("#pack-button").addEventListener("pointerenter", () => titleWhenCut($("#pack-name")));
  $("#pack-button").addEventListener("click", (event) => {
    // The document's click would close the menu again at once.
    event.stopPropagation();
    if (menu.hidden) openPackMenu();
    else closePackMenu();
  });
  document.addEventListener("click", (event) => {
    if (!menu.hidden && !menu.contains(event.target)) closePackMenu();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !menu.hidden) closePackMenu();
  });
  menu.addEventListener("keydown", moveInMenu);
}
