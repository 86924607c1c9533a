import { S } from "./strings.js";
import { $$ } from "./dom.js";

// The text at a dotted path of the text table, or the path itself when it
// leads nowhere, so a missing text shows as its key instead of as nothing.
export function text(key) {
  let node = S;
  for (const part of String(key).split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return key;
    node = node[part];
  }
  return typeof node === "string" ? node : key;
}

// Fills every keyed element of `root`. A tip becomes the styles' tooltip and
// the accessible name at once.
export function applyTexts(root = document) {
  for (const element of $$("[data-t]", root)) element.textContent = text(element.dataset.t);
  for (const element of $$("[data-t-title]", root)) element.title = text(element.dataset.tTitle);
  for (const element of $$("[data-t-placeholder]", root)) {
    element.placeholder = text(element.dataset.tPlaceholder);
  }
  for (const element of $$("[data-t-tip]", root)) {
    const tip = text(element.dataset.tTip);
    element.setAttribute("data-tip", tip);
    element.setAttribute("aria-label", tip);
  }
}

// What the player reads for a failed command. The backend's own messages are
// written for players already; the launcher's codes have texts of their own;
// everything else, rejections without a code included, gets the fallback.
export function errorText(error) {
  if (error !== null && typeof error === "object") {
    if (error.backend === true && typeof error.message === "string" && error.message !== "") {
      return error.message;
    }
    if (typeof error.code === "string" && Object.hasOwn(S.errors, error.code)) {
      return S.errors[error.code];
    }
  }
  return S.errors.unknown;
}
