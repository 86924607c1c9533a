// A player's first evening with the launcher, in its real window against
// services on 127.0.0.1: signing in, the home page, choosing a pack, the
// installation's progress, the game running beside the window and stopped
// from it, and a repair that mends a damaged file; and a play in a game
// folder where things were planted at the launcher's own names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "game_flow.h"
#include "support/digests.h"
#include "wallpaper.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;

// Every change of the launch bar's title and of its progress bar, from now
// on, in window.barSeen.
const char* watch_the_bar = R"js(
    window.barSeen = [];
    const bar = document.querySelector("#progress");
    const title = document.querySelector("#launch-title");
    const note = () => {
      const seen = {
        title: title.textContent,
        p: bar.classList.contains("indeterminate") ? null : Number(bar.style.getPropertyValue("--p") || 0),
      };
      const last = window.barSeen.at(-1);
      if (!last || last.title !== seen.title || last.p !== seen.p) window.barSeen.push(seen);
    };
    new MutationObserver(note).observe(bar, { attributes: true });
    new MutationObserver(note).observe(title, { childList: true, characterData: true, subtree: true });
    done("ok");)js";

const std::string launch_state = "document.querySelector('#launch').dataset.state";
const std::string bar_text =
    "document.querySelector('#launch-title').textContent + ' / ' + "
    "document.querySelector('#launch-detail').textContent";

// The stages' titles in the order an installation into an empty folder
// goes through them.
const std::vector<std::string> stage_titles = {
    "Проверяем аккаунт",   "Готовим Java",           "Получаем сведения о версии",
    "Скачиваем Minecraft", "Скачиваем ресурсы игры", "Устанавливаем NeoForge",
    "Обновляем моды",      "Запускаем игру",
};

// The titles of `seen` in order, each once for every run of equal ones.
std::vector<std::string> titles(const nlohmann::json& seen) {
    std::vector<std::string> out;
    for (const auto& entry : seen) {
        std::string title = entry.value("title", "");
        if (out.empty() || out.back() != title)
            out.push_back(title);
    }
    return out;
}

bool in_order(const std::vector<std::string>& wanted, const std::vector<std::string>& seen) {
    std::size_t at = 0;
    for (const auto& title : seen) {
        if (at < wanted.size() && title == wanted[at])
            ++at;
    }
    return at == wanted.size();
}

// The fractions the bar showed while `title` was the stage.
std::vector<double> fractions(const nlohmann::json& seen, const std::string& title) {
    std::vector<double> out;
    for (const auto& entry : seen) {
        if (entry.value("title", "") == title && entry["p"].is_number())
            out.push_back(entry["p"].get<double>());
    }
    return out;
}

TEST_F(FlowTest, SignsInChoosesAPackPlaysStopsAndRepairs) {
    // The runtime's archive stops halfway until the bar has been seen there.
    const fs::path hold = sandbox.root() / "let-java-go";
    start_world({.java_hold = hold});
    start_backend("demo");
    // The player last played the other pack, and both packs have a picture.
    auto settings = nlohmann::json::parse(read_all(sandbox.data_dir() / "settings.json"));
    settings["pack"] = "creative";
    sandbox.write_file("data/settings.json", settings.dump());
    write_wallpaper(sandbox.data_dir(), "main", "view.png", {70, 60, 200}, {30, 20, 110});
    write_wallpaper(sandbox.data_dir(), "creative", "view.png", {60, 200, 80}, {20, 110, 40});

    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden"), "ok");
    shots(session, "signin");
    sign_in(session);

    // Home shows the pack played last; the player opens the pack menu and
    // picks the main pack.
    ASSERT_EQ(session.wait_for("document.querySelector('#pack-name').textContent === 'Творческий'"
                               " && document.querySelector('.hero-image.shown')?.naturalWidth > 0"),
              "ok");
    ASSERT_TRUE(session.click("#pack-button"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#pack-menu').hidden"), "ok");
    session.settle();
    shots(session, "packs");
    ASSERT_TRUE(session.click("#pack-menu .menu-item:not(.selected)"));
    EXPECT_EQ(settings_when("pack", "main").value("pack", ""), "main");

    // Home: the pack's chips, the faces of the players on its server and
    // its picture.
    ASSERT_EQ(session.wait_for("document.querySelector('#pack-name').textContent === 'Основной' &&"
                               "document.querySelector('#pack-menu').hidden &&"
                               "document.querySelectorAll('#pack-chips .chip').length === 3 &&"
                               "document.querySelectorAll('#server-faces .face').length >= 2 &&"
                               "document.querySelector('.hero-image.shown')?.naturalWidth > 0"),
              "ok");
    auto chips = nlohmann::json::parse(
        session.run("done(JSON.stringify([...document.querySelectorAll('#pack-chips .chip')]"
                    ".map((c) => c.textContent.slice(1))))"));
    EXPECT_EQ(chips, nlohmann::json({"Minecraft 1.21.1", "NeoForge 21.1.77", "Модов: 1"}));
    shots(session, "home");

    // The window stays while the game runs.
    open_page(session, "settings");
    ASSERT_TRUE(session.click("#after-launch [data-mode='keep']"));
    EXPECT_EQ(settings_when("afterLaunch", "keep").value("afterLaunch", ""), "keep");
    open_page(session, "play");

    ASSERT_EQ(session.run(watch_the_bar), "ok");
    ASSERT_TRUE(session.click("#play"));
    ASSERT_EQ(session.wait_for("document.querySelector('#launch-title').textContent === "
                               "'Готовим Java' && !document.querySelector('#progress')"
                               ".classList.contains('indeterminate') && Number(document"
                               ".querySelector('#progress').style.getPropertyValue('--p')) > 0",
                               bar_text),
              "ok");
    shots(session, "progress");
    std::ofstream(hold) << "go";
    ASSERT_EQ(session.wait_for(launch_state + " === 'running'", bar_text, 110), "ok")
        << read_all(log("world"));
    shots(session, "running");

    auto seen = nlohmann::json::parse(session.run("done(JSON.stringify(window.barSeen))"));
    EXPECT_TRUE(in_order(stage_titles, titles(seen))) << seen.dump();
    // The runtime's bar moved from its start past its middle to its end.
    auto java = fractions(seen, "Готовим Java");
    ASSERT_FALSE(java.empty()) << seen.dump();
    EXPECT_TRUE(std::is_sorted(java.begin(), java.end())) << seen.dump();
    EXPECT_TRUE(std::any_of(java.begin(), java.end(), [](double p) { return p > 0 && p < 1; }))
        << seen.dump();
    EXPECT_EQ(java.back(), 1) << seen.dump();

    auto games = wait_for_games(world_java_log(), 1);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].cwd, (sandbox.data_dir() / "game" / "instances" / "main").string());
    EXPECT_TRUE(window_shown_becomes(session.program_pid(), true)) << "kept while the game runs";

    // Stopped from the page: the game ends and no crash is reported.
    ASSERT_TRUE(session.click("#stop"));
    ASSERT_EQ(session.wait_for(launch_state + " === 'idle'", bar_text), "ok");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(games[0].pid)));
    EXPECT_EQ(session.run("done(String(document.querySelector('#snackbar').hidden))"), "true");

    // A damaged library; the repair from the settings fetches it again.
    const fs::path library =
        sandbox.data_dir() / "game/libraries/com/mojang/logging/1.2.7/logging-1.2.7.jar";
    const std::string good = read_all(library);
    ASSERT_FALSE(good.empty());
    std::ofstream(library, std::ios::binary | std::ios::trunc) << std::string(good.size(), 'x');
    open_page(session, "settings");
    shots(session, "settings");
    ASSERT_TRUE(session.click("#repair"));
    ASSERT_EQ(session.wait_for(launch_state + " === 'running'", bar_text, 110), "ok")
        << read_all(log("world"));
    EXPECT_EQ(read_all(library), good);
    games = wait_for_games(world_java_log(), 2);
    ASSERT_EQ(games.size(), 2u);
    ASSERT_TRUE(session.click("#stop"));
    ASSERT_EQ(session.wait_for(launch_state + " === 'idle'", bar_text), "ok");
}

