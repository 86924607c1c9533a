// The page's state, shared by the core and the views. The page keeps nothing
// beyond this window: whatever must outlive it goes through save_settings.

export const state = {
  settings: null, // the settings as the launcher last stored them
  config: null, // the backend's options; null while it cannot be reached
  account: null, // the signed-in account; null while signed out
  installed: true, // whether the chosen pack's game is installed
  launch: "idle", // "idle", "working" or "running"
  pictures: [], // gallery ids shown on the home page
  pictureHue: null, // hue of the picture shown, for the "dynamic" scheme
  pending: null, // a skin tried on but not applied
  packs: [],
  pack: "",
  servers: [],
  // version, defaultBackend: from startup; newer: once an update was offered
};

// The three skin figures, made at boot: hero, account and auth.
export const viewers = {};

// Glyphs the scripts write themselves, as code points of the icon font.
export const ICONS = {
  check: "\uE5CA",
  sync: "\uE627",
  gamepad: "\uE6EC",
};
