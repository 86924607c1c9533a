// The injected script's invoke in node, against a stand-in for WebKit's
// handler: every answer comes as the handler's rejection, and invoke gives the
// page what the envelope in it says, or passes on a rejection without one.

#include "shell/bridge_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl::shell {
namespace {

// WebKit's side: each posted message is kept, and rejected with an Error of
// the next text of `failures`. Each case prints one line: how invoke settled.
constexpr std::string_view stand_in = R"js(
const posted = [];
let failures = [];
globalThis.window = globalThis;
window.webkit = {
  messageHandlers: {
    lkl: {
      postMessage(message) {
        posted.push(message);
        return Promise.reject(new Error(failures.shift()));
      },
    },
  },
};
)js";

constexpr std::string_view cases = R"js(
const texts = [
  '{"resolved":true,"value":{"zeta":1,"alpha":[null,"é \\u0000"]}}',
  '{"resolved":true,"value":null}',
  '{"resolved":false,"value":"command x not found"}',
  '{"resolved":false,"value":{"backend":false,"code":"io","message":"нет"}}',
  "message refused",
  '{"resolved": no json',
];
failures = [...texts];
(async () => {
  for (const _ of texts) {
    let line;
    try {
      line = { resolved: JSON.stringify(await window.lkl.invoke("cmd", { b: 1, a: 2 })) };
    } catch (failure) {
      line = failure instanceof Error ? { error: failure.message } : { rejected: JSON.stringify(failure) };
    }
    console.log(JSON.stringify(line));
  }
  console.log(JSON.stringify({ posted: posted[0] }));
})();
)js";

// What node printed running `script`, after it exited 0.
std::string run_in_node(const std::string& script) {
    test::Sandbox sandbox;
    auto file = sandbox.write_file("bridge.js", script);
    test::ForkedChild node({LKL_NODE, file.string()}, {}, sandbox.root() / "node.out");
    EXPECT_TRUE(node.started());
    test::ChildEnd end = node.wait();
    const std::string output = sandbox.read_file("node.out");
    EXPECT_TRUE(end.exited_with(0)) << output;
    return output;
}

TEST(BridgeScript, InvokeSettlesAsTheEnvelopeInTheRejectionSays) {
    const std::string output =
        run_in_node(std::string(stand_in) + bridge_script("secret") + std::string(cases));

    const char* expected[] = {
        R"({"resolved":"{\"zeta\":1,\"alpha\":[null,\"é \\u0000\"]}"})",
        R"({"resolved":"null"})",
        R"({"rejected":"\"command x not found\""})",
        R"({"rejected":"{\"backend\":false,\"code\":\"io\",\"message\":\"нет\"}"})",
        // Not an envelope: the Error itself, as the handler gave it.
        R"({"error":"message refused"})",
        R"({"error":"{\"resolved\": no json"})",
        R"({"posted":"[\"secret\",\"cmd\",\"{\\\"b\\\":1,\\\"a\\\":2}\"]"})",
    };
    std::string lines;
    for (const char* line : expected)
        lines += std::string(line) + "\n";
    EXPECT_EQ(output, lines);
}

// The shell holds the events until the page has loaded and hands each on
// once: the script keeps none for a listener still to come. A value of the
// shell reaches the script as a value, whatever words it holds.
TEST(BridgeScript, EventsGoToWhoListensWhenTheyComeAndValuesStayValues) {
    const std::string token = "GLOBAL \"DELIVER\" \u2028 TOKEN";
    const std::string events = "const deliver = window[" +
                               nlohmann::json(std::string(bridge_deliver)).dump() + "];" + R"js(
failures = ['{"resolved":true,"value":null}'];
deliver("progress", '{"n":0}');
(async () => {
  const seen = [];
  const stop = await window.lkl.listen("progress", (event) => {
    seen.push(["first", event.payload.n]);
    event.payload.n = -1;
  });
  await window.lkl.listen("progress", (event) => seen.push(["second", event.payload.n]));
  await new Promise((resolve) => setTimeout(resolve, 0));
  deliver("progress", '{"n":1}');
  stop();
  deliver("progress", '{"n":2}');
  deliver("game", '{"running":true}');
  console.log(JSON.stringify({ seen }));

  const { convertFileSrc } = window.lkl;
  console.log(JSON.stringify({ address: convertFileSrc("wallpapers/a b+c.png", "lkl") }));
  for (const scheme of [undefined, ""]) {
    try {
      console.log(JSON.stringify({ address: convertFileSrc("a.png", scheme) }));
    } catch (failure) {
      console.log(JSON.stringify({ refused: failure instanceof TypeError }));
    }
  }

  await window.lkl.invoke("cmd");
  console.log(JSON.stringify({ token: JSON.parse(posted[0])[0] }));
})();
)js";
    const std::string output = run_in_node(std::string(stand_in) + bridge_script(token) + events);
    const std::string expected = R"({"seen":[["first",1],["second",1],["second",2]]})"
                                 "\n"
                                 R"({"address":"lkl://localhost/wallpapers%2Fa%20b%2Bc.png"})"
                                 "\n"
                                 R"({"refused":true})"
                                 "\n"
                                 R"({"refused":true})"
                                 "\n" +
                                 nlohmann::json{{"token", token}}.dump() + "\n";
    EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace lkl::shell
