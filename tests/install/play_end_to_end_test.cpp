#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/driver.h"
#include "play_world.h"
#include "support/eventually.h"
#include "support/fake_java.h"
#include "support/install_world.h"
#include "support/planted.h"
#include "support/processes.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;
using testing::PlayWorld;
using Strings = std::vector<std::string>;

const std::string running = R"({"running":true,"code":null,"stopped":false})";

// The argument after the first `flag`; empty when there is none.
std::string value_after(const Strings& args, std::string_view flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// A stage reported many times in a row counts once.
Strings runs_of(const Strings& stages) {
    Strings runs;
    for (const auto& stage : stages) {
        if (runs.empty() || runs.back() != stage)
            runs.push_back(stage);
    }
    return runs;
}

// Play over a real installation: the outside services of an InstallWorld,
// its backend with the pack "survival" and an account whose name looks like a
// placeholder, and the player's own Java (LKL_JAVA), which answers the probe,
// runs the loader installer and plays the game as `world.game` says.
class PlayEndToEnd : public ::testing::Test {
  protected:
    PlayEndToEnd() {
        world.sandbox.env().set("LKL_JAVA", java_path().string());
        world.user.name = "a${version_name}";
        world.settings.pack = "survival";
        world.settings.jvmArgs = "-Dx=${game_directory}";
        world.services.endpoints = installs.endpoints();
        world.services.clock = &installs.clock();
        world.install = install_game;
        write_java();
        world.start();
    }

    void write_java() {
        test::FakeJava java = installs.java();
        java.log = world.run_log;
        java.game = world.game;
        // As the real installer, it reads the launcher profile and writes its
        // own profile into it.
        java.installer_profiles = R"({"profiles":{"neoforge":{}}})";
        java.write(java_path());
    }

    // The settings as the page saves them, with another afterLaunch.
    void save_after_launch(const std::string& after_launch) {
        nlohmann::json settings = {{"backendUrl", world.settings.backendUrl},
                                   {"pack", world.settings.pack},
                                   {"jvmArgs", world.settings.jvmArgs},
                                   {"afterLaunch", after_launch}};
        auto saved = world.call("save_settings", nlohmann::json{{"settings", settings}}.dump());
        EXPECT_TRUE(saved.resolved) << saved.json;
    }

    fs::path java_path() const { return world.sandbox.root() / "java" / "bin" / "java"; }
    fs::path root() const { return world.sandbox.data_dir() / "game"; }
    fs::path instance() const { return root() / "instances" / "survival"; }

    test::InstallWorld installs;
    PlayWorld world{&installs.backend()};
};

TEST_F(PlayEndToEnd, TheFirstPlayInstallsAndStartsTheGameItsFilesDescribe) {
    auto answer = world.call("play", R"({"repair":false})");
    ASSERT_TRUE(answer.resolved) << answer.json;

    EXPECT_EQ(runs_of(world.stages()),
              (Strings{"account", "java", "minecraft", "libraries", "assets", "neoforge", "verify",
                       "neoforge", "mods", "verify", "mods", "launch"}));
    Strings timeline = world.shell.timeline();
    ASSERT_GE(timeline.size(), 2u);
    EXPECT_EQ(Strings(timeline.end() - 2, timeline.end()),
              (Strings{"game " + running + " | busy", "hide"}));
    Strings requests = world.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(Strings(requests.begin(), requests.begin() + 2),
              (Strings{"GET /v1/launcher/me", "GET /v1/launcher/manifest"}));
    EXPECT_EQ(requests.back(), "POST /v1/launcher/me/token");
    EXPECT_GT(installs.mojang().request_count(), 0u);
    EXPECT_GT(installs.neoforge().request_count(), 0u);

    test::FakeJavaRun game = world.sleeping_game();
    EXPECT_EQ(game.program, java_path().string());
    EXPECT_EQ(game.cwd, instance().string());
    const Strings& args = game.args;
    // The loader's libraries, then Minecraft's for Linux, each once, then
    // the client jar.
    const fs::path libraries = root() / "libraries";
    Strings class_path;
    for (const char* library :
         {"net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
          "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
          "com/mojang/logging/1.2.7/logging-1.2.7.jar", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
          "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
          "org/example/plain/1.0/plain-1.0.jar"})
        class_path.push_back((libraries / library).string());
    class_path.push_back((root() / "versions/neoforge-21.1.77/neoforge-21.1.77.jar").string());
    std::string joined;
    for (const auto& entry : class_path)
        joined += (joined.empty() ? "" : ":") + entry;
    EXPECT_EQ(value_after(args, "-cp"), joined);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-cp"), 1);
    EXPECT_EQ(std::count(
                  args.begin(), args.end(),
                  "-Djava.library.path=" + (root() / "versions/neoforge-21.1.77/natives").string()),
              1);
    EXPECT_TRUE(fs::is_directory(root() / "versions/neoforge-21.1.77/natives"));
    // Values that look like placeholders stay as the player gave them.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-Dx=${game_directory}"), 1);
    EXPECT_EQ(value_after(args, "--username"), "a${version_name}");
    EXPECT_EQ(value_after(args, "--version"), "neoforge-21.1.77");
    EXPECT_EQ(value_after(args, "--gameDir"), instance().string());
    EXPECT_EQ(value_after(args, "--uuid"), "069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(value_after(args, "--accessToken"), "0");
    for (const char* ruled_out : {"-XstartOnFirstThread", "--demo"})
        EXPECT_EQ(std::count(args.begin(), args.end(), ruled_out), 0) << ruled_out;

    // The game token reaches the game through its environment alone.
    std::optional<std::string> game_token = game.env_value("LKC_TOKEN");
    ASSERT_TRUE(game_token && game_token->starts_with("game-")) << game_token.value_or("none");
    EXPECT_EQ(game.env_value("LKC_TICKET"), "ticket-a${version_name}");
    EXPECT_EQ(game.env_value("LKC_BACKEND_URL"), installs.backend_url());
    for (const auto& arg : args)
        EXPECT_EQ(arg.find(*game_token), std::string::npos) << arg;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(world.sandbox.data_dir())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(world.sandbox.read_file(entry.path()).find(*game_token), std::string::npos)
            << entry.path();
    }
    EXPECT_GT(files, 20u) << "the installation is under the data folder";

    EXPECT_NE(world.call("startup").json.find(R"("busy":true})"), std::string::npos);
    EXPECT_EQ(world.call("stop_game").json, "null");
    Strings ended = world.shell.wait_for_timeline(timeline.size() + 3);
    EXPECT_EQ(Strings(ended.begin() + timeline.size(), ended.end()),
              (Strings{"show", "focus",
                       R"(game {"running":false,"code":null,"stopped":true} | not busy)"}));
    EXPECT_TRUE(test::no_process_left_with(world.marker));
}

TEST_F(PlayEndToEnd, LaterPlaysFindTheGameInstalledAndAskOnlyTheBackend) {
    world.game = test::FakeJava::Game{.exit_code = 0};
    write_java();
    ASSERT_EQ(world.call("play", R"({"repair":false})").json, "null");
    // Its stages, the running event, hide, show, focus and the end.
    std::size_t seen = world.stages().size() + 5;
    world.shell.wait_for_timeline(seen);

    struct Row {
        std::string name;
        std::string after_launch;
        int exit_code;
        Strings after;  // the timeline after the launch stage
    };
    const std::vector<Row> rows{
        {"a play as soon as the last one ended; the game fails",
         "hide",
         3,
         {"game " + running + " | busy", "hide", "show", "focus",
          R"(game {"running":false,"code":3,"stopped":false} | not busy)"}},
        {"close and a clean exit end the launcher",
         "close",
         0,
         {"game " + running + " | busy", "hide", "exit 0"}},
    };
    const Strings stages{"account", "java", "minecraft", "assets", "mods", "launch"};
    for (const Row& row : rows) {
        save_after_launch(row.after_launch);
        world.game = test::FakeJava::Game{.exit_code = row.exit_code};
        write_java();
        installs.clear_logs();
        std::size_t runs_before = test::read_fake_java_log(world.run_log).size();

        ASSERT_EQ(world.call("play", R"({"repair":false})").json, "null") << row.name;
        Strings timeline = world.shell.wait_for_timeline(seen + stages.size() + row.after.size());
        Strings progress = world.stages();
        EXPECT_EQ(Strings(progress.end() - stages.size(), progress.end()), stages) << row.name;
        EXPECT_EQ(Strings(timeline.begin() + seen + stages.size(), timeline.end()), row.after)
            << row.name;
        seen = timeline.size();

        EXPECT_EQ(world.requests(), (Strings{"GET /v1/launcher/me", "GET /v1/launcher/manifest",
                                             "POST /v1/launcher/me/token"}))
            << row.name;
        EXPECT_EQ(installs.request_count(), 3u) << row.name;
        // One probe of the player's Java and the game; no installer.
        auto runs = test::read_fake_java_log(world.run_log);
        ASSERT_EQ(runs.size(), runs_before + 2) << row.name;
        EXPECT_EQ(runs[runs_before].args, Strings{"-version"}) << row.name;
        EXPECT_EQ(runs.back().cwd, instance().string()) << row.name;
    }
}

// The launcher's own names that play opens: the pack state file in the
// instance folder, the same file in the game root (read by the loader stage
// when the loader's marker is missing), and the game's log. A FIFO, a link or
// a second name that the player or a mod left there is removed: play answers
// without waiting on it, nothing is written through it, and, since the play
// ended, the next one is not refused as already running.
TEST_F(PlayEndToEnd, WhatStandsAtALaunchersNameNeverHoldsPlayUpNorLeavesItBusy) {
    world.game = test::FakeJava::Game{.exit_code = 0};
    write_java();
    auto play_to_its_end = [&] {
        auto answer = world.call("play", R"({"repair":false})");
        EXPECT_TRUE(test::eventually([&] { return world.state->busy->now() == app::Busy::idle; }));
        return answer.json;
    };
    ASSERT_EQ(play_to_its_end(), "null");

    struct Place {
        const char* name;
        fs::path path;
        // What the name holds after the play: the file written anew, or
        // nothing where only a read looks at it.
        bool written;
    };
    const fs::path marker = root() / "versions" / "neoforge-21.1.77" / ".installed";
    const Place places[] = {
        {"the instance's state file", instance() / ".zo-zazerede.json", true},
        {"the game root's state file", root() / ".zo-zazerede.json", false},
        {"the game's log", world.sandbox.data_dir() / "logs" / "game.log", true},
        {"the launcher profile", root() / "launcher_profiles.json", true},
    };
    const fs::path victim = world.sandbox.root() / "outside" / "victim";
    for (const Place& place : places) {
        for (test::Planted planted :
             {test::Planted::fifo, test::Planted::link_outside, test::Planted::second_name}) {
            std::string label = std::string(place.name) + ", " + std::to_string(int(planted));
            SCOPED_TRACE(label);
            world.sandbox.write_file(victim, "the player's world");
            fs::remove(place.path);
            fs::remove(marker);
            test::plant(planted, place.path, victim);

            std::string answer;
            test::BoundedRun run =
                test::run_bounded([&] { answer = world.call("play", R"({"repair":false})").json; },
                                  place.path, std::chrono::seconds(20));
            EXPECT_TRUE(run.within_limit) << "play waited " << run.took.count() << " ms";
            EXPECT_EQ(answer, "null");
            if (planted == test::Planted::fifo)
                std::cout << "play answered with a FIFO at " << place.name << " in "
                          << run.took.count() << " ms\n";
            ASSERT_TRUE(
                test::eventually([&] { return world.state->busy->now() == app::Busy::idle; }));

            EXPECT_EQ(world.sandbox.read_file(victim), "the player's world");
            EXPECT_EQ(fs::hard_link_count(victim), 1u);
            std::string now = test::regular_file_bytes(place.path);
            if (place.written)
                EXPECT_FALSE(now.starts_with("<")) << now;
            else
                EXPECT_EQ(now, "<missing>");
            std::string next;
            EXPECT_TRUE(test::run_bounded([&] { next = play_to_its_end(); }, place.path,
                                          std::chrono::seconds(20))
                            .within_limit);
            EXPECT_EQ(next, "null");
        }
    }
}

}  // namespace
}  // namespace lkl::install
