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
  const handler = window.webkit.messageHandlers[HANDLER];
  const listeners = new Map();
  let nextId = 1;

  function invoke(command, args) {
    let message;
    try {
      const argsText = JSON.stringify(args === undefined ? {} : args);
      message = JSON.stringify([TOKEN, String(command), argsText === undefined ? "{}" : argsText]);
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

  function convertFileSrc(path, scheme) {
    return (scheme === undefined ? "asset" : scheme) + "://localhost/" + encodeURIComponent(path);
  }

  // The shell holds events back until the page has loaded, but WebKit may
  // report the load before the page's module scripts have run and
  // subscribed. Events of a name nobody has subscribed to yet wait here for
  // the first subscriber; once a name has had one, nothing is held any more.
  const early = new Map();
  const earlyLimit = 4096;

  function listen(event, callback) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    const held = early.get(name);
    if (held) {
      early.delete(name);
      // Handed over once listen has returned, as a live event would be, and
      // before any event that arrives later.
      queueMicrotask(() => held.forEach((payloadText) => call(name, id, callback, payloadText)));
    }
    return Promise.resolve(() => {
      const subscribed = listeners.get(name);
      if (subscribed) subscribed.delete(id);
    });
  }

  // Each listener gets a payload of its own, so one that changes it cannot
  // change what the next one sees.
  function call(event, id, callback, payloadText) {
    try {
      callback({ event, id, payload: JSON.parse(payloadText) });
    } catch (failure) {
      console.error(failure);
    }
  }

  function deliver(event, payloadText) {
    const subscribed = listeners.get(event);
    if (!subscribed) {
      if (!early.has(event)) early.set(event, []);
      const held = early.get(event);
      if (held.length < earlyLimit) held.push(payloadText);
      return;
    }
    for (const [id, callback] of [...subscribed]) call(event, id, callback, payloadText);
  }

  Object.defineProperty(window, DELIVER, { value: deliver });
  Object.defineProperty(window, GLOBAL, {
    value: Object.freeze({ invoke, convertFileSrc, listen }),
    enumerable: true,
  });
)js";

void replace_all(std::string& text, std::string_view name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string body(script_body);
    // Every value enters the script as a JSON string literal, never as code.
    replace_all(body, "HANDLER", nlohmann::json(std::string(bridge_handler)).dump());
    replace_all(body, "TOKEN", nlohmann::json(std::string(token)).dump());
    replace_all(body, "DELIVER", nlohmann::json(std::string(bridge_deliver)).dump());
    replace_all(body, "GLOBAL", nlohmann::json(std::string(bridge_global)).dump());
    return "(() => {\n  \"use strict\";" + body + "})();\n";
}

}  // namespace lkl::shell
