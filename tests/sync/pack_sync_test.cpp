#include "sync/pack_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/json_write.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/planted.h"
#include "support/stage_fixture.h"
#include "sync/state.h"

namespace lkl::sync {
namespace {

namespace fs = std::filesystem;
using download::Progress;
using download::Stage;

// A pack's manifest as the tests write it: what the sync borrows from.
struct Listing {
    std::string version;
    std::vector<download::FileEntry> files;

    operator PackFiles() const { return PackFiles{version, files}; }
};

class PackSync : public test::StageTest {
  protected:
    download::FileEntry entry(const std::string& path) const {
        const std::string& bytes = world.pack_files().at(path);
        return download::FileEntry{path, bytes.size(), test::sha256_hex(bytes),
                                   "/v1/files/survival/" + path};
    }

    // The world's pack, as the backend's manifest lists it.
    Listing manifest(std::string version = "5") const {
        Listing manifest{.version = std::move(version), .files = {}};
        for (const auto& [path, bytes] : world.pack_files())
            manifest.files.push_back(entry(path));
        return manifest;
    }

    PackFolder folder() const {
        return PackFolder{.instance_directory = instance,
                          .is_game_root = false,
                          .backend_url = world.backend_url()};
    }

    Result<void> sync(const Listing& manifest, bool repair = false) {
        return sync_pack_files(fetch, folder(), manifest, repair);
    }

    std::string state_bytes() const { return sandbox.read_file(instance / ".zo-zazerede.json"); }

    std::vector<std::string> file_requests() const {
        std::vector<std::string> asked;
        for (const auto& request : world.backend().requests())
            asked.push_back(request.path);
        return asked;
    }

    fs::path instance = root / "instances" / "survival";
};

TEST_F(PackSync, RefusedEntriesStopTheStageBeforeAnyTransfer) {
    struct Row {
        std::string path;
        std::string url;
        // Listed before the pack's other files rather than after them.
        bool first = false;
    };
    std::vector<Row> rows{
        {"saves", "/v1/files/x"},
        {"saves/world/level.dat", "/v1/files/x"},
        {"versions/1.21.1/1.21.1.jar", "/v1/files/x"},
        {"assets/x", "/v1/files/x"},
        {"libraries/a.jar", "/v1/files/x"},
        {".zo-zazerede.json", "/v1/files/x"},
        {"mods/../saves/x", "/v1/files/x"},
        {"mods\\a.jar", "/v1/files/x"},
        {"C:/x", "/v1/files/x"},
        {"/mods/a.jar", "/v1/files/x"},
        {"mods//a.jar", "/v1/files/x"},
        {"", "/v1/files/x"},
        {"mods/a.jar", "/v1/filesx/a"},
        {"mods/a.jar", "https://elsewhere.example/v1/files/a"},
        {"mods/a.jar", "/v1/files/../x"},
        {"mods/a.jar", "/v1/files"},
        // Another entry's part file, after that entry or before it.
        {"mods/alpha.jar.part", "/v1/files/x"},
        {"mods/alpha.jar.part", "/v1/files/x", true},
    };
    State old{.neoforge = "", .manifest_version = "4", .files = {"mods/old.jar"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.url + (row.first ? " first" : ""));
        fs::remove_all(root);
        fs::create_directories(instance);
        ASSERT_TRUE(write_sync_state(instance, old).ok());
        sandbox.write_file(instance / "mods/old.jar", "old");
        world.backend().clear_log();
        reports.clear();
        // The refused entry comes last: nothing before it is fetched either.
        Listing refused = manifest();
        download::FileEntry listed{row.path, 1, std::string(64, '0'), row.url};
        refused.files.insert(row.first ? refused.files.begin() : refused.files.end(), listed);

        auto result = sync(refused);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), new_error(ErrorCode::bad_manifest, "refused path " + row.path));
        EXPECT_TRUE(file_requests().empty());
        EXPECT_EQ(state_bytes(), json::dump_pretty(old));
        EXPECT_TRUE(fs::exists(instance / "mods/old.jar"));
        EXPECT_FALSE(fs::exists(instance / "mods/alpha.jar"));
        EXPECT_EQ(reports.all(), (std::vector<Progress>{{Stage::mods, 0, 0, ""}}));
    }
}

