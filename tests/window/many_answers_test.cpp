// The launcher under test answering its page for a long while: calls of every
// kind of answer in a loop, then one answer that comes after the page has been
// silent for longer than WebKit keeps its shared JavaScript context (about
// 10 s). The launcher stays alive through all of them and every answer is
// whole.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_window.h"
#include "support/loopback_server.h"

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Calls one command for `seconds` seconds, one call after another, and gives
// {"calls": n, "first": text, "odd": [texts unlike the first]}; the text of an
// answer is what DriverSession::invoke gives.
constexpr const char* answer_loop = R"js(
  const [command, args, seconds] = arguments;
  const end = Date.now() + seconds * 1000;
  const text = (call) => call.then((v) => JSON.stringify(v), (e) => "rejected " + JSON.stringify(e));
  (async () => {
    let calls = 0;
    let first;
    const odd = [];
    while (Date.now() < end) {
      const answer = await text(window.lkl.invoke(command, args));
      if (first === undefined) first = answer;
      else if (answer !== first && odd.length < 5) odd.push(answer);
      calls += 1;
    }
    done(JSON.stringify({ calls, first, odd }));
  })();
)js";

struct AnswerRow {
    const char* command;
    nlohmann::json args;
    // The one answer expected every time; empty for a record checked apart.
    std::string answer;
};

TEST_F(ProgramTest, TheLauncherOutlivesThousandsOfAnswersAndAnAnswerAfterALongSilence) {
    LoopbackServer backend;
    backend.route("GET", "/v1/launcher/config", Reply{.body = R"({"allowRegister":true})"});
    // A Java that takes 12 s to tell its version: java_info answers after it,
    // and the page asks nothing meanwhile.
    const auto slow_java = sandbox.root() / "slow-java";
    sandbox.write_file("slow-java",
                       "#!/bin/sh\nsleep 12\necho 'openjdk version \"21.0.5\" 2024-10-15' >&2\n");
    std::filesystem::permissions(slow_java, std::filesystem::perms::owner_all);
    sandbox.write_file("data/settings.json", nlohmann::json{{"backendUrl", backend.base_url()},
                                                            {"javaPath", slow_java.string()}}
                                                 .dump());
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, endpoints_at(backend.base_url()));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    // Signed out: once the sign-in view shows, the page has ended its start
    // and asks nothing by itself.
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden"), "ok");
    const pid_t launcher = session.program_pid();

    const AnswerRow rows[] = {
        {"no_such_command", nlohmann::json::object(),
         "rejected \"command no_such_command not found\""},
        {"stop_game", nlohmann::json::object(), "null"},
        {"startup", nlohmann::json::object(), ""},
    };
    for (const AnswerRow& row : rows) {
        std::string report = session.run(answer_loop, {row.command, row.args, 10});
        auto result = nlohmann::json::parse(report, nullptr, false);
        ASSERT_TRUE(result.is_object() && result.contains("calls"))
            << row.command << ": " << report << "\n"
            << read_all(log("driver"));
        std::cout << row.command << ": " << result["calls"] << " answers in 10 s\n";
        EXPECT_GT(result["calls"].get<int>(), 0) << row.command;
        EXPECT_EQ(result["odd"], nlohmann::json::array()) << row.command;
        const std::string first = result["first"].get<std::string>();
        if (!row.answer.empty()) {
            EXPECT_EQ(first, row.answer) << row.command;
        } else {
            auto record = nlohmann::json::parse(first, nullptr, false);
            EXPECT_TRUE(record.is_object() && record.contains("version")) << first;
        }
        ASSERT_TRUE(alive(launcher)) << "the launcher ended during " << row.command;
    }

    // Nothing else runs while this answer is on its way.
    const auto late = std::chrono::steady_clock::now();
    EXPECT_EQ(session.invoke("java_info"),
              R"({"path":)" + nlohmann::json(slow_java.string()).dump() + R"(,"major":21})");
    EXPECT_GE(std::chrono::steady_clock::now() - late, 11s) << "the answer came early";
    EXPECT_EQ(session.invoke("stop_game"), "null");
    EXPECT_TRUE(alive(launcher)) << "the launcher ended after the late answer";
}

}  // namespace
}  // namespace lkl::test
