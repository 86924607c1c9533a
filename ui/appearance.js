import { setHue } from "./theme.js";
import { state } from "./page-state.js";

// Moves the colours to what the settings ask for: the slider's hue, the hue
// of the picture on the home page, or the default pink.
export function applyTheme(animate = true) {
  const settings = state.settings ?? {};
  let hue = null;
  if (settings.colorMode === "manual") hue = settings.hue;
  else if (settings.colorMode === "dynamic") hue = state.pictureHue;
  setHue(hue ?? null, animate);
}