// A manifest that declares more than the disk can take fails the stage before
// a byte is fetched, and the last sync's state and files stay as they were (a
// size no disk holds stands in for a small disk).
TEST_F(PackSync, AManifestThatCannotFitOnTheDiskFetchesNothing) {
    State old{.neoforge = "", .manifest_version = "4", .files = {"mods/old.jar"}};
    fs::create_directories(instance);
    ASSERT_TRUE(write_sync_state(instance, old).ok());
    sandbox.write_file(instance / "mods/old.jar", "old");
    Listing huge = manifest();
    huge.files.front().size = std::uint64_t{1} << 50;
    std::uint64_t rest = 0;
    for (std::size_t i = 1; i < huge.files.size(); ++i)
        rest += huge.files[i].size;

    auto result = sync(huge);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    // The files' declared sizes and the margin of 64 MiB, rounded up.
    std::uint64_t need = (std::uint64_t{1} << 30) + 64 + (rest > 0 ? 1 : 0);
    EXPECT_TRUE(result.error().message.starts_with("not enough free space: need " +
                                                   std::to_string(need) + " MiB, have "))
        << result.error().message;
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(state_bytes(), json::dump_pretty(old));
    EXPECT_EQ(test::names_in(instance / "mods"), std::set<std::string>{"old.jar"});
}

TEST_F(PackSync, FirstSyncKeepsThePlayersOwnFiles) {
    sandbox.write_file(instance / "options.txt", "lang:en_us\n");
    ASSERT_TRUE(sync(manifest()).ok());

    for (const auto& [path, bytes] : world.pack_files()) {
        if (path != "options.txt") {
            EXPECT_EQ(sandbox.read_file(instance / path), bytes) << path;
        }
    }
    EXPECT_EQ(sandbox.read_file(instance / "options.txt"), "lang:en_us\n");
    const std::uint64_t total = world.totals().mods - world.pack_files().at("options.txt").size();
    // No state yet: the version differs from the empty one, so the pass verifies.
    EXPECT_EQ(reports.all(), (std::vector<Progress>{{Stage::mods, 0, 0, ""},
                                                    {Stage::verify, 0, 0, ""},
                                                    {Stage::mods, 0, total, ""},
                                                    {Stage::mods, total, total, ""}}));
    EXPECT_EQ(state_bytes(),
              json::dump_pretty(State{
                  .neoforge = "",
                  .manifest_version = "5",
                  .files = {"config/alpha.toml", "mods/alpha.jar", "mods/beta.jar", "options.txt"},
              }));

    // In step: nothing is fetched and only the stage is reported.
    world.backend().clear_log();
    reports.clear();
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(reports.all(), (std::vector<Progress>{{Stage::mods, 0, 0, ""}}));

    // A missing options.txt is delivered again.
    fs::remove(instance / "options.txt");
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_EQ(sandbox.read_file(instance / "options.txt"), world.pack_files().at("options.txt"));
}

TEST_F(PackSync, RemovesWhatNoManifestListsAnyMore) {
    const fs::path outside = sandbox.root() / "outside";
    fs::create_directories(instance);
    ASSERT_TRUE(
        write_sync_state(instance, State{.neoforge = "21.1.76",
                                         .manifest_version = "4",
                                         .files = {"config/dir", "config/old.toml",
                                                   "mods/alpha.jar", "mods/old.jar", "options.txt",
                                                   "saves/world/level.dat", "servers.dat"}})
            .ok());
    for (const char* path :
         {"mods/old.jar", "mods/stray.jar", "mods/sub/stray.jar", "mods/big.jar.part",
          "config/old.toml", "config/unlisted.toml", "config/dir/inner.txt", "options.txt",
          "servers.dat", "saves/world/level.dat"})
        sandbox.write_file(instance / path, path);
    sandbox.write_file(outside / "shared.jar", "a mod of the player's");
    fs::create_directory_symlink(outside, instance / "mods/linked");
    sandbox.write_file(outside / "file.jar", "linked file");
    fs::create_symlink(outside / "file.jar", instance / "mods/file-link.jar");

    ASSERT_TRUE(sync(manifest()).ok());

    std::set<std::string> gone, kept;
    for (const char* path :
         {"mods/old.jar", "mods/stray.jar", "mods/sub/stray.jar", "config/old.toml"})
        gone.insert(path);
    for (const char* path :
         {"mods/big.jar.part", "config/unlisted.toml", "config/dir/inner.txt", "servers.dat",
          "saves/world/level.dat", "mods/linked/shared.jar", "mods/file-link.jar", "mods/sub"})
        kept.insert(path);
    for (const std::string& path : gone)
        EXPECT_FALSE(fs::exists(fs::symlink_status(instance / path))) << path;
    for (const std::string& path : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(instance / path))) << path;
    EXPECT_EQ(sandbox.read_file(instance / "options.txt"), "options.txt");
    EXPECT_TRUE(fs::exists(outside / "shared.jar"));
    EXPECT_TRUE(fs::exists(outside / "file.jar"));
    // The loader version is carried over as it was read.
    EXPECT_EQ(read_sync_state(instance).neoforge, "21.1.76");
}

