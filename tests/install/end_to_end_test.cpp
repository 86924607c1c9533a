/*
 * Runs the pack's installation from saved settings to files on disk, with local servers standing
 * in for the hosts, and checks what was reported, requested, run and written. One test carries out
 * five installations in the same sandbox, each starting from what the one before left, so its
 * sections cannot be reordered or run alone. The install helper fetches the manifest, then clears
 * the request logs and marks a place in the shell's event list, so requests and events speak of
 * the latest installation only. The Java log is never reset, and its counts add up over the whole
 * test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "api/backend.h"
#include "api/commands.h"
#include "app/app_state.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "core/json_write.h"
#include "download/progress.h"
#include "install/driver.h"
#include "job/context.h"
#include "support/command_call.h"
#include "support/fake_java.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/install_world.h"
#include "support/sandbox.h"
#include "sync/state.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;
using download::Progress;
using download::Stage;

std::shared_ptr<http::Client> client_for(http::ClientConfig config) {
    auto client = http::make_client(http::with_user_agent(std::move(config)));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

// Serialized from a Progress, so expected payloads are whole JSON strings: a wrong count or detail
// fails the comparison just as a wrong stage does. With the defaults left in place it is the bare
// report of a stage, with zero counts and no detail.
std::string event(Stage stage, std::uint64_t done = 0, std::uint64_t total = 0,
                  std::string detail = {}) {
    return json::dump_compact(Progress{stage, done, total, std::move(detail)});
}

// Every regular file below `folder`, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Directories are left out, so an empty one goes unnoticed by the comparisons. A
        // hard-linked file is listed once for each of its names, with its full bytes each time,
        // which is how both version jars get an entry.
        if (!entry.is_regular_file())
            continue;
        files[fs::relative(entry.path(), folder).string()] = test::read_all(entry.path());
    }
    return files;
}

// Equal numbers mean one file only within one filesystem, which holds for the two jars compared
// here as both lie under the game root. The expectation on stat is needed: info starts zeroed, so
// two missing paths could both come back as 0 and look linked.
ino_t inode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The installation as play runs it: the settings saved through the
// dispatcher, the pack's manifest from the backend, the context made from the
// state and that settings copy, and every report going to the page.
class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() {
        // No Java of the machine answers: the runtime comes from the world.
        fs::create_directories(sandbox.root() / "bin");
        sandbox.env().set("PATH", (sandbox.root() / "bin").string());
        app::AppState::Contents contents;
        contents.data_dir = sandbox.data_dir();
        contents.api_client = client_for(http::api_config());
        contents.download_client = client_for(http::download_config());
        contents.settings = app::default_settings();
        // The state keeps a pointer into the world, so the world has to outlive it. The order of
        // the members below sees to that, since they are destroyed from last to first.
        contents.services.clock = &world.clock();
        contents.services.endpoints = world.endpoints();
        state = std::make_shared<app::AppState>(std::move(contents));
        // The dispatcher and the fixture share one state: what the save_settings command stores
        // through the first is what install reads through the second.
        dispatcher.set_state(state);
        app::register_core_commands(dispatcher);
        api::register_backend_commands(dispatcher);
    }

    app::Answer call(const std::string& name, const std::string& args) {
        return test::call_command(dispatcher, name, args);
    }

    // Play's step: the manifest, then the installation, whose requests and
    // reports alone are kept for the test to look at.
    Result<InstalledGame> install(bool repair) {
        // Made anew for each installation, so that it takes the settings as they stand in the
        // state at that moment.
        const job::JobContext context = job::make_job_context(*state, shell);
        auto manifest = api::fetch_manifest(context.backend, context.settings.pack);
        // An ASSERT cannot be used in a function that returns a value, hence the expectation
        // followed by an explicit return of the same error.
        EXPECT_TRUE(manifest.ok());
        if (!manifest.ok())
            return manifest.error();
        // Must come after the manifest's fetch and before install_game. Any earlier, and the
        // manifest's own request would be counted, so the second installation could not show 0
        // requests.
        world.clear_logs();
        events_before = shell.events().size();
        return install_game(context, *manifest, repair);
    }

    // The shell's list keeps growing, so reading starts at the mark set by install: if 30 events
    // were there before, the first one returned is at index 30. Called before any installation, it
    // gives everything from index 0.
    std::vector<std::string> events() const {
        std::vector<std::string> payloads;
        auto all = shell.events();
        for (std::size_t i = events_before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].name, "progress");
            payloads.push_back(all[i].payload);
        }
        return payloads;
    }

    std::vector<test::FakeJavaRun> java_runs() const { return test::read_fake_java_log(java_log); }

    // Tells the installer from a probe by the first argument: "-jar" counts, "-version" does not.
    // The check for empty arguments comes first because args[0] would not exist without it.
    static std::size_t installer_runs(const std::vector<test::FakeJavaRun>& runs) {
        std::size_t count = 0;
        for (const auto& run : runs)
            count += !run.args.empty() && run.args[0] == "-jar" ? 1 : 0;
        return count;
    }

    fs::path game_root() const { return sandbox.data_dir() / "game"; }
    fs::path instance() const { return game_root() / "instances" / "survival"; }
    fs::path client_jar() const { return game_root() / "versions/1.21.1/1.21.1.jar"; }
    fs::path loader_jar() const {
        return game_root() / "versions/neoforge-21.1.77/neoforge-21.1.77.jar";
    }

    // The order of these members is needed: the log's path is built from the sandbox, the world
    // takes that path, and the dispatcher is made from the shell.
    test::Sandbox sandbox;
    fs::path java_log = sandbox.root() / "java.log";
    test::InstallWorld world{test::InstallWorldOptions{.java_log = java_log}};
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
    std::shared_ptr<app::AppState> state;
    std::size_t events_before = 0;
};

TEST_F(EndToEnd, InstallsEverythingThenFindsItCompleteThenRepairs) {
    // Has to be saved before the first installation, or the context would carry the default
    // settings instead of the world's backend and this pack.
    nlohmann::json settings = {{"backendUrl", world.backend_url()}, {"pack", "survival"}};
    ASSERT_TRUE(call("save_settings", nlohmann::json{{"settings", settings}}.dump()).resolved);

    // ---- The first installation fetches every stage.
    auto installed = install(false);
    ASSERT_TRUE(installed.ok()) << installed.error().code() << ": " << installed.error().message;
    const fs::path runtime_java = sandbox.data_dir() / "runtime/java-21/bin/java";
    EXPECT_EQ(installed->java_exe, runtime_java);
    EXPECT_EQ(installed->vanilla.id, "1.21.1");
    EXPECT_EQ(installed->loader.id, "neoforge-21.1.77");
    // The result names the loader version's jar, not 1.21.1.jar, although both hold the same
    // bytes.
    EXPECT_EQ(installed->client_jar, loader_jar());

    const test::InstallWorld::Totals& totals = world.totals();
    // The exact sequence, order included. A download shows as a pair, first 0 of the total and
    // then the total of the total, with nothing expected in between; bare reports mark the steps
    // around it.
    std::vector<std::string> expected{
        event(Stage::java),
        event(Stage::verify),
        event(Stage::java, 0, totals.java),
        event(Stage::java, totals.java, totals.java),
        event(Stage::minecraft),
        event(Stage::libraries, 0, totals.libraries),
        event(Stage::libraries, totals.libraries, totals.libraries),
        event(Stage::assets),
        event(Stage::assets, 0, totals.assets),
        event(Stage::assets, totals.assets, totals.assets),
        event(Stage::neoforge),
        event(Stage::verify),
        event(Stage::neoforge),
        event(Stage::neoforge),
    };
    // Each line the installer prints becomes one neoforge report, with zero counts and the line as
    // its detail.
    for (const std::string& line : world.installer_lines())
        expected.push_back(event(Stage::neoforge, 0, 0, line));
    for (auto report :
         {event(Stage::neoforge, 0, totals.loader_libraries),
          event(Stage::neoforge, totals.loader_libraries, totals.loader_libraries),
          event(Stage::mods), event(Stage::verify), event(Stage::mods, 0, totals.mods),
          event(Stage::mods, totals.mods, totals.mods)})
        expected.push_back(report);
    EXPECT_EQ(events(), expected);

    // Every file the world made, and nothing else, under the game root.
    std::map<std::string, std::string> on_disk = files_below(game_root());
    std::map<std::string, std::string> pack;
    // Moves the instance's files into their own map with the prefix cut off: "instances/survival/"
    // is 19 characters, so "instances/survival/mods/alpha.jar" becomes "mods/alpha.jar". The value
    // is copied before the erase, which destroys the entry and returns the next one; that is why
    // the iterator advances by itself only in the other branch.
    for (auto it = on_disk.begin(); it != on_disk.end();) {
        if (it->first.starts_with("instances/survival/")) {
            pack[it->first.substr(19)] = it->second;
            it = on_disk.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(on_disk, world.game_files());
    // Equal bytes would not tell a link from a copy. The repair below depends on this being one
    // file.
    EXPECT_EQ(inode(loader_jar()), inode(client_jar()));
    std::map<std::string, std::string> expected_pack = world.pack_files();
    // The sync's own record lies among the pack's files without being one of them, so it is added
    // by hand. It is compared byte for byte, and so its layout counts as well as its content; its
    // list does not name the record itself.
    expected_pack[".zo-zazerede.json"] = json::dump_pretty(sync::State{
        .neoforge = "",
        .manifest_version = "5",
        .files = {"config/alpha.toml", "mods/alpha.jar", "mods/beta.jar", "options.txt"},
    });
    EXPECT_EQ(pack, expected_pack);
    // The runtime without its archive, the installer kept in the cache.
    std::vector<std::string> runtime;
    for (const auto& entry : fs::directory_iterator(sandbox.data_dir() / "runtime"))
        runtime.push_back(entry.path().filename().string());
    EXPECT_EQ(runtime, std::vector<std::string>{"java-21"});
    EXPECT_TRUE(fs::is_regular_file(sandbox.data_dir() / "cache/neoforge-21.1.77-installer.jar"));
    EXPECT_EQ(installer_runs(java_runs()), 1u);

    auto packs = call("packs", "{}");
    ASSERT_TRUE(packs.resolved) << packs.json;
    auto list = nlohmann::json::parse(packs.json);
    ASSERT_EQ(list["packs"].size(), 1u);
    EXPECT_EQ(list["packs"][0]["id"], "survival");
    EXPECT_EQ(list["packs"][0]["installed"], true);

    // ---- The second finds everything in place: no request anywhere, one
    // probe of the runtime and no installer.
    std::size_t runs_before = java_runs().size();
    auto again = install(false);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(world.request_count(), 0u);
    // Neither neoforge nor verify is reported when all is in place and no repair was asked for.
    EXPECT_EQ(events(), (std::vector<std::string>{event(Stage::java), event(Stage::minecraft),
                                                  event(Stage::assets), event(Stage::mods)}));
    auto second_runs = java_runs();
    ASSERT_EQ(second_runs.size(), runs_before + 1);
    EXPECT_EQ(second_runs.back().args, std::vector<std::string>{"-version"});
    EXPECT_EQ(second_runs.back().program, runtime_java.string());

    // ---- A repair: an object and the client jar damaged in place (which
    // damages the loader jar too, being the same file).
    std::string object_path;
    // Overwritten at each match, so the last object found is the one that gets damaged; which one
    // it is does not matter.
    for (const auto& [relative, bytes] : world.game_files())
        if (relative.starts_with("assets/objects/"))
            object_path = relative;
    const std::string object = world.game_files().at(object_path);
    const std::string client = world.game_files().at("versions/1.21.1/1.21.1.jar");
    // The damage keeps the size: a file of 40 bytes becomes 40 times 'x'. Comparing sizes would
    // find nothing wrong, so the repair has to compare digests.
    sandbox.write_file(game_root() / object_path, std::string(object.size(), 'x'));
    sandbox.write_file(client_jar(), std::string(client.size(), 'x'));

    auto repaired = install(true);
    ASSERT_TRUE(repaired.ok()) << repaired.error().message;
    // The client jar is fetched within the libraries stage. As no library was damaged, the total
    // there is the jar's size alone, and likewise the assets total is that of the single object.
    std::vector<std::string> repair_events{
        event(Stage::java),
        event(Stage::minecraft),
        event(Stage::verify),
        event(Stage::libraries, 0, client.size()),
        event(Stage::libraries, client.size(), client.size()),
        event(Stage::assets),
        event(Stage::verify),
        event(Stage::assets, 0, object.size()),
        event(Stage::assets, object.size(), object.size()),
        event(Stage::neoforge),
        event(Stage::verify),
    };
    for (const std::string& line : world.installer_lines())
        repair_events.push_back(event(Stage::neoforge, 0, 0, line));
    for (auto report : {event(Stage::verify), event(Stage::mods), event(Stage::verify)})
        repair_events.push_back(report);
    EXPECT_EQ(events(), repair_events);
    // Asked for: the published digest of the library without one (a repair
    // checks every library), and what was damaged; the version file is
    // final, the cached installer is checked against its digest.
    auto asked = [](const test::LoopbackServer& server) {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path);
        return paths;
    };
    std::vector<std::string> mojang = asked(world.mojang());
    ASSERT_EQ(mojang.size(), 3u);
    EXPECT_EQ(mojang[0], "/org/example/plain/1.0/plain-1.0.jar.sha1");
    EXPECT_TRUE(mojang[1].ends_with("/client.jar")) << mojang[1];
    // "assets/objects/" is 15 characters, so the host is asked for what follows it:
    // "assets/objects/ab/abcd" would be requested as "/ab/abcd".
    EXPECT_EQ(mojang[2], "/" + object_path.substr(15));
    EXPECT_EQ(
        asked(world.neoforge()),
        std::vector<std::string>{
            "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.sha256"});
    EXPECT_TRUE(world.adoptium().requests().empty());
    // The manifest's request was cleared before the installation, so an empty list means that no
    // pack file was fetched again.
    EXPECT_TRUE(world.backend().requests().empty());
    EXPECT_EQ(sandbox.read_file(game_root() / object_path), object);
    EXPECT_EQ(sandbox.read_file(client_jar()), client);
    // If the repair puts a new file in the client jar's place, the loader's old name would still
    // lead to the damaged bytes. The link has to be made again, and the next line reads the
    // content through the loader's name.
    EXPECT_EQ(inode(loader_jar()), inode(client_jar())) << "linked to the repaired jar";
    EXPECT_EQ(sandbox.read_file(loader_jar()), client);
    // One run from the first installation and one from the repair; the second installation added
    // none.
    EXPECT_EQ(installer_runs(java_runs()), 2u);

    // ---- A version file that does not read: play keeps failing on it, a
    // repair fetches it again.
    const fs::path version_file = game_root() / "versions/1.21.1/1.21.1.json";
    // An opening brace alone is not complete JSON. The refusal comes from install_game, because a
    // manifest that failed to load would already have failed the test inside install.
    sandbox.write_file(version_file, "{");
    auto refused = install(false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "bad_data");
    auto refetched = install(true);
    ASSERT_TRUE(refetched.ok()) << refetched.error().message;
    EXPECT_EQ(refetched->vanilla.id, "1.21.1");
    EXPECT_EQ(sandbox.read_file(version_file),
              world.game_files().at("versions/1.21.1/1.21.1.json"));
}

}  // namespace
}  // namespace lkl::install
