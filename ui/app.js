// The page's entry: the start sequence, run once when the document is parsed.

import { $, $$ } from "./dom.js";
import { invoke, listen } from "./bridge.js";
import { state, viewers } from "./page-state.js";
import { applyTexts } from "./texts.js";
import { drawShapes } from "./shapes.js";
import { limitFrameRates } from "./frame-rate.js";
import { watchFields } from "./forms.js";
import { SkinViewer } from "./skin3d.js";
import { applyTheme } from "./appearance.js";
import { focusFirstField, showPage } from "./navigation.js";
import { connect, enter, failed, leave, loadConfig } from "./connection.js";
import { setupAuth } from "./signin.js";
import { drawSkin, setupAccount } from "./account.js";
import { onGame, onProgress, play, setLaunch, setupLaunch } from "./home.js";
import { loadPacks, setupPacks } from "./packs.js";
import { setupServer } from "./server.js";
import {
  announceChangelog,
  fillSettings,
  setupSettings,
  showChangelog,
  update,
} from "./settings.js";

async function boot() {
  limitFrameRates();
  // Every font of the style sheet starts loading now, from its preload,
  // instead of once text is laid out in it after the commands below; all of
  // them show on the first view.
  for (const face of document.fonts) face.load().catch(() => {});
  applyTexts();
  drawShapes();

  viewers.hero = new SkinViewer($("#hero-skin"), { yaw: -0.5, pitch: 0.14 });
  viewers.account = new SkinViewer($("#skin-view"), { interactive: true, yaw: -0.4 });
  viewers.auth = new SkinViewer($("#auth-skin"), { yaw: -0.55 });

  // The views call back into the connection and the launch bar through
  // what they are handed here, so that no view imports what leads it.
  setupAuth({ enter, loadConfig });
  setupAccount({ failed, leave });
  setupSettings({ connect, failed, play });
  setupLaunch({ failed, loadPacks });
  setupPacks();
  setupServer();
  watchFields();

  for (const element of $$("[data-page]")) {
    element.addEventListener("click", () => showPage(element.dataset.page));
  }

  // Heads without a skin are drawn in the scheme's colours.
  document.addEventListener("themechange", () => {
    if (state.account && !state.account.skin) drawSkin();
  });

  // Only text fields keep the web view's own menu; a file dropped anywhere
  // but where the page takes it must not replace the page.
  document.addEventListener("contextmenu", (event) => {
    if (!(event.target instanceof Element && event.target.closest("input"))) event.preventDefault();
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());
  // Closing, a dialog gives the focus back to what held it before it opened.
  // The changelog at start opens before any view, when nothing holds it, so
  // the focus would stay in the closed dialog and then fall to the body: the
  // view shown meanwhile (the sign-in) takes it instead, as it would have on
  // showing. The close event does not bubble, so it is caught on its way down.
  document.addEventListener(
    "close",
    (event) => {
      const dialog = event.target;
      const active = document.activeElement;
      if (!(dialog instanceof HTMLDialogElement)) return;
      if (!active || active === document.body || dialog.contains(active)) focusFirstField();
    },
    true,
  );

  // Both subscriptions stand before the first call: any command can cause an
  // event, and the shell holds back what came before until the page calls.
  await listen("progress", (event) => onProgress(event.payload));
  await listen("game", (event) => onGame(event.payload));

  const startup = await invoke("startup");
  state.settings = startup.settings;
  fillSettings(startup);
  applyTheme(false);
  setLaunch(startup.busy ? "running" : "idle");

  $("#show-changelog").addEventListener("click", showChangelog);
  announceChangelog();

  if (!startup.busy) await update();

  await connect();
}

boot();
