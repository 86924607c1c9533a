import { $, $$ } from "./dom.js";
import { errorText } from "./texts.js";

// Shows `message` in the form's error line, or hides the line without one.
export function showFormError(form, message) {
  const line = $(".form-error", form);
  if (!line) return;
  line.textContent = message || "";
  line.hidden = !message;
}

// Asks every input for its rules, marks every field that breaks them and
// focuses the first; the inputs' attributes hold the rules.
export function validate(form) {
  let first = null;
  for (const input of $$("input", form)) {
    const valid = input.validity.valid;
    input.closest(".field")?.classList.toggle("invalid", !valid);
    if (!valid && !first) first = input;
  }
  first?.focus();
  return first === null;
}

// Takes every field's mark away.
export function unmark(form) {
  for (const field of $$(".field.invalid", form)) field.classList.remove("invalid");
}

// Empties a form as it first showed: values, marks and error line.
export function resetForm(form) {
  form.reset();
  unmark(form);
  showFormError(form, null);
}

// Typing into a field takes its mark away.
export function watchFields() {
  document.addEventListener("input", (event) => {
    if (event.target instanceof Element) event.target.closest(".field")?.classList.remove("invalid");
  });
}

function values(form) {
  return Object.fromEntries($$("input[name]", form).map((input) => [input.name, input.value]));
}

// Runs `task` with the form's values while the submit button waits. A submit
// while it waits runs nothing, so Enter pressed twice sends one request.
export async function submit(form, task) {
  const button = $('[type="submit"]', form);
  if (button?.classList.contains("loading")) return;
  showFormError(form, null);
  if (!validate(form)) return;
  button?.classList.add("loading");
  try {
    await task(values(form));
  } catch (error) {
    showFormError(form, errorText(error));
  } finally {
    button?.classList.remove("loading");
  }
}

export function onSubmit(form, task) {
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    submit(form, task);
  });
}

// Marks the segmented items of `group` for which `match` holds.
export function select(group, match) {
  for (const item of $$(".seg-item", group)) item.classList.toggle("selected", Boolean(match(item)));
}
