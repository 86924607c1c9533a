import { S } from "./strings.js";
import { $, $$ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state, viewers } from "./page-state.js";
import { select } from "./forms.js";
import { wake } from "./skin3d.js";
import { leave } from "./connection.js";

export function loadImage(source, cors = false) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (cors) image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("picture did not load"));
    image.src = source;
  });
}

function token(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// A head: the skin's face with its hat layer over it, or a plain face in the
// scheme's colours without a skin.
function drawHead(canvas, skin) {
  const context = canvas.getContext("2d");
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, 8, 8);
  if (skin) {
    context.drawImage(skin, 8, 8, 8, 8, 0, 0, 8, 8);
    context.drawImage(skin, 40, 8, 8, 8, 0, 0, 8, 8);
    return;
  }
  context.fillStyle = token("--on-primary-container");
  context.fillRect(0, 0, 8, 8);
  context.fillStyle = token("--on-primary");
  context.fillRect(2, 4, 1, 1);
  context.fillRect(5, 4, 1, 1);
}

let drawRuns = 0;

// Puts the account's skin on the figures and heads, and a skin being tried
// on on the account's figure alone.
export async function drawSkin() {
  const run = ++drawRuns;
  const account = state.account;
  let skin = null;
  if (account?.skin) {
    skin = await loadImage(`data:image/png;base64,${account.skin.png}`).catch(() => null);
  }
  if (run !== drawRuns) return;
  const slim = Boolean(skin && account.skin.slim);
  const pending = state.pending;
  const shown = pending ? { slim: Boolean(pending.slim) } : skin ? { slim } : null;
  viewers.hero?.setSkin(skin, slim);
  viewers.account?.setSkin(pending ? pending.image : skin, shown?.slim ?? false);
  wake();
  for (const canvas of $$("canvas.head")) drawHead(canvas, skin);
  select($("#skin-model"), (item) => (item.dataset.slim === "1") === Boolean(shown?.slim));
  for (const item of $$("#skin-model .seg-item")) item.disabled = !shown;
  $("#skin-remove").disabled = !skin || pending !== null;
  $("#skin-pending").hidden = pending === null;
  $(".stage-hint").hidden = pending !== null;
}

// Takes the account in and shows it everywhere; null only stores null.
export function setAccount(account) {
  state.account = account;
  if (!account) return;
  $("#play-name").textContent = account.name;
  $("#account-name").textContent = account.name;
  $("#account-email").textContent = account.email || S.account.noEmail;
  $("#change-password").disabled = !account.email;
  drawSkin();
}

export function setupAccount() {
  $("#logout").addEventListener("click", async () => {
    await invoke("logout").catch(() => {});
    leave();
  });
}
