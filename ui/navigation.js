import { $$ } from "./dom.js";
import { wake } from "./skin3d.js";

const firstFrames = new Set();

// Marks the first frame a view was painted in ("first-frame-auth" and so
// on), for the start-up benchmark. The mark is taken in the frame after the
// one that showed the view, so the view is on screen by then.
function markFirstFrame(view) {
  if (firstFrames.has(view)) return;
  firstFrames.add(view);
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(`first-frame-${view}`)));
}

// Shows one view ("auth", "updating" or "main") and hides the others.
export function show(view) {
  for (const section of $$(".view")) section.hidden = section.id !== view;
  markFirstFrame(view);
  wake();
}

// Gives the focus to the first field of the view that shows, as when the
// view opened: a field behind a modal dialog cannot take it, and the dialog
// gives it back to what held it before, which at start is nothing.
export function focusFirstField() {
  const view = $$(".view").find((section) => !section.hidden);
  if (!view) return;
  const field = $$("input", view).find((input) => !input.disabled && input.getClientRects().length > 0);
  field?.focus();
}

// Shows one page of the main view ("play", "account" or "settings"); the
// "pagechange" event of the document, with the name, tells the pages.
export function showPage(name) {
  for (const page of $$(".page")) page.hidden = page.id !== `page-${name}`;
  for (const item of $$(".rail-item")) item.classList.toggle("selected", item.dataset.page === name);
  document.dispatchEvent(new CustomEvent("pagechange", { detail: name }));
  wake();
}
