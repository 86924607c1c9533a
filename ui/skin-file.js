// What a skin file must be before it is tried on, and what a click on the arm
// model switch does. Pure rules, without the document.

// The hint says "до 24 КБ" and the refusal names this many bytes.
export const MAX_SKIN_BYTES = 24000;
export const SKIN_SIZE = 64;

const PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// The base64 text after a data URL's first ",".
export function dataUrlPayload(dataUrl) {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? "" : dataUrl.slice(comma + 1);
}

// Whether base64 data starts with the PNG signature. A picture the web view
// decodes from another format is no PNG, and the backend stores PNGs only.
export function startsWithPng(base64) {
  let head;
  try {
    // 12 characters hold 9 bytes, more than the signature's 8.
    head = atob(base64.slice(0, 12));
  } catch {
    return false;
  }
  return head.startsWith(PNG_SIGNATURE);
}

// A click on the arm width `slim`: with a skin tried on, it changes the
// try-on ("try"); else an applied skin of the other width is saved with it
// ("save"); else nothing happens ("none").
export function armChange(pending, skin, slim) {
  if (pending) return "try";
  if (skin && Boolean(skin.slim) !== slim) return "save";
  return "none";
}
