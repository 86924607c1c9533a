#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace lkl::shell {

namespace {

// Calls travel as one JSON text [token, command, arguments as JSON text] and
// every answer comes back as the message of the Error the handler's promise
// rejects with: the JSON text of an envelope {"resolved": bool, "value": …}.
// A plain text is all the launcher may hand WebKit as an answer, and a text
// keeps the order of a result's object keys, which is part of what the page
// is promised. A rejection without an envelope (a refused message, a failure
// of the handler itself) is passed on as the Error it is, which the page
// treats as a failure without a code.
constexpr std::string_view script_body = R"js(
  const handler = window.webkit.messageHandlers[config.handler];
  const listeners = new Map();
  let nextId = 1;

  function invoke(command, args) {
    let message;
    try {
      const argsText = JSON.stringify(args === undefined ? {} : args);
      message = JSON.stringify([config.token, String(command), argsText === undefined ? "{}" : argsText]);
    } catch (failure) {
      return Promise.reject(String(failure));
    }
    return handler.postMessage(message).catch((failure) => {
      const envelope = envelopeOf(failure);
      if (envelope === undefined) throw failure;
      if (envelope.resolved) return envelope.value;
      throw envelope.value;
    });
  }

  function envelopeOf(failure) {
    const text = failure !== null && typeof failure === "object" ? failure.message : undefined;
    if (typeof text !== "string" || !text.startsWith('{"resolved":')) return undefined;
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  // The shell serves the page from one scheme and pictures from another, and
  // neither is right for every path: the caller names it.
  function convertFileSrc(path, scheme) {
    if (typeof scheme !== "string" || scheme === "") {
      throw new TypeError("convertFileSrc: no scheme given for " + String(path));
    }
    return scheme + "://localhost/" + encodeURIComponent(path);
  }

  function listen(event, callback) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    return Promise.resolve(() => {
      const subscribed = listeners.get(name);
      if (subscribed) subscribed.delete(id);
    });
  }

  // The shell holds events back until the page first calls, and the page
  // subscribes before that: an event of a name nobody listens to when it
  // comes is nobody's. Each listener gets a payload of its own, so one that
  // changes it cannot change what the next one sees.
  function deliver(event, payloadText) {
    const subscribed = listeners.get(event);
    if (!subscribed) return;
    for (const [id, callback] of [...subscribed]) {
      try {
        callback({ event, id, payload: JSON.parse(payloadText) });
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  Object.defineProperty(window, config.deliver, { value: deliver });
  Object.defineProperty(window, config.global, {
    value: Object.freeze({ invoke, convertFileSrc, listen }),
    enumerable: true,
  });
)js";

}  // namespace

std::string bridge_script(std::string_view token) {
    // The values enter the script as one JSON object, never as code, and the
    // body around them is the same for every run.
    const nlohmann::json config = {
        {"handler", std::string(bridge_handler)},
        {"token", std::string(token)},
        {"deliver", std::string(bridge_deliver)},
        {"global", std::string(bridge_global)},
    };
    return "(() => {\n  \"use strict\";\n  const config = " + config.dump() + ";" +
           std::string(script_body) + "})();\n";
}

}  // namespace lkl::shell