// The player's game folder as a careful machine may leave it: a FIFO and a
// link to a file elsewhere at the pack's part names, its config folder and a
// mods subfolder linked elsewhere, and a state that lists files in both. The
// game starts, nothing outside the game folder is written or removed.
TEST_F(FlowTest, PlaysPastWhatIsPlantedAtPartNamesAndLeavesLinkedFoldersAlone) {
    start_world({});
    start_backend("demo");
    auto settings = nlohmann::json::parse(read_all(sandbox.data_dir() / "settings.json"));
    settings["pack"] = "main";
    sandbox.write_file("data/settings.json", settings.dump());
    const fs::path instance = sandbox.data_dir() / "game" / "instances" / "main";
    const fs::path outside = sandbox.root() / "outside";
    const std::string victim_bytes = "the player's own file";
    const fs::path victim = sandbox.write_file(outside / "victim", victim_bytes);
    sandbox.write_file(outside / "config/old.toml", "the player's settings");
    sandbox.write_file(outside / "sub/old.jar", "the player's mod");
    fs::create_directories(instance / "mods");
    ASSERT_EQ(::mkfifo((instance / "mods/example.jar.part").c_str(), 0644), 0);
    fs::create_directory_symlink(outside / "config", instance / "config");
    fs::create_symlink(victim, outside / "config/example.toml.part");
    fs::create_directory_symlink(outside / "sub", instance / "mods/sub");
    sandbox.write_file(instance / ".zo-zazerede.json",
                       R"({"neoforge":"","manifestVersion":"11",)"
                       R"("files":["config/old.toml","mods/sub/old.jar"]})");

    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    sign_in(session);
    ASSERT_TRUE(session.click("#play"));
    ASSERT_EQ(session.wait_for(launch_state + " === 'running'", bar_text, 110), "ok")
        << read_all(log("world"));

    EXPECT_EQ(sha256_hex(read_all(victim)), sha256_hex(victim_bytes));
    EXPECT_EQ(read_all(outside / "config/old.toml"), "the player's settings");
    EXPECT_EQ(read_all(outside / "sub/old.jar"), "the player's mod");
    // The pack's files, each a file of its own, the config in the folder the
    // player linked.
    for (const auto& [file, bytes] : {std::pair{instance / "mods/example.jar", "example mod"},
                                      {outside / "config/example.toml", "enabled = true\n"}}) {
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
        EXPECT_EQ(read_all(file), bytes);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(instance / "mods/example.jar.part")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "config/example.toml.part")));

    ASSERT_TRUE(session.click("#stop"));
    ASSERT_EQ(session.wait_for(launch_state + " === 'idle'", bar_text), "ok");
}

}  // namespace
}  // namespace lkl::test
