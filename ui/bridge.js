// The shell's script interface. The shell installs window.lkl before any of
// the page's scripts run; it is looked up at each call, here and nowhere
// else, so the other modules load without a window.

function shell() {
  return window.lkl;
}

// Calls a launcher command. Resolves with its result or rejects with its
// Error {code, message, backend}; anything else that goes wrong rejects too.
export function invoke(command, args) {
  try {
    return Promise.resolve(shell().invoke(command, args));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

// Subscribes to a launcher event; the handler gets {payload}.
export function listen(event, handler) {
  try {
    return Promise.resolve(shell().listen(event, handler));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

// The address of a picture id under the shell's picture scheme.
export function convertFileSrc(path, scheme) {
  return shell().convertFileSrc(path, scheme);
}