TEST_F(PackSync, AModsFolderThatIsALinkIsNotSearched) {
    const fs::path outside = sandbox.root() / "shared-mods";
    sandbox.write_file(outside / "theirs.jar", "not the pack's");
    fs::create_directories(instance);
    fs::create_directory_symlink(outside, instance / "mods");
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_TRUE(fs::exists(outside / "theirs.jar"));
    EXPECT_EQ(sandbox.read_file(outside / "alpha.jar"), world.pack_files().at("mods/alpha.jar"));
}

// What the player or a mod left at a pack file's part name is removed, the
// name alone, never written through or waited on; a folder there fails the
// stage.
TEST_F(PackSync, WhatIsFoundAtAPartNameIsRemovedNeverWrittenThroughOrWaitedFor) {
    const std::string victim_bytes = "the player's own file";
    const fs::path victim = sandbox.root() / "outside" / "victim";
    const fs::path part = instance / "mods/alpha.jar.part";
    for (const test::Planting& planting : test::every_planting()) {
        SCOPED_TRACE(planting.name);
        fs::remove_all(root);
        fs::remove_all(victim.parent_path());
        sandbox.write_file(victim, victim_bytes);
        test::plant(planting.planted, part, victim);

        Result<void> result;
        test::BoundedRun run = test::run_bounded([&] { result = sync(manifest()); }, part);

        EXPECT_TRUE(run.within_limit) << "held up at the part name";
        EXPECT_EQ(test::sha256_hex(sandbox.read_file(victim)), test::sha256_hex(victim_bytes));
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim.parent_path() / "nothing-here")));
        if (planting.planted == test::Planted::folder) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), error_from_io(EISDIR));
            EXPECT_EQ(sandbox.read_file(part / "inside"), "kept");
            EXPECT_FALSE(fs::exists(instance / ".zo-zazerede.json"));
            continue;
        }
        ASSERT_TRUE(result.ok()) << debug_error(result.error());
        EXPECT_TRUE(test::regular_file_bytes(instance / "mods/alpha.jar") ==
                    world.pack_files().at("mods/alpha.jar"))
            << test::regular_file_bytes(instance / "mods/alpha.jar").substr(0, 16);
        EXPECT_EQ(test::regular_file_bytes(part), "<missing>");
    }
}

// Files an earlier manifest delivered, now under a folder the player linked
// elsewhere: what the link leads to is not the pack's, and stays. New files
// still go into the linked folder.
TEST_F(PackSync, StaleFilesReachedThroughALinkedFolderStay) {
    const fs::path outside = sandbox.root() / "outside";
    sandbox.write_file(outside / "config/old.toml", "the player's settings");
    sandbox.write_file(outside / "sub/old.jar", "the player's mod");
    sandbox.write_file(outside / "sub/stray.jar", "another of the player's mods");
    fs::create_directories(instance / "mods");
    fs::create_directory_symlink(outside / "config", instance / "config");
    fs::create_directory_symlink(outside / "sub", instance / "mods/sub");
    ASSERT_TRUE(write_sync_state(instance, State{.neoforge = "",
                                                 .manifest_version = "4",
                                                 .files = {"config/old.toml", "mods/sub/old.jar"}})
                    .ok());

    ASSERT_TRUE(sync(manifest()).ok());

    EXPECT_EQ(sandbox.read_file(outside / "config/old.toml"), "the player's settings");
    EXPECT_EQ(sandbox.read_file(outside / "sub/old.jar"), "the player's mod");
    EXPECT_EQ(sandbox.read_file(outside / "sub/stray.jar"), "another of the player's mods");
    EXPECT_EQ(sandbox.read_file(outside / "config/alpha.toml"),
              world.pack_files().at("config/alpha.toml"));
    EXPECT_EQ(read_sync_state(instance).files,
              (std::vector<std::string>{"config/alpha.toml", "mods/alpha.jar", "mods/beta.jar",
                                        "options.txt"}));
}

