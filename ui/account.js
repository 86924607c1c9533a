import { S, format } from "./strings.js";
import { $, $$ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state, viewers } from "./page-state.js";
import { onSubmit, resetForm, select, showFormError } from "./forms.js";
import { snack } from "./snackbar.js";
import { wake } from "./skin3d.js";
import { dataUrl, loadImage } from "./pictures.js";
import { MAX_SKIN_BYTES, SKIN_SIZE, armChange, dataUrlPayload, startsWithPng } from "./skin-file.js";
import { latest } from "./runs.js";

// {failed, leave}: the calls into the connection, which leads this page,
// handed in by setupAccount.
let calls;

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

const drawRuns = latest();

// Puts the account's skin on the figures and heads, and a skin being tried
// on on the account's figure alone.
export async function drawSkin() {
  const newest = drawRuns.start();
  const account = state.account;
  let skin = null;
  if (account?.skin) {
    skin = await loadImage(`data:image/png;base64,${account.skin.png}`).catch(() => null);
  }
  if (!newest()) return;
  const slim = Boolean(skin && account.skin.slim);
  const pending = state.pending;
  const shown = pending ? { slim: Boolean(pending.slim) } : skin ? { slim } : null;
  viewers.hero?.setSkin(skin, slim);
  viewers.account?.setSkin(pending ? pending.image : skin, shown?.slim ?? false);
  wake();
  for (const canvas of $$("canvas.head")) drawHead(canvas, skin);
  select($("#skin-model"), (item) => (item.dataset.slim === "1") === Boolean(shown?.slim));
  for (const item of $$("#skin-model .seg-item")) item.disabled = !shown;
  $("#skin-remove").disabled = !account?.skin || pending !== null;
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

const tryRuns = latest();

// Puts a chosen or dropped file on the account's figure without saving it.
// A refused file changes nothing, a try-on under way included.
export async function tryOn(file) {
  if (!file) return;
  if (file.size > MAX_SKIN_BYTES) {
    snack(S.account.skinTooBig);
    return;
  }
  const newest = tryRuns.start();
  const account = state.account;
  let png = "";
  let image = null;
  try {
    png = dataUrlPayload(await dataUrl(file));
    if (startsWithPng(png)) image = await loadImage(`data:image/png;base64,${png}`);
  } catch {
    image = null;
  }
  // A newer file, or a sign-out, came first.
  if (!newest() || state.account !== account) return;
  if (!image || image.naturalWidth !== SKIN_SIZE || image.naturalHeight !== SKIN_SIZE) {
    snack(S.account.skinWrongSize);
    return;
  }
  const slim = state.pending?.slim ?? account?.skin?.slim ?? false;
  state.pending = { png, image, slim: Boolean(slim) };
  drawSkin();
}

// Runs a skin command; its answer is the account after the change. The
// try-on ends whatever the answer; a failure shows the account as it was.
export async function changeSkin(request, done) {
  state.pending = null;
  const account = state.account;
  let changed;
  try {
    changed = await request();
  } catch (error) {
    calls.failed(error);
    setAccount(state.account);
    return;
  }
  // Signed out meanwhile: the answer belongs to nobody on screen.
  if (state.account !== account) return;
  setAccount(changed);
  if (done) snack(done);
}

function setupSkin() {
  const picker = $("#skin-file");
  $("#skin-upload").addEventListener("click", () => picker.click());
  picker.addEventListener("change", () => {
    const file = picker.files[0];
    // Emptied, so choosing the same file again is a change too.
    picker.value = "";
    tryOn(file);
  });

  const stage = $("#skin-stage");
  const over = (event) => {
    event.preventDefault();
    stage.classList.add("dragover");
  };
  stage.addEventListener("dragenter", over);
  stage.addEventListener("dragover", over);
  stage.addEventListener("dragleave", (event) => {
    // Moving onto one of the stage's own elements is no leaving.
    if (event.relatedTarget instanceof Node && stage.contains(event.relatedTarget)) return;
    stage.classList.remove("dragover");
  });
  stage.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("dragover");
    tryOn(event.dataTransfer?.files[0]);
  });

  const apply = $("#skin-apply");
  apply.addEventListener("click", () => {
    const pending = state.pending;
    // Waiting: a second activation, by key or click, sends nothing.
    if (!pending || apply.classList.contains("loading")) return;
    apply.classList.add("loading");
    changeSkin(
      () => invoke("set_skin", { png: pending.png, slim: pending.slim }),
      S.account.skinSaved,
    ).finally(() => apply.classList.remove("loading"));
  });
  $("#skin-cancel").addEventListener("click", () => {
    state.pending = null;
    drawSkin();
  });
  $("#skin-remove").addEventListener("click", () => {
    changeSkin(() => invoke("clear_skin"), S.account.skinRemoved);
  });

  const model = $("#skin-model");
  for (const item of $$(".seg-item", model)) {
    item.addEventListener("click", () => {
      const slim = item.dataset.slim === "1";
      const skin = state.account?.skin;
      const change = armChange(state.pending, skin, slim);
      if (change === "try") {
        state.pending.slim = slim;
        drawSkin();
      } else if (change === "save") {
        // The arm width is stored with the skin. The switch shows the new
        // width at once and the old one again should the save fail.
        select(model, (other) => other === item);
        changeSkin(() => invoke("set_skin", { png: skin.png, slim }));
      }
    });
  }
}

// The password change goes through an e-mailed code, as a reset does, and
// ends every session, this one included.
function setupPassword() {
  const dialog = $("#password-dialog");
  const start = $("#password-start");
  const confirm = $("#password-confirm");
  let email = "";
  $("#change-password").addEventListener("click", () => {
    email = state.account?.email ?? "";
    if (!email) return;
    start.hidden = false;
    confirm.hidden = true;
    resetForm(confirm);
    showFormError(start, null);
    $("#password-hint").textContent = format(S.account.passwordStartHint, { email });
    dialog.showModal();
  });
  onSubmit(start, async () => {
    await invoke("reset_start", { email });
    start.hidden = true;
    confirm.hidden = false;
    showFormError(confirm, null);
    $('[name="code"]', confirm).focus();
  });
  onSubmit(confirm, async ({ code, password }) => {
    await invoke("reset_confirm", { email, code, password });
    dialog.close();
    await invoke("logout").catch(() => {});
    calls.leave(S.auth.resetDone);
  });
}

export function setupAccount(handed) {
  calls = handed;
  setupSkin();
  setupPassword();
  $("#logout").addEventListener("click", async () => {
    await invoke("logout").catch(() => {});
    calls.leave();
  });
}
