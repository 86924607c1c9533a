// Small questions the page tests ask of a page opened by harness.mjs.

export function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// The calls of the named commands so far, as [command, arguments], in order.
export async function sent(view, ...names) {
  const calls = await view.calls();
  return calls.filter((call) => names.includes(call.command)).map((call) => [call.command, call.args]);
}

// The snackbar's message, or null while it is hidden.
export async function snackText(page) {
  return (await visible(page, "#snackbar")) ? page.textContent("#snackbar .snackbar-text") : null;
}

// Waits until the snackbar shows `text`.
export function snackShows(page, text) {
  return page.waitForFunction(
    (message) =>
      !document.querySelector("#snackbar").hidden &&
      document.querySelector("#snackbar .snackbar-text").textContent === message,
    text,
  );
}
