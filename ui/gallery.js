// The home page's pictures: the chosen pack's wallpapers and newest
// screenshots behind the hero, with a strip of thumbnails.

import { hueOf } from "./theme.js";
import { $, $$ } from "./dom.js";
import { convertFileSrc, invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { applyTheme } from "./appearance.js";
import { dataUrl, loadImage } from "./pictures.js";
import { latest } from "./runs.js";

// Gallery id → promise of {hero, thumb, hue}. Screenshots are large: each is
// decoded once and then kept only as two small JPEG copies and its hue. A
// picture that failed keeps its failed promise, so it is not read again.
const pictureCache = new Map();
// The web view keeps every picture a document loaded and hands it out again
// for the same address, whatever the answer's headers say: after a pack
// change the address must differ for a file of the same name to be read.
// The picture scheme looks at the path only.
let cacheGeneration = 0;
// A run of the gallery reads the pictures of one list, until a newer list
// or another pack's takes its place.
const galleryRuns = latest();

// The part of a width × height picture that fills a target of the given
// size: centred, of the target's aspect ratio, never enlarged. `out` is the
// size it is drawn at, the target's when the picture is larger.
export function crop(width, height, targetWidth, targetHeight) {
  const scale = Math.max(targetWidth / width, targetHeight / height);
  const cropWidth = targetWidth / scale;
  const cropHeight = targetHeight / scale;
  const shrink = Math.min(1, scale);
  return {
    x: (width - cropWidth) / 2,
    y: (height - cropHeight) / 2,
    width: cropWidth,
    height: cropHeight,
    outWidth: Math.round(cropWidth * shrink),
    outHeight: Math.round(cropHeight * shrink),
  };
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve));

// A JPEG data URL of the picture (a decoded bitmap) cut to the given size.
// Drawing and encoding are tasks of their own: where the web view encodes
// on the page's thread, each holds it for half as long.
export async function resized(bitmap, width, height) {
  const box = crop(bitmap.width, bitmap.height, width, height);
  const canvas = document.createElement("canvas");
  canvas.width = box.outWidth;
  canvas.height = box.outHeight;
  const context = canvas.getContext("2d");
  context.imageSmoothingQuality = "high";
  context.drawImage(bitmap, box.x, box.y, box.width, box.height, 0, 0, canvas.width, canvas.height);
  await nextTask();
  const jpeg = await new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no JPEG"))), "image/jpeg", 0.86),
  );
  return dataUrl(jpeg);
}

// Reads one picture: decoded once, then cut twice, each step a task of its
// own, so that a screenshot never holds the page up for long.
async function readPicture(id) {
  const image = await loadImage(`${convertFileSrc(id, "lkl")}?${cacheGeneration}`, true);
  if (!(image.naturalWidth > 0 && image.naturalHeight > 0)) throw new Error("empty picture");
  // Decoded away from the page's thread where the web view can, then kept
  // decoded for the three readings below.
  await image.decode().catch(() => {});
  const bitmap = await createImageBitmap(image);
  try {
    const hero = await resized(bitmap, 1600, 900);
    const thumb = await resized(bitmap, 144, 96);
    return { hero, thumb, hue: hueOf(bitmap) };
  } finally {
    bitmap.close();
  }
}

// The picture of a gallery id, read once. Cached before it settles, so a
// second request waits for the same reading.
export function picture(id) {
  let entry = pictureCache.get(id);
  if (!entry) {
    entry = Promise.resolve().then(() => readPicture(id));
    entry.catch(() => {});
    pictureCache.set(id, entry);
  }
  return entry;
}

// Gallery ids name files relative to the pack's game directory: another pack
// may have another file under the same id.
export function forgetPictures() {
  pictureCache.clear();
  cacheGeneration++;
  galleryRuns.drop();
  state.pictures = [];
}

const heroRuns = latest();

// Shows one picture in the hero, cross-faded from the one before. Only the
// latest change of the hero applies, however late an earlier picture comes.
export async function showPicture(index) {
  const newest = heroRuns.start();
  const id = state.pictures[index];
  if (id === undefined) return;
  let read;
  try {
    read = await picture(id);
  } catch {
    return;
  }
  if (!newest()) return;
  const layers = $$(".hero-image");
  const front = layers.find((layer) => !layer.classList.contains("shown")) ?? layers[0];
  front.src = read.hero;
  // Decoded first, so the fade shows the picture from its first frame.
  await front.decode().catch(() => {});
  if (!newest()) return;
  for (const layer of layers) layer.classList.toggle("shown", layer === front);
  $("#hero").classList.add("has-image");
  $$("#thumbs .thumb").forEach((thumb, at) => thumb.classList.toggle("selected", at === index));
  state.pictureHue = read.hue;
  applyTheme();
}

function thumb(index) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "thumb";
  button.addEventListener("click", () => showPicture(index));
  return button;
}

// Reads the gallery and shows its pictures. The pictures are read one after
// the other, so that reading them never competes with the rest of the page,
// and a run stops once a newer list has taken its place.
export async function loadGallery() {
  let list;
  try {
    list = await invoke("gallery");
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  if (list.length > 0 && list.join(",") === state.pictures.join(",")) return;
  const newest = galleryRuns.start();
  state.pictures = list;
  $("#gallery").hidden = list.length === 0;
  const thumbs = list.map((id, index) => thumb(index));
  $("#thumbs").replaceChildren(...thumbs);
  if (list.length === 0) {
    heroRuns.drop();
    $("#hero").classList.remove("has-image");
    for (const layer of $$(".hero-image")) layer.classList.remove("shown");
    state.pictureHue = null;
    applyTheme();
    return;
  }
  for (const [index, id] of list.entries()) {
    let read = null;
    try {
      read = await picture(id);
    } catch {
      read = null;
    }
    if (!newest()) return;
    if (!read) continue;
    thumbs[index].style.backgroundImage = `url("${read.thumb}")`;
    if (index === 0) showPicture(0);
  }
}
