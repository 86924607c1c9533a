import { S } from "./strings.js";
import { $, $$ } from "./dom.js";
import { invoke } from "./bridge.js";
import { state } from "./page-state.js";
import { onSubmit, select, showFormError } from "./forms.js";
import { enter, loadConfig } from "./connection.js";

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

export function setupAuth() {
  for (const tab of $$("#auth-tabs .seg-item")) {
    tab.addEventListener("click", () => showPanel(tab.dataset.panel));
  }
  for (const back of $$("[data-back]")) {
    back.addEventListener("click", () => showPanel(back.dataset.back));
  }
  for (const close of $$("dialog [data-close]")) {
    close.addEventListener("click", () => close.closest("dialog").close());
  }
  $("#offline-retry").addEventListener("click", () => loadConfig());

  const login = $("#panel-login");
  onSubmit(login, async (values) => {
    const account = await invoke("login", { login: values.login, password: values.password });
    login.reset();
    enter(account);
  });
}