// The player, or a mod, swaps a folder of mods for a link to another folder
// and back while syncs run: what the walk listed in the folder is removed
// from that folder if at all, never from the one the link leads to.
TEST_F(PackSync, AFolderSwappedForALinkWhileSyncsRunLosesNothingOutside) {
    constexpr int kSyncs = 60;
    constexpr int kFiles = 200;
    const fs::path outside = sandbox.root() / "outside";
    const fs::path sub = instance / "mods/sub";
    const fs::path aside = instance / "sub-aside";
    // Writes the files missing from the folder; how many it wrote.
    auto fill = [&](const fs::path& folder) {
        std::size_t written = 0;
        for (int i = 0; i < kFiles; ++i) {
            fs::path file = folder / ("stray-" + std::to_string(i) + ".jar");
            if (!fs::exists(fs::symlink_status(file))) {
                std::ofstream(file) << "a stray mod";
                ++written;
            }
        }
        return written;
    };
    fs::create_directories(outside);
    fs::create_directories(sub);
    fill(outside);
    ASSERT_TRUE(sync(manifest()).ok());
    fill(sub);

    std::atomic<bool> stop{false};
    std::size_t removed_outside = 0;
    std::size_t removed_inside = 0;
    std::thread swapper([&] {
        while (!stop.load()) {
            removed_inside += fill(sub);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fs::rename(sub, aside);
            fs::create_directory_symlink(outside, sub);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fs::remove(sub);
            fs::rename(aside, sub);
            removed_outside += fill(outside);
        }
    });
    for (int i = 0; i < kSyncs; ++i)
        EXPECT_TRUE(sync(manifest()).ok()) << i;
    stop.store(true);
    swapper.join();
    removed_outside += fill(outside);

    EXPECT_EQ(removed_outside, 0u);
    // The walk did list the folder's files, and they went from the folder.
    EXPECT_GT(removed_inside, 0u);
}

TEST_F(PackSync, ANewVersionChecksEveryFile) {
    ASSERT_TRUE(sync(manifest()).ok());
    std::string damaged(world.pack_files().at("mods/alpha.jar").size(), 'd');
    sandbox.write_file(instance / "mods/alpha.jar", damaged);

    // The same version only looks at sizes, and leaves the state file as it
    // was: not even written again.
    auto state_inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat((instance / ".zo-zazerede.json").c_str(), &info), 0);
        return info.st_ino;
    };
    auto before = state_inode();
    world.backend().clear_log();
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(sandbox.read_file(instance / "mods/alpha.jar"), damaged);
    EXPECT_EQ(state_inode(), before);

    reports.clear();
    ASSERT_TRUE(sync(manifest("6")).ok());
    EXPECT_EQ(file_requests(), std::vector<std::string>{"/v1/files/survival/mods/alpha.jar"});
    EXPECT_EQ(sandbox.read_file(instance / "mods/alpha.jar"),
              world.pack_files().at("mods/alpha.jar"));
    EXPECT_EQ(reports.all()[1], (Progress{Stage::verify, 0, 0, ""}));
    EXPECT_EQ(read_sync_state(instance).manifest_version, "6");
    EXPECT_NE(state_inode(), before);

    // A repair verifies too, whatever the version says.
    sandbox.write_file(instance / "mods/alpha.jar", damaged);
    world.backend().clear_log();
    ASSERT_TRUE(sync(manifest("6"), true).ok());
    EXPECT_EQ(file_requests(), std::vector<std::string>{"/v1/files/survival/mods/alpha.jar"});
}

// A sync that changes nothing leaves the state file alone only when it
// already holds the very text the sync would write, and still does at the end.
TEST_F(PackSync, TheStateIsLeftAloneOnlyWhenItHoldsWhatTheSyncWrites) {
    ASSERT_TRUE(sync(manifest()).ok());
    const State synced = read_sync_state(instance);
    const std::string pretty = json::dump_pretty(synced);
    ASSERT_EQ(state_bytes(), pretty);

    // The same record written another way is written as the sync writes it.
    sandbox.write_file(instance / ".zo-zazerede.json", json::dump_compact(synced));
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_EQ(state_bytes(), pretty);

    // A state file changed while the pass ran is written again at its end,
    // with the loader version it held when the sync read it.
    fs::remove(instance / "mods/alpha.jar");
    fetch.options.before_download = [&](std::span<download::DownloadItem>) -> Result<void> {
        State other = synced;
        other.neoforge = "21.1.99";
        sandbox.write_file(instance / ".zo-zazerede.json", json::dump_pretty(other));
        return {};
    };
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_EQ(state_bytes(), pretty);
    EXPECT_EQ(sandbox.read_file(instance / "mods/alpha.jar"),
              world.pack_files().at("mods/alpha.jar"));
}

