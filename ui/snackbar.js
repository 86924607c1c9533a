import { $ } from "./dom.js";

let timer = 0;

function hide() {
  clearTimeout(timer);
  $("#snackbar").hidden = true;
}

// Shows one message at a time; a new one replaces the one on screen, plays
// its entry again and gets its full time. `action` is {label, run}.
export function snack(message, action) {
  const bar = $("#snackbar");
  const button = $("button", bar);
  $(".snackbar-text", bar).textContent = message;
  if (action) {
    button.textContent = action.label;
    button.onclick = () => {
      hide();
      action.run();
    };
  } else {
    button.textContent = "";
    button.onclick = null;
  }
  button.hidden = !action;
  // Hidden, laid out, shown: the entry animation starts over.
  bar.hidden = true;
  void bar.offsetWidth;
  bar.hidden = false;
  clearTimeout(timer);
  timer = setTimeout(hide, action ? 9000 : 5000);
}
