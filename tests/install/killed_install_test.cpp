#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "download/target_state.h"
#include "install_process.h"
#include "support/eventually.h"
#include "support/fake_java.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Download;

// Where the installation is when it is killed: the download whose answer the
// world holds back (the first whose file begins so), or the loader installer
// held half way, after the loader's version file and before the rest.
struct KillPoint {
    const char* name;
    std::string held_file;
    bool in_installer = false;
    // Killed while a complete installation of pack version 5 moves to
    // version 6, which adds a mod.
    bool pack_update = false;

    friend void PrintTo(const KillPoint& point, std::ostream* os) { *os << point.name; }
};

const KillPoint kill_points[] = {
    {.name = "Java runtime", .held_file = "runtime/"},
    {.name = "client jar", .held_file = "game/versions/1.21.1/1.21.1.jar"},
    {.name = "Minecraft library", .held_file = "game/libraries/org/lwjgl/"},
    {.name = "asset object", .held_file = "game/assets/objects/"},
    {.name = "loader installer download", .held_file = "cache/neoforge-"},
    {.name = "loader installer run", .held_file = "", .in_installer = true},
    {.name = "loader library", .held_file = "game/libraries/net/neoforged/fancymodloader/"},
    {.name = "pack file", .held_file = "game/instances/survival/mods/beta.jar"},
    {.name = "pack update",
     .held_file = "game/instances/survival/mods/gamma.jar",
     .pack_update = true},
};

class KilledInstall : public testing::InstallProcess,
                      public ::testing::WithParamInterface<KillPoint> {};

// SIGKILL at each point, then the installation again: it finishes, moving
// only the bytes that were not stored yet; until then no final file holds
// wrong bytes, no half runtime or loader counts as installed, and the pack
// state is the old one or the new one.
TEST_P(KilledInstall, ResumesMovingOnlyWhatIsMissingAndNothingHalfDonePasses) {
    const KillPoint& point = GetParam();
    std::string manifest;
    std::vector<std::string> states{"", state_text("5")};
    std::string version = "5";
    if (point.pack_update) {
        test::ChildEnd first = run();
        ASSERT_TRUE(first.exited_with(0)) << first.output;
        std::string old_state = state_on_disk();
        manifest = next_version_with("mods/gamma.jar", std::string(6000, 'g'));
        states = {old_state, state_text("6")};
        version = "6";
    }
    world.clear_logs();

    std::vector<Download> all = downloads();
    const Download* held = nullptr;
    for (const Download& download : all)
        if (!held && !point.held_file.empty() && download.file.starts_with(point.held_file))
            held = &download;
    ASSERT_TRUE(held || point.in_installer) << "no download lands at " << point.held_file;
    if (held)
        held->server->route("GET", held->path, test::Reply{.body = held->bytes, .delay = 60s});
    if (point.in_installer)
        fs::remove(installer_gate);

    auto install = start({}, manifest);
    const fs::path loader_file = data / "game" / world.java().installer_files.front().first;
    bool reached = test::eventually([&] {
        if (point.in_installer)
            return fs::exists(loader_file);
        for (const auto& request : held->server->requests())
            if (request.path == held->path)
                return true;
        return false;
    });
    install->kill_now();
    test::ChildEnd killed = install->wait();
    ASSERT_TRUE(reached) << "the installation never got there: " << killed.output;
    ASSERT_TRUE(killed.killed_by(SIGKILL)) << killed.output;
    if (point.in_installer) {
        // The installer outlives the launcher that started it; it is ended
        // here, before it could finish what it began.
        auto runs = test::read_fake_java_log(java_log);
        ASSERT_FALSE(runs.empty());
        ASSERT_EQ(runs.back().args.front(), "-jar");
        ::kill(static_cast<pid_t>(runs.back().pid), SIGKILL);
        EXPECT_FALSE(fs::exists(loader_marker()));
    }

    expect_nothing_torn(states);
    // What each download still lacks. A file of no published size that the
    // kill caught whole in its part file, before its rename, is fetched
    // again whole: the 416 that answers its range cannot vouch for it.
    std::vector<std::size_t> lacking;
    for (const Download& download : all) {
        std::size_t held = stored(download);
        bool whole_part = held == download.bytes.size() && !download.size_published &&
                          fs::exists(download::part_path(data / download.file));
        lacking.push_back(whole_part ? download.bytes.size() : download.bytes.size() - held);
    }

    // Every host answers ranges now: any file, not only the held one, may
    // have been cut by the kill, or be whole in its part file before its
    // rename, and asks only for what it lacks.
    for (const Download& download : all)
        serve_honestly(download);
    sandbox.write_file(installer_gate, "");
    world.clear_logs();
    test::ChildEnd again = run({}, manifest);
    ASSERT_TRUE(again.exited_with(0)) << again.output;
    EXPECT_NE(again.output.find("installed\n"), std::string::npos) << again.output;

    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].file);
        EXPECT_EQ(sent(all[i]), lacking[i]);
    }
    expect_installed(version);
    EXPECT_EQ(installer_runs(), point.in_installer ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EachStage, KilledInstall, ::testing::ValuesIn(kill_points),
                         [](const auto& info) { return testing::test_name(info.param.name); });

}  // namespace
}  // namespace lkl::install
