import { S, format } from "./strings.js";
import { $, $$ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { errorText } from "./texts.js";
import { snack } from "./snackbar.js";
import { onSubmit, resetForm, select, showFormError, unmark, validate } from "./forms.js";
import { saveSettings } from "./saving.js";
import { RESEND_WAIT_MS, resendState } from "./resend-countdown.js";

// {enter, loadConfig}: the calls into the connection, which leads this view,
// handed in by setupAuth.
let calls;

// Where a sign-in by e-mailed code stands. The registration's values stay
// here only until their code is confirmed, for a resend; nothing of it is
// written anywhere.
const flow = {
  email: "", // the address the last code went to, trimmed
  registration: null, // {name, email, password} while its code is awaited
  resendAt: 0, // ms since the epoch from which a code may be sent again
};

let countdown = 0;

// Shows one panel of the sign-in card; the tab follows the panel's kind.
export function showPanel(name) {
  for (const panel of $$("#auth .panel")) panel.hidden = panel.id !== `panel-${name}`;
  const tab = name.startsWith("register") ? "register" : "login";
  select($("#auth-tabs"), (item) => item.dataset.panel === tab);
  const panel = $(`#panel-${name}`);
  showFormError(panel, null);
  $("input", panel)?.focus();
}

// Fits the card to the backend's options: the offline banner while there are
// none, Google only with a client, registration closed only when forbidden.
export function applyConfig() {
  const config = state.config;
  $("#offline").hidden = config !== null;
  $("#google-box").hidden = !config?.googleClientId;
  const register = $('#auth-tabs [data-panel="register"]');
  const closed = config !== null && config.allowRegister === false;
  register.disabled = closed;
  register.title = closed ? S.auth.registerClosed : "";
}

function tick() {
  const { disabled, label } = resendState(flow.resendAt, Date.now());
  for (const button of $$(".resend")) {
    button.disabled = disabled;
    button.textContent = label;
  }
  if (!disabled) {
    clearInterval(countdown);
    countdown = 0;
  }
}

// One wait for both code panels: a code sent from either restarts it.
export function startResendCountdown() {
  flow.resendAt = Date.now() + RESEND_WAIT_MS;
  clearInterval(countdown);
  countdown = setInterval(tick, 500);
  tick();
}

// Waiting buttons take no second activation, keyboard included.
async function waiting(button, task) {
  if (button.classList.contains("loading")) return;
  button.classList.add("loading");
  try {
    await task();
  } finally {
    button.classList.remove("loading");
  }
}

export function resend(button, send) {
  return waiting(button, async () => {
    try {
      await send();
    } catch (error) {
      snack(errorText(error));
      return;
    }
    snack(S.auth.resent);
    startResendCountdown();
  });
}

// A code went to `email`: the code panel says where, starts empty and counts
// down to the next resend.
function codeSent(name, hint, email) {
  flow.email = email.trim();
  const panel = $(`#panel-${name}`);
  $(".code-hint", panel).textContent = format(hint, { email: flow.email });
  resetForm(panel);
  startResendCountdown();
  showPanel(name);
}

// Signs in with Google; `name` is the nick a first Google sign-in asks for,
// null before the backend asked for one.
export function google(name) {
  const dialog = $("#nick-dialog");
  const form = $("form", dialog);
  const button = name == null ? $("#google") : $('[type="submit"]', form);
  return waiting(button, async () => {
    // The launcher opens the system browser and waits for the player there.
    if (name == null) snack(S.auth.googleWaiting);
    let account;
    try {
      account = await invoke("google_login", { name: name ?? null });
    } catch (error) {
      if (error?.code === "name_required") {
        // The launcher holds the Google identity: the nick needs no browser.
        resetForm(form);
        if (!dialog.open) dialog.showModal();
      } else if (dialog.open) {
        showFormError(form, errorText(error));
      } else {
        snack(errorText(error));
      }
      return;
    }
    if (dialog.open) dialog.close();
    calls.enter(account);
  });
}

function setupPanels() {
  const login = $("#panel-login");
  onSubmit(login, async (values) => {
    const account = await invoke("login", { login: values.login, password: values.password });
    login.reset();
    calls.enter(account);
  });

  $("#to-reset").addEventListener("click", () => {
    const typed = $('[name="login"]', login).value;
    if (typed.includes("@")) $('#panel-reset [name="email"]').value = typed;
    showPanel("reset");
  });

  const register = $("#panel-register");
  const registerCode = $("#panel-register-code");
  onSubmit(register, async ({ name, email, password }) => {
    await invoke("register_start", { name, email, password });
    flow.registration = { name, email, password };
    codeSent("register-code", S.auth.codeHint, email);
  });
  onSubmit(registerCode, async ({ code }) => {
    const account = await invoke("register_confirm", { email: flow.email, code });
    flow.registration = null;
    resetForm(register);
    resetForm(registerCode);
    calls.enter(account);
  });

  const reset = $("#panel-reset");
  const resetCode = $("#panel-reset-code");
  onSubmit(reset, async ({ email }) => {
    await invoke("reset_start", { email });
    codeSent("reset-code", S.auth.resetCodeHint, email);
  });
  onSubmit(resetCode, async ({ code, password }) => {
    await invoke("reset_confirm", { email: flow.email, code, password });
    resetForm(resetCode);
    showPanel("login");
    snack(S.auth.resetDone);
  });

  const again = (panel, send) => {
    const button = $(".resend", panel);
    button.addEventListener("click", () => resend(button, send));
  };
  again(registerCode, () => invoke("register_start", flow.registration));
  again(resetCode, () => invoke("reset_start", { email: flow.email }));
}

function setupNickDialog() {
  $("#google").addEventListener("click", () => google(null));
  const form = $("#nick-dialog form");
  form.addEventListener("submit", (event) => {
    // The dialog stays open until the nick is taken.
    event.preventDefault();
    showFormError(form, null);
    if (validate(form)) google($('[name="name"]', form).value);
  });
}

function setupServerDialog() {
  const dialog = $("#server-dialog");
  const form = $("form", dialog);
  const url = $('[name="url"]', form);
  $("#open-server").addEventListener("click", () => {
    url.value = state.settings?.backendUrl ?? "";
    unmark(form);
    dialog.showModal();
  });
  $("#server-default").addEventListener("click", () => {
    url.value = state.defaultBackend ?? "";
    unmark(form);
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!validate(form)) return;
    dialog.close();
    // The launcher normalises the address; a changed one connects anew.
    saveSettings({ backendUrl: url.value });
  });
}

export function setupAuth(handed) {
  calls = handed;
  // A support line too long for its field ends in an ellipsis; its title
  // holds the whole hint.
  for (const support of $$(".field .support")) support.title = support.textContent;
  for (const tab of $$("#auth-tabs .seg-item")) {
    tab.addEventListener("click", () => showPanel(tab.dataset.panel));
  }
  for (const back of $$("[data-back]")) {
    back.addEventListener("click", () => showPanel(back.dataset.back));
  }
  for (const close of $$("dialog [data-close]")) {
    close.addEventListener("click", () => close.closest("dialog").close());
  }
  $("#offline-retry").addEventListener("click", () => calls.loadConfig());
  setupPanels();
  setupNickDialog();
  setupServerDialog();
}
