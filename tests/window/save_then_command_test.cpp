// The launcher under test in its real window against fake-backend: the page
// sends a save and, without waiting for its answer, a command that reads the
// settings, as it does when a field's change fires as Play is clicked or a
// pack is picked. Each such command goes by the settings just saved.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher_window.h"

namespace lkl::test {
namespace {

constexpr int kRounds = 40;

// Sends save_settings with `change` on top of the settings in force and then
// `command` with `args` without waiting, `rounds` times over; the answer of
// each command (its value, or its rejection), in order. A "{n}" in any text of
// `change` becomes the round's number, from 1.
std::string save_then(DriverSession& session, const nlohmann::json& change,
                      const std::string& command, const nlohmann::json& args, int rounds) {
    return session.run(R"js(
        const [change, command, args, rounds] = arguments;
        const answers = [];
        (async () => {
          const base = (await window.lkl.invoke("startup")).settings;
          for (let n = 1; n <= rounds; n++) {
            const settings = { ...base };
            for (const [key, value] of Object.entries(change))
              settings[key] = typeof value === "string" ? value.replace("{n}", n) : value;
            const saved = window.lkl.invoke("save_settings", { settings });
            const answered = window.lkl.invoke(command, args).then(
              (value) => ({ value }), (rejected) => ({ rejected }));
            await saved;
            answers.push(await answered);
          }
          done(JSON.stringify(answers));
        })().catch((e) => done("failed: " + e));)js",
                       {change, command, args, rounds});
}

TEST_F(PageInWindowTest, ACommandSentRightAfterASaveGoesByTheSavedSettings) {
    const std::string backend = start_backend("demo");
    // The outside services are the backend too (play never gets past the
    // Java it is given).
    for (const char* pack : {"alpha", "beta"}) {
        sandbox.write_file(sandbox.data_dir() / "game" / "instances" / pack / "config" /
                               "lkc_1_21_1_nf" / "wallpapers" / (std::string(pack) + ".png"),
                           "x");
    }
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, endpoints_at(backend));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(
        nlohmann::json::parse(session.invoke("login", {{"login", "Steve"}, {"password", "secret"}}),
                              nullptr, false)
            .value("name", ""),
        "Steve");

    // Play with a Java that is not there fails at once, naming the Java it
    // was given: the one just saved, or an older one.
    auto plays = nlohmann::json::parse(
        save_then(session, {{"pack", "main"}, {"javaPath", "/probe/java-{n}"}}, "play",
                  {{"repair", false}}, kRounds),
        nullptr, false);
    ASSERT_TRUE(plays.is_array() && plays.size() == kRounds) << plays.dump();
    int with_old_settings = 0;
    nlohmann::json first_old;
    for (int n = 1; n <= kRounds; ++n) {
        const nlohmann::json with_this_save = {{"rejected",
                                                {{"backend", false},
                                                 {"code", "java_invalid"},
                                                 {"message", "/probe/java-" + std::to_string(n)}}}};
        if (plays[n - 1] != with_this_save && with_old_settings++ == 0)
            first_old = plays[n - 1];
    }
    std::cout << "plays with the settings of before the save: " << with_old_settings << " of "
              << kRounds << "\n";
    EXPECT_EQ(with_old_settings, 0) << "the first: " << first_old.dump();

    // A pack picked, then the pictures asked for: the new pack's, every time.
    for (const char* pack : {"alpha", "beta", "alpha"}) {
        auto pictures = nlohmann::json::parse(
            save_then(session, {{"pack", pack}}, "gallery", nlohmann::json::object(), 1), nullptr,
            false);
        nlohmann::json listed = nlohmann::json::array({std::string("wallpapers/") + pack + ".png"});
        nlohmann::json expected = nlohmann::json::array();
        expected.push_back({{"value", listed}});
        EXPECT_EQ(pictures, expected) << pack;
    }
}

}  // namespace
}  // namespace lkl::test