TEST_F(PackSync, AFailedDownloadLeavesTheOldStateAndRemovesNothing) {
    State old{.neoforge = "", .manifest_version = "4", .files = {"mods/old.jar"}};
    fs::create_directories(instance);
    ASSERT_TRUE(write_sync_state(instance, old).ok());
    sandbox.write_file(instance / "mods/old.jar", "old");
    world.backend().script("GET", "/v1/files/survival/mods/beta.jar", test::Reply{.status = 404});

    auto result = sync(manifest());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              new_error(ErrorCode::download, "HTTP 404 Not Found: " + world.backend_url() +
                                                 "/v1/files/survival/mods/beta.jar"));
    EXPECT_EQ(state_bytes(), json::dump_pretty(old));
    EXPECT_TRUE(fs::exists(instance / "mods/old.jar"));
}

// A sync killed while it wrote the state left the temporary file; the next
// sync of that pack takes it away, and nothing else.
TEST_F(PackSync, RemovesWhatAKilledWriteOfTheStateLeft) {
    sandbox.write_file(instance / ".zo-zazerede.json.tmp.x7Yq2B", "{}");
    const std::vector<std::string> kept = {".zo-zazerede.json.tmp", "options.txt.tmp.x7Yq2B",
                                           "config/.zo-zazerede.json.tmp.x7Yq2B"};
    for (const std::string& name : kept)
        sandbox.write_file(instance / name, "the player's");
    ASSERT_TRUE(sync(manifest()).ok());
    EXPECT_FALSE(fs::exists(instance / ".zo-zazerede.json.tmp.x7Yq2B"));
    for (const std::string& name : kept)
        EXPECT_EQ(sandbox.read_file(instance / name), "the player's") << name;
    EXPECT_EQ(state_bytes(), json::dump_pretty(read_sync_state(instance)));
}

TEST_F(PackSync, TheStateListsEachPathOnceInByteOrder) {
    world.backend().set_file("/v1/files/survival/Zeta.txt", "upper case first");
    Listing listed = manifest();
    listed.files.push_back(entry("mods/alpha.jar"));
    listed.files.push_back(download::FileEntry{"Zeta.txt", 16, test::sha256_hex("upper case first"),
                                               "/v1/files/survival/Zeta.txt"});
    ASSERT_TRUE(sync(listed).ok());
    std::size_t alpha_requests = 0;
    for (const std::string& path : file_requests())
        alpha_requests += path == "/v1/files/survival/mods/alpha.jar" ? 1 : 0;
    EXPECT_EQ(alpha_requests, 1u);
    EXPECT_EQ(read_sync_state(instance).files,
              (std::vector<std::string>{"Zeta.txt", "config/alpha.toml", "mods/alpha.jar",
                                        "mods/beta.jar", "options.txt"}));
}

TEST_F(PackSync, ThePackInTheGameRootNeverReachesTheOtherPacks) {
    PackFolder in_root{
        .instance_directory = root, .is_game_root = true, .backend_url = world.backend_url()};
    sandbox.write_file(root / "instances/other/mods/theirs.jar", "another pack's");
    ASSERT_TRUE(write_sync_state(root, State{.neoforge = "",
                                             .manifest_version = "4",
                                             .files = {"instances/other/mods/theirs.jar"}})
                    .ok());

    Listing reaching = manifest();
    reaching.files.push_back(
        download::FileEntry{"instances/other/mods/x.jar", 1, std::string(64, '0'), "/v1/files/x"});
    auto refused = sync_pack_files(fetch, in_root, reaching, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              new_error(ErrorCode::bad_manifest, "refused path instances/other/mods/x.jar"));

    ASSERT_TRUE(sync_pack_files(fetch, in_root, manifest(), false).ok());
    EXPECT_EQ(sandbox.read_file(root / "mods/alpha.jar"), world.pack_files().at("mods/alpha.jar"));
    EXPECT_TRUE(fs::exists(root / "instances/other/mods/theirs.jar"));
    EXPECT_EQ(read_sync_state(root).manifest_version, "5");

    // A pack of its own may have a folder of that name.
    world.backend().set_file("/v1/files/survival/instances/x", "x");
    Listing own = manifest();
    own.files.push_back(download::FileEntry{"instances/x", 1, test::sha256_hex("x"),
                                            "/v1/files/survival/instances/x"});
    ASSERT_TRUE(sync(own).ok());
    EXPECT_EQ(sandbox.read_file(instance / "instances/x"), "x");
}

}  // namespace
}  // namespace lkl::sync
