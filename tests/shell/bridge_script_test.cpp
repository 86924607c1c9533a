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

TEST(BridgeScript, InvokeSettlesAsTheEnvelopeInTheRejectionSays) {
    test::Sandbox sandbox;
    auto script = sandbox.write_file(
        "bridge.js", std::string(stand_in) + bridge_script("secret") + std::string(cases));
    test::ForkedChild node({LKL_NODE, script.string()}, {}, sandbox.root() / "node.out");
    ASSERT_TRUE(node.started());
    test::ChildEnd end = node.wait();
    const std::string output = sandbox.read_file("node.out");
    ASSERT_TRUE(end.exited_with(0)) << output;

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

}  // namespace
}  // namespace lkl::shell
