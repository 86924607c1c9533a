/*
 * Runs the apply_update command against a fake backend, a sandboxed program folder and a fake
 * shell, then checks the answer, the requests sent, the files on disk and the restarts recorded. A
 * test builds an UpdateWorld, shapes the offer or scripts single replies, and only then makes the
 * call, since the update reads the offer as soon as it starts. Where something has to happen in
 * the middle of an update, a scripted reply does it or blocks on a promise that the test releases.
 * The old program is tiny_v1 and the offered one tiny_v2, so both the bytes and the printed "v1"
 * or "v2" tell which one is in place. Checks that a failure leaves the folder as it was take a
 * snapshot before the call or compare with the known old contents.
 */
#include "update/apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/core_commands.h"
#include "app/startup.h"
#include "core/client_secret.h"
#include "core/json_write.h"
#include "core/tasks.h"
#include "fixture.h"
#include "support/command_call.h"
#include "support/eventually.h"
#include "support/planted.h"
#include "update/leftovers.h"

namespace lkl::update::testing {
namespace {

using namespace std::chrono_literals;

// The last segment is also the key given to set_update. A reply scripted for this path stands in
// for the stored offer, and the request counts below look it up by the same text.
constexpr const char* update_path = "/v1/launcher/update/linux-x86_64";
// Differs from the "old companion" text that tests put in the folder first, so the contents alone
// show whether the file was swapped.
const std::string companion_bytes = "data the new launcher reads\n";

// The new launcher and a file it brings along.
std::vector<OfferedFile> new_launcher() {
    // No url is given here; the tests expect these files to be asked for under /v1/files/launcher/
    // followed by the name.
    return {{"zo-zazerede", test::read_all(tiny_v2)}, {"companion.dat", companion_bytes}};
}

// Gives the permission bits without the file type: a regular file's st_mode of 0100755 becomes
// 0755, while setuid, setgid and sticky bits would stay visible. A failed stat is recorded as a
// test failure but does not stop the test; the struct is zeroed first so that no uninitialised
// mode is read.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Finds downloads by the last extension, in the top folder only. "x.new.part" counts because of
// its ".part", while "companion.dat.newer" does not count at all. The order is whatever the
// directory gives, so the result is fit for comparing with an empty list, as the callers do, but
// not with a fixed list of several names.
std::vector<fs::path> new_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".new" || item.path().extension() == ".part")
            found.push_back(item.path());
    // Empty when no download or part file is left, which is what a finished update must show.
    return found;
}

// Builds the expected rejection with the program's own error constructor and compact writer, so a
// test compares the whole JSON text, code and message together.
std::string rejection(ErrorCode code, const std::string& message) {
    return json::dump_compact(new_error(code, message));
}

// Table of updates that must be refused with nothing changed on disk. A row either lists files for
// an otherwise valid offer, replaces the backend's reply, or puts the launcher in a state where it
// may not update. After the call the folder must equal its snapshot and no file may have been
// requested, so the whole list has to be checked before the first download starts.
TEST(ApplyUpdate, RefusesBeforeWritingOrDownloadingAnything) {
    using Files = std::vector<nlohmann::ordered_json>;
    // Makes a complete entry in which only the path or the url is unusual, so a refusal can come
    // from nothing else. The content is a placeholder: these rows never get as far as fetching it.
    auto file = [](const std::string& path, std::string url = {}) {
        return UpdateWorld::entry({path, "bytes", std::move(url)});
    };
    const auto program = file("zo-zazerede");
    // Shared by the rows with no program and with two: the count has to be exactly one, so both
    // sides of it are tried.
    const std::string no_program =
        rejection(ErrorCode::update_failed, "the update does not contain exactly one program");
    // Expected for replies that arrive with status 200 but whose JSON is not a usable offer: a key
    // given twice, no version, or a file entry without its sha256.
    const std::string undecodable = rejection(ErrorCode::network, "error decoding response body");
    auto refused = [](const std::string& path) {
        return rejection(ErrorCode::update_failed, "refused file " + path);
    };
    // Default member initialisers let a row name only the fields that matter to it. A row that
    // sets neither files nor reply leaves the backend without an offer.
    const struct {
        const char* name;
        // Unset and empty are different cases: unset means nothing is offered and gives "no
        // update", while an empty list is an offer that lacks its program.
        std::optional<Files> files{};        // listed as the update of version 0.3.0
        std::optional<test::Reply> reply{};  // what the update request gets instead
        std::string expected{};              // the rejection's JSON
        // The row holds a claim as "playing" during the call, as if a game were running.
        bool busy = false;
        bool updated = false;  // LKL_UPDATED is present
        // False for the rows whose refusal depends on the launcher's own state, which must be
        // noticed before any request goes out.
        bool asks_backend = true;
    } cases[] = {
        {.name = "busy",
         .files = Files{program},
         .expected = rejection(ErrorCode::already_running, ""),
         .busy = true,
         .asks_backend = false},
        {.name = "restarted by an update",
         .files = Files{program},
         .expected = rejection(ErrorCode::update_failed, "this copy cannot replace itself"),
         .updated = true,
         .asks_backend = false},
        {.name = "no update", .expected = rejection(ErrorCode::update_failed, "no update")},
        {.name = "a backend error",
         .reply = test::json_reply(503, test::api_error_body("maintenance", "try later")),
         .expected = R"({"backend":true,"code":"maintenance","message":"try later"})"},
        {.name = "no program", .files = Files{file("companion.dat")}, .expected = no_program},
        {.name = "no file at all", .files = Files{}, .expected = no_program},
        {.name = "two programs", .files = Files{program, program}, .expected = no_program},
        {.name = "a sub-folder",
         .files = Files{program, file("sub/x")},
         .expected = refused("sub/x")},
        {.name = "a hidden name",
         .files = Files{program, file(".config")},
         .expected = refused(".config")},
        {.name = "a drive", .files = Files{program, file("C:x")}, .expected = refused("C:x")},
        {.name = "a backslash", .files = Files{program, file("a\\b")}, .expected = refused("a\\b")},
        {.name = "an empty name", .files = Files{program, file("")}, .expected = refused("")},
        {.name = "a NUL",
         .files = Files{program, file(std::string("a\0b", 3))},
         .expected = refused(std::string("a\0b", 3))},
        {.name = "a url leaving the folder",
         .files = Files{program, file("x", "/v1/files/launcher/../secret")},
         .expected = refused("x")},
        {.name = "a url in another letter case",
         .files = Files{program, file("x", "/V1/files/launcher/x")},
         .expected = refused("x")},
        {.name = "a url outside the launcher's files",
         .files = Files{program, file("x", "/v1/files/main/x")},
         .expected = refused("x")},
        {.name = "one target twice",
         .files = Files{file("lib.so"), program, file("lib.so")},
         .expected = refused("lib.so")},
        // The launcher's own names for another file's download, part file
        // and old copy.
        {.name = "the program's download before the program",
         .files = Files{file("zo-zazerede.new"), program},
         .expected = refused("zo-zazerede.new")},
        {.name = "the program's old copy",
         .files = Files{program, file("zo-zazerede.old")},
         .expected = refused("zo-zazerede.old")},
        {.name = "another file's download",
         .files = Files{file("lib.so"), program, file("lib.so.new")},
         .expected = refused("lib.so.new")},
        {.name = "another file's download listed first",
         .files = Files{program, file("lib.so.new"), file("lib.so")},
         .expected = refused("lib.so.new")},
        {.name = "another file's part file",
         .files = Files{program, file("lib.so"), file("lib.so.part")},
         .expected = refused("lib.so.part")},
        {.name = "a download's part file",
         .files = Files{program, file("data.new.part")},
         .expected = refused("data.new.part")},
        {.name = "a duplicate key",
         .reply = test::json_reply(200, R"({"version":"0.3.0","version":"0.3.1","files":[]})"),
         .expected = undecodable},
        {.name = "no version",
         .reply = test::json_reply(200, R"({"files":[]})"),
         .expected = undecodable},
        {.name = "an incomplete file entry",
         .reply = test::json_reply(
             200,
             R"({"version":"0.3.0","files":[{"path":"zo-zazerede","size":5,"url":"/v1/files/launcher/zo-zazerede"}]})"),
         .expected = undecodable},
    };
    // A fresh world for each row keeps scripted replies, environment changes and request logs from
    // reaching the next one.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UpdateWorld world;
        world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
        // Taken after the old companion is written and before the call, so the comparison below
        // also catches a changed or removed file, not just an added one.
        auto before = folder_contents(world.folder());
        if (row.files) {
            nlohmann::ordered_json update{{"version", "0.3.0"}, {"files", *row.files}};
            world.backend.set_update("linux-x86_64", update.dump());
        }
        if (row.reply)
            world.backend.script("GET", update_path, *row.reply);
        // Declared outside the if so that a claim taken there lives through the call. Inside the
        // if's own scope it would end before apply_update runs and the row would no longer be
        // busy.
        std::optional<Result<app::BusyClaim>> playing;
        if (row.busy)
            playing.emplace(app::BusyClaim::take(world.state->busy, app::Busy::playing));
        if (row.updated)
            world.sandbox.env().set("LKL_UPDATED", "");

        auto answer = world.call("apply_update");
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.json, row.expected);
        EXPECT_EQ(folder_contents(world.folder()), before);
        EXPECT_FALSE(fs::exists(world.program().string() + ".probe"));
        // Even with a good program listed before the refused file, as in most of these rows, no
        // download may have begun.
        EXPECT_EQ(world.file_requests(), std::vector<std::string>());
        // An offer that is refused, or a backend that answers with an error, is still asked
        // exactly once: there is no second attempt.
        EXPECT_EQ(world.backend.count("GET", update_path), row.asks_backend ? 1u : 0u);
        EXPECT_TRUE(world.shell.restarts().empty());
    }
}

// The full successful path: five files offered, progress reported, old copies kept, the restart
// requested, and then the cleanup that follows at the next start.
TEST_F(UpdateTest, SwapsInTheNewFilesAndRestartsIntoThem) {
    world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
    auto files = new_launcher();
    // Only a leading "." is refused in a name, not two in the middle (a url
    // may hold no ".." at all); a name ending as a scratch name does only
    // when it is another file's.
    files.push_back({"a..b", "dots", "/v1/files/launcher/0.3.0/dots"});
    // Nothing called "notes" is offered, so "notes.old" is an ordinary name here. With the program
    // in the offer, "zo-zazerede.old" is refused in the table above.
    files.push_back({"notes.old", "notes"});
    files.push_back({"companion.dat.newer", "newer"});
    world.offer("0.3.0", files);
    // Progress is counted in bytes over the whole offer. None of the five files is current in this
    // folder, so the total is the sum of all their sizes.
    std::uint64_t total = 0;
    for (const auto& offered : files)
        total += offered.bytes.size();

    auto answer = world.call("apply_update");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json, "null");

    auto events = world.progress_events();
    // Stops the test before the fixed indexes below could run past the end, and makes sure that
    // the last event is a different one from the first "update" event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0],
              nlohmann::json::parse(R"({"stage":"verify","done":0,"total":0,"detail":""})"));
    EXPECT_EQ(events[1],
              (nlohmann::json{{"stage", "update"}, {"done", 0}, {"total", total}, {"detail", ""}}));
    EXPECT_EQ(
        events.back(),
        (nlohmann::json{{"stage", "update"}, {"done", total}, {"total", total}, {"detail", ""}}));
    // Starts at 2 because event 1 is the zero that the count rises from. Equal neighbours are
    // allowed; a count that goes back is not.
    for (std::size_t i = 2; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["stage"], "update");
        EXPECT_GE(events[i]["done"], events[i - 1]["done"]);
    }

    EXPECT_EQ(test::read_all(world.program()), test::read_all(tiny_v2));
    // The replaced program and companion stay beside the new ones as .old copies, which is what a
    // failed restart is undone from.
    EXPECT_EQ(test::read_all(world.program().string() + ".old"), test::read_all(tiny_v1));
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat"), companion_bytes);
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat.old"), "old companion");
    EXPECT_EQ(test::read_all(world.folder() / "a..b"), "dots");
    EXPECT_EQ(test::read_all(world.folder() / "notes.old"), "notes");
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat.newer"), "newer");
    EXPECT_EQ(new_files(world.folder()), std::vector<fs::path>());
    EXPECT_FALSE(fs::exists(world.program().string() + ".probe"));

    using Restart = test::FakeShell::Restart;
    // The fake shell records the request and returns, so the test can go on looking at the folder.
    // The path is compared in canonical form, with symbolic links resolved.
    EXPECT_EQ(world.shell.restarts(),
              (std::vector<Restart>{{fs::canonical(world.program()), {{"LKL_UPDATED", "0.3.0"}}}}));
    // The variable goes to the new program only.
    EXPECT_EQ(std::getenv("LKL_UPDATED"), nullptr);

    EXPECT_EQ(run_program(world.program()), "v2\n");
    // Called by hand here in place of the next start. It removes the program's old copy but leaves
    // companion.dat.old, and it leaves notes.old too, which is an offered file that merely ends
    // like an old copy.
    cleanup_update_leftovers(world.program(), world.sandbox.data_dir());
    EXPECT_FALSE(fs::exists(world.program().string() + ".old"));
    EXPECT_TRUE(fs::exists(world.folder() / "companion.dat.old"));
    EXPECT_EQ(test::read_all(world.folder() / "notes.old"), "notes");
}

// An update stopped in its downloads (a full disk, a kill, a player who quit)
// leaves its .new and .new.part files; the next start takes them away, and
// nothing else.
TEST_F(UpdateTest, WhatAStoppedUpdateLeftGoesAtTheNextStart) {
    world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
    // No offered file is called "notes", so this name is not one of the update's downloads and the
    // cleanup must not take it for one by its ending.
    world.sandbox.write_file(world.folder() / "notes.new", "a neighbour's");
    world.offer("0.3.0", new_launcher());
    // The companion's reply breaks off early, so its download cannot finish and its part file is
    // certain to be there afterwards.
    world.backend.script("GET", "/v1/files/launcher/companion.dat",
                         test::Reply{.body = companion_bytes, .drop_after = 5});
    auto answer = world.call("apply_update");
    ASSERT_FALSE(answer.resolved);

    // The names that the two downloads can leave. Which of them exist depends on how far the
    // program's download got when the companion's failed.
    const std::vector<fs::path> downloads = {
        world.program().string() + ".new", world.program().string() + ".new.part",
        world.folder() / "companion.dat.new", world.folder() / "companion.dat.new.part"};
    // Looks at the disk again each time it is called, so the same list serves before and after the
    // cleanup.
    auto left = [&] {
        std::vector<fs::path> found;
        for (const fs::path& path : downloads)
            if (fs::exists(path))
                found.push_back(path);
        return found;
    };
    // Together with the next check this proves there was something to clean. Only the companion's
    // part file is named, because the state of the program's download at that moment is not fixed.
    EXPECT_NE(left(), std::vector<fs::path>());
    EXPECT_TRUE(fs::exists(world.folder() / "companion.dat.new.part"));

    cleanup_update_leftovers(world.program(), world.sandbox.data_dir());
    EXPECT_EQ(left(), std::vector<fs::path>());
    EXPECT_EQ(test::read_all(world.folder() / "notes.new"), "a neighbour's");
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat"), "old companion");
    // The cleanup removed the unfinished new program, not the one in use, which still starts.
    EXPECT_EQ(run_program(world.program()), "v1\n");
    EXPECT_FALSE(fs::exists(world.sandbox.data_dir() / "update-files.json"));
}

// An offer that declares more than the program's disk can take fails before
// a byte of it is fetched: nothing lands beside the program, which stays the
// one that runs (a size no disk holds stands in for a small disk).
TEST_F(UpdateTest, AnOfferThatCannotFitOnTheDiskFetchesNothing) {
    world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
    auto before = folder_contents(world.folder());
    const auto files = new_launcher();
    // Registers the files and a truthful offer first; the listing alone is then replaced below by
    // one with a false size.
    world.offer("0.3.0", files);
    nlohmann::ordered_json update{{"version", "0.3.0"}, {"files", nlohmann::ordered_json::array()}};
    for (const auto& file : files) {
        auto listed = UpdateWorld::entry(file);
        // Only the declared size changes, to 2^50 bytes. The url and digest stay right, so the
        // refusal can come from the size alone.
        if (file.path == "zo-zazerede")
            listed["size"] = std::uint64_t{1} << 50;
        update["files"].push_back(std::move(listed));
    }
    world.backend.set_update("linux-x86_64", update.dump());

    auto answer = world.call("apply_update");
    ASSERT_FALSE(answer.resolved);
    auto error = nlohmann::json::parse(answer.json);
    // Worked through: 2^50 bytes are 2^30 MiB, the margin adds 64, and the companion's 28 bytes
    // round up to one more, which gives 2^30 + 65 = 1073741889 MiB. The text is compared only as
    // far as "have " because the free space after it depends on the machine.
    EXPECT_EQ(error["code"], "io");
    // The program's declared size, the companion's and the margin of 64 MiB.
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(
        "not enough free space: need " + std::to_string((std::uint64_t{1} << 30) + 65) +
        " MiB, have "))
        << answer.json;
    EXPECT_EQ(world.file_requests(), std::vector<std::string>());
    EXPECT_EQ(folder_contents(world.folder()), before);
    EXPECT_TRUE(world.shell.restarts().empty());
    EXPECT_EQ(run_program(world.program()), "v1\n");
}

// The restart replaces the process, as the program's end does, and waits as
// the end does for the saves sent before it, held in their write: one sent
// just before the update, and one sent while the update was downloading.
TEST(ApplyUpdate, TheRestartWaitsForTheSavesSentBeforeIt) {
    // Both orders matter: in the first the save is already sent when the update starts, in the
    // second it arrives while the update is halfway through.
    for (bool during_download : {false, true}) {
        SCOPED_TRACE(during_download ? "saved during the download" : "saved before the update");
        UpdateWorld world;
        // save_settings goes through the same dispatcher as the update, so the core commands have
        // to be registered before the first send.
        app::register_core_commands(world.dispatcher);
        world.offer("0.3.0", new_launcher());
        // The program's download waits while the test wants it to.
        std::promise<void> asked;
        // Holds back the program's download until the test sets it. The handler gets its own copy
        // of the shared future, since a plain std::future cannot be copied.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        world.backend.script("GET", "/v1/files/launcher/zo-zazerede",
                             [&, released](const test::RecordedRequest&) {
                                 // Tells the test that the download has been asked for. A promise
                                 // can be set only once, so this handler counts on a single
                                 // request for the program.
                                 asked.set_value();
                                 released.wait();
                                 return test::Reply{.body = test::read_all(tiny_v2)};
                             });
        // Must come before the save is sent; otherwise its write could be over before there is
        // anything for the restart to wait for.
        world.settings_writes.hold();
        app::Settings settings = world.state->settings_snapshot();
        // A changed value that the last check looks for, to show that the save was really applied
        // and not just answered.
        settings.memoryMb = 8192;
        const std::string save = R"({"settings":)" + json::dump_compact(settings) + "}";

        test::SentCalls calls(world.dispatcher);
        if (!during_download)
            calls.send("save", "save_settings", save);
        calls.send("apply_update", "apply_update", "{}");
        if (during_download) {
            // Returns only when the backend has the request for the program, so the save that
            // follows is sent during the download and not before it.
            asked.get_future().wait();
            calls.send("save", "save_settings", save);
        }
        // Needed in both runs: the scripted download waits for it even when the save was sent
        // first.
        release.set_value();
        // Shows that the save has reached its write and is being held there, which makes the
        // following wait a real test of the restart.
        EXPECT_TRUE(world.settings_writes.begun(1));
        // Expects that nothing happens, so a passing run spends the full 200 ms here; that is why
        // the limit is short.
        EXPECT_FALSE(test::eventually([&] { return !world.shell.restarts().empty(); }, 200ms))
            << "restarted while a save was held";
        world.settings_writes.let_go();
        // The answers, restarts and settings are read only after the background tasks have
        // finished.
        TaskRunner::global().wait_idle();

        // The save is answered first in both runs, even in the one where the update was sent
        // before it.
        EXPECT_EQ(calls.answered(), (std::vector<std::string>{"save", "apply_update"}));
        EXPECT_EQ(calls.answer("apply_update").json, "null");
        EXPECT_EQ(world.shell.restarts().size(), 1u);
        EXPECT_EQ(world.state->settings_snapshot().memoryMb, 8192u);
    }
}

// A save of another backend address while the update is being asked for is
// for the next command: the files come from the backend that offered them,
// and the other backend hears nothing.
TEST(ApplyUpdate, FetchesTheFilesFromTheBackendThatOfferedThem) {
    // The backend address changes at the one moment that matters: after the update has been asked
    // for and before its first file is fetched.
    UpdateWorld world;
    app::register_core_commands(world.dispatcher);
    test::FakeBackend other;
    const auto files = new_launcher();
    world.offer("0.3.0", files);
    // The scripted reply below takes the place of the stored offer, so the same listing is built
    // again by hand. The offer call above is still needed for the files' bytes.
    nlohmann::ordered_json offer{{"version", "0.3.0"}, {"files", nlohmann::ordered_json::array()}};
    for (const auto& file : files)
        offer["files"].push_back(UpdateWorld::entry(file));
    app::Settings moved = world.state->settings_snapshot();
    moved.backendUrl = other.base_url();
    const std::string save = R"({"settings":)" + json::dump_compact(moved) + "}";
    // Runs while the update is waiting for this very reply. The save is made and answered before
    // the offer goes back, so the new address is in place when the downloads start.
    world.backend.script("GET", update_path, [&](const test::RecordedRequest&) {
        auto saved = test::call_command(world.dispatcher, "save_settings", save);
        EXPECT_TRUE(saved.resolved) << saved.json;
        return test::json_reply(200, offer.dump());
    });

    auto answer = world.call("apply_update");
    ASSERT_TRUE(answer.resolved) << answer.json;
    // Shows that the other address really was saved; without that, the silence of the other
    // backend would prove nothing.
    EXPECT_EQ(world.state->settings_snapshot().backendUrl, other.base_url());
    auto fetched = world.file_requests();
    // The downloads may arrive in either order, so the list is sorted before it is compared.
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/v1/files/launcher/companion.dat",
                                                 "/v1/files/launcher/zo-zazerede"}));
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(test::read_all(world.program()), test::read_all(tiny_v2));
    EXPECT_EQ(world.shell.restarts().size(), 1u);
}

// In each row the new mode is the old one with the bits of 0755 added: 0700 becomes 0755, and 0775
// keeps its group write bit. A new program without them could not be started by someone who could
// run the old one.
TEST(ApplyUpdate, TheNewProgramRunsForWhoeverCouldRunTheOldOne) {
    const struct {
        unsigned old_mode;
        unsigned new_mode;
    } cases[] = {{0755, 0755}, {0700, 0755}, {0775, 0775}};
    for (const auto& row : cases) {
        UpdateWorld world;
        // Sets exactly these bits whatever the file had before, so the row starts from a known
        // mode.
        fs::permissions(world.program(), fs::perms(row.old_mode), fs::perm_options::replace);
        world.offer("0.3.0", new_launcher());
        auto answer = world.call("apply_update");
        ASSERT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(mode_of(world.program()), row.new_mode) << std::oct << row.old_mode;
        // The old copy keeps the mode it had, so putting it back would restore the permissions as
        // well.
        EXPECT_EQ(mode_of(world.program().string() + ".old"), row.old_mode);
    }
}

// With the files already matching the offer there is nothing to fetch or swap, yet the launcher
// still restarts and passes on the offered version.
TEST_F(UpdateTest, WithEverythingCurrentOnlyVerifiesAndStillRestarts) {
    fs::copy_file(tiny_v2, world.program(), fs::copy_options::overwrite_existing);
    world.sandbox.write_file(world.folder() / "companion.dat", companion_bytes);
    // An older version is installed all the same: what the backend offers is
    // what this launcher becomes.
    world.offer("0.1.0", new_launcher());

    auto answer = world.call("apply_update");
    ASSERT_TRUE(answer.resolved) << answer.json;
    // The whole list is one "verify" event: the "update" stage is not announced when no file needs
    // it.
    EXPECT_EQ(world.progress_events(),
              std::vector<nlohmann::json>{
                  nlohmann::json::parse(R"({"stage":"verify","done":0,"total":0,"detail":""})")});
    EXPECT_EQ(world.file_requests(), std::vector<std::string>());
    // Nothing was replaced, so no old copies may appear.
    EXPECT_FALSE(fs::exists(world.program().string() + ".old"));
    EXPECT_FALSE(fs::exists(world.folder() / "companion.dat.old"));
    // Fatal on purpose, because the next check reads the first restart.
    ASSERT_EQ(world.shell.restarts().size(), 1u);
    EXPECT_EQ(world.shell.restarts()[0].variables,
              (std::vector<std::pair<std::string, std::string>>{{"LKL_UPDATED", "0.1.0"}}));
}

// The program took the client secret out of its environment at start; the
// launcher it restarts into must still be able to sign in with Google.
TEST_F(UpdateTest, TheRestartedLauncherGetsTheClientSecretBack) {
    // The variable has to be set before it is taken: the call below moves it from the environment
    // into the process, which is the state of a running launcher.
    world.sandbox.env().set("LKL_GOOGLE_CLIENT_SECRET", "s3cret");
    take_client_secret_from_environment();
    world.offer("0.3.0", new_launcher());
    auto answer = world.call("apply_update");
    // The value is held by the process, not by this world, so taking it again from an environment
    // without the variable clears it for later tests. This comes before the assertions because a
    // failed ASSERT leaves the test at once and would skip it.
    world.sandbox.env().unset("LKL_GOOGLE_CLIENT_SECRET");
    take_client_secret_from_environment();

    ASSERT_TRUE(answer.resolved) << answer.json;
    ASSERT_EQ(world.shell.restarts().size(), 1u);
    EXPECT_EQ(world.shell.restarts()[0].variables,
              (std::vector<std::pair<std::string, std::string>>{
                  {"LKL_UPDATED", "0.3.0"}, {"LKL_GOOGLE_CLIENT_SECRET", "s3cret"}}));
}

// Two passes over one offer: in the first the companion fails after the program has been fetched,
// and the second may ask only for the companion.
TEST_F(UpdateTest, AFailedDownloadKeepsWhatFinishedForTheNextTry) {
    world.offer("0.3.0", new_launcher());
    const std::string companion_url = "/v1/files/launcher/companion.dat";
    // The companion fails only once the program's download has finished, so
    // the pass's first failure cannot cut that one short.
    fs::path program_new = world.program().string() + ".new";
    // Waits for the program's .new file, the name a download has once it is complete; until then
    // its bytes are under .new.part. If the 60 seconds ran out, the 404 would be sent all the same
    // and the check of that file's contents below would fail.
    world.backend.script("GET", companion_url, [program_new](const test::RecordedRequest&) {
        test::eventually([&] { return fs::exists(program_new); }, 60s);
        return test::json_reply(404, test::api_error_body("not_found", "no such file"));
    });

    auto failed = world.call("apply_update");
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.json,
              rejection(ErrorCode::download,
                        "HTTP 404 Not Found: " + world.backend.base_url() + companion_url));
    // The finished download stays under its .new name and is not swapped in, since an update
    // replaces files only when it has them all.
    EXPECT_EQ(test::read_all(program_new), test::read_all(tiny_v2));
    EXPECT_EQ(test::read_all(world.program()), test::read_all(tiny_v1));
    EXPECT_TRUE(world.shell.restarts().empty());

    // Replaces the failing reply for the second pass. The log is cleared next so that the first
    // pass's requests are not counted with it.
    world.backend.script("GET", companion_url, test::Reply{.body = companion_bytes});
    world.backend.clear_log();
    auto retried = world.call("apply_update");
    ASSERT_TRUE(retried.resolved) << retried.json;
    // The program is not fetched again: its kept .new file already matches the offer.
    EXPECT_EQ(world.file_requests(), std::vector<std::string>{companion_url});
    EXPECT_EQ(run_program(world.program()), "v2\n");
}

// A SHA-256 in hexadecimal has 64 digits, so "abc" can match no content. Such an entry is not
// refused with the offer; its download fails with a checksum error instead.
TEST_F(UpdateTest, ADigestThatCannotMatchFailsTheDownload) {
    for (const char* sha256 : {"", "abc"}) {
        auto entry = UpdateWorld::entry({"zo-zazerede", test::read_all(tiny_v2)});
        // Overwrites the right digest and leaves the path, size and url as they were, so the
        // digest is the one thing wrong.
        entry["sha256"] = sha256;
        // Puts the bytes on the backend by hand, because this test builds its offer without the
        // fixture's offer call.
        world.backend.set_file(entry["url"], test::read_all(tiny_v2));
        // The braces around entry make a JSON array with one element, which is the form the file
        // list needs.
        nlohmann::ordered_json update{{"version", "0.3.0"}, {"files", {entry}}};
        world.backend.set_update("linux-x86_64", update.dump());
        auto answer = world.call("apply_update");
        EXPECT_EQ(answer.json, rejection(ErrorCode::checksum, world.backend.base_url() +
                                                                  "/v1/files/launcher/zo-zazerede"))
            << sha256;
        EXPECT_EQ(test::read_all(world.program()), test::read_all(tiny_v1));
        // Bytes that failed their check must not get the .new name, or a later try could take them
        // for a finished download.
        EXPECT_FALSE(fs::exists(world.program().string() + ".new"));
    }
}

// What the player or a mod left at the new program's part name is removed,
// the name alone, never written through, waited on or swapped in; a folder
// there fails the update before anything is replaced.
TEST(ApplyUpdate, WhatIsFoundAtAPartNameIsRemovedNeverWrittenThroughOrWaitedFor) {
    const std::string victim_bytes = "the player's own file";
    // Each kind of planted object gets a world of its own, with a victim file outside the
    // program's folder that a careless write could reach.
    for (const test::Planting& planting : test::every_planting()) {
        SCOPED_TRACE(planting.name);
        UpdateWorld world;
        const fs::path victim = world.sandbox.write_file("outside/victim", victim_bytes);
        const fs::path part = world.program().string() + ".new.part";
        // Planted before the call, so the object is already at the part name when the program's
        // download wants to create its file there.
        test::plant(planting.planted, part, victim);
        world.offer("0.3.0", new_launcher());

        app::Answer answer{};
        // Puts a limit on the call, so an open that blocks on the planted object shows up as a
        // failed check and not as a test that never ends.
        test::BoundedRun run =
            test::run_bounded([&] { answer = world.call("apply_update"); }, part);

        EXPECT_TRUE(run.within_limit) << "held up at the part name";
        EXPECT_EQ(sha256_of(test::read_all(victim)), sha256_of(victim_bytes));
        // A hard link planted at the part name would make this 2; a count of 1 shows that the
        // extra name is gone and the file itself is still there.
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        // symlink_status looks at the name itself without following it, so even a dangling link
        // there would count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim.parent_path() / "nothing-here")));
        // A folder is the one case in which the update fails: its contents must stay, the old
        // program must still run, and no restart may be requested.
        if (planting.planted == test::Planted::folder) {
            EXPECT_FALSE(answer.resolved);
            EXPECT_EQ(answer.json, rejection(ErrorCode::io, error_from_io(EISDIR).message));
            EXPECT_EQ(test::read_all(part / "inside"), "kept");
            EXPECT_EQ(run_program(world.program()), "v1\n");
            EXPECT_TRUE(world.shell.restarts().empty());
            // The checks after this expect a completed update, which does not apply to the folder.
            continue;
        }
        ASSERT_TRUE(answer.resolved) << answer.json;
        // Compared inside EXPECT_TRUE so that a mismatch prints the first 16 bytes and not two
        // whole programs.
        EXPECT_TRUE(test::regular_file_bytes(world.program()) == test::read_all(tiny_v2))
            << test::regular_file_bytes(world.program()).substr(0, 16);
        EXPECT_EQ(run_program(world.program()), "v2\n");
        EXPECT_EQ(new_files(world.folder()), std::vector<fs::path>());
    }
}

// After a failed swap or restart: the old launcher in place and running, the
// new files back under their .new names, ready for the next try.
void expect_old_launcher_and_new_files_kept(const UpdateWorld& world) {
    EXPECT_EQ(test::read_all(world.program()), test::read_all(tiny_v1));
    // Having these bytes under .new again is what lets the next try go ahead without a download.
    EXPECT_EQ(test::read_all(world.program().string() + ".new"), test::read_all(tiny_v2));
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat"), "old companion");
    EXPECT_EQ(test::read_all(world.folder() / "companion.dat.new"), companion_bytes);
    // An old copy that went back to its place leaves no .old name behind.
    EXPECT_FALSE(fs::exists(world.program().string() + ".old"));
    EXPECT_FALSE(fs::exists(world.folder() / "companion.dat.old"));
    EXPECT_EQ(run_program(world.program()), "v1\n");
    // The variable is meant for the restarted program, so a failure must not leave it set in this
    // process, where it would make the next update be refused.
    EXPECT_EQ(std::getenv("LKL_UPDATED"), nullptr);
}

TEST_F(UpdateTest, AFailedSwapPutsTheSwappedFilesBackAndARetryDownloadsNothing) {
    world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
    // The third file cannot be swapped in: its target and the name for its
    // old copy are folders with something in them.
    world.sandbox.write_file(world.folder() / "blocked/inside", "x");
    // Something inside both folders is needed: a rename can replace an empty folder but not a
    // filled one, so "blocked" cannot be moved aside, and a file cannot be renamed over it.
    world.sandbox.write_file(world.folder() / "blocked.old/inside", "x");
    auto files = new_launcher();
    files.push_back({"blocked", "never swapped in"});
    world.offer("0.3.0", files);

    auto answer = world.call("apply_update");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, rejection(ErrorCode::update_failed, error_from_io(EEXIST).message));
    expect_old_launcher_and_new_files_kept(world);
    EXPECT_EQ(test::read_all(world.folder() / "blocked.new"), "never swapped in");
    EXPECT_TRUE(fs::exists(world.folder() / "blocked" / "inside"));
    EXPECT_TRUE(world.shell.restarts().empty());

    // Both obstacles go, so the retry differs from the first try only in that the swap can now
    // succeed.
    fs::remove_all(world.folder() / "blocked");
    fs::remove_all(world.folder() / "blocked.old");
    world.backend.clear_log();
    auto retried = world.call("apply_update");
    ASSERT_TRUE(retried.resolved) << retried.json;
    // All three files were kept under their .new names, so the retry goes straight to the swap.
    EXPECT_EQ(world.file_requests(), std::vector<std::string>());
    EXPECT_EQ(test::read_all(world.folder() / "blocked"), "never swapped in");
    EXPECT_EQ(run_program(world.program()), "v2\n");
}

// The restart comes after the swap, so by the time it fails the new files are already in place and
// have to be moved back.
TEST_F(UpdateTest, ARestartThatCannotStartTheNewProgramPutsEverythingBack) {
    world.sandbox.write_file(world.folder() / "companion.dat", "old companion");
    world.offer("0.3.0", new_launcher());
    // What the fake shell returns when asked to restart, as the system would for a file it cannot
    // execute.
    world.shell.restart_result = error_from_io(ENOEXEC);

    auto answer = world.call("apply_update");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, rejection(ErrorCode::update_failed, error_from_io(ENOEXEC).message));
    // The attempt is recorded although it failed, and it is not repeated.
    EXPECT_EQ(world.shell.restarts().size(), 1u);
    expect_old_launcher_and_new_files_kept(world);
}

// An update is the launcher's one long command while it runs: a second one
// is refused before it asks the backend anything, so no two runs share the
// program's part file.
TEST_F(UpdateTest, ASecondUpdateWhileOneRunsIsRefused) {
    world.offer("0.3.0", new_launcher());
    const std::string program_url = "/v1/files/launcher/zo-zazerede";
    std::promise<void> asked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Counts requests so that the promise is set for the first one only; setting it twice would
    // throw. A stray second download would then show up in the request count at the end.
    std::atomic<int> requests{0};
    world.backend.script("GET", program_url, [&, released](const test::RecordedRequest&) {
        if (requests++ == 0)
            asked.set_value();
        released.wait();
        return test::Reply{.body = test::read_all(tiny_v2)};
    });
    test::SentCalls calls(world.dispatcher);
    calls.send("first", "apply_update", "{}");
    // From here on the first update is certainly inside its download and stays there until release
    // is set, so the checks below do not depend on timing.
    asked.get_future().wait();

    EXPECT_EQ(world.state->busy->now(), app::Busy::updating);
    // A page loaded again meanwhile sees no game running.
    EXPECT_FALSE(app::startup_info(*world.state).busy);
    // Has to be answered while the first update is still held; if it queued behind that one, this
    // call would not return.
    auto second = world.call("apply_update");
    EXPECT_FALSE(second.resolved);
    EXPECT_EQ(second.json, rejection(ErrorCode::already_running, ""));
    // Must come before wait_idle, which would otherwise wait for a download that is itself
    // waiting.
    release.set_value();
    TaskRunner::global().wait_idle();

    EXPECT_EQ(calls.answer("first").json, "null");
    // One request for the offer and one for the program, both from the first update: the refused
    // one asked for nothing.
    EXPECT_EQ(world.backend.count("GET", update_path), 1u);
    EXPECT_EQ(world.backend.count("GET", program_url), 1u);
    EXPECT_EQ(world.shell.restarts().size(), 1u);
    EXPECT_EQ(world.state->busy->now(), app::Busy::idle);
}

// Ends the update at a different stage in each row, from no offer at all to a restart that
// succeeds, and checks that the launcher is idle afterwards. A flag left set would have every
// later update refused as already running.
TEST(ApplyUpdate, LetsGoOfTheBusyFlagHoweverItEnds) {
    const struct {
        const char* name;
        // Prepares the row's fresh world just before the call; doing nothing here means that no
        // update is offered.
        std::function<void(UpdateWorld&)> arrange;
        bool resolved = false;
    } cases[] = {
        {"nothing offered", [](UpdateWorld&) {}},
        {"a refused file",
         [](UpdateWorld& world) {
             auto files = new_launcher();
             files.push_back({".hidden", "x"});
             world.offer("0.3.0", files);
         }},
        {"a download that fails",
         [](UpdateWorld& world) {
             world.offer("0.3.0", new_launcher());
             world.backend.script("GET", "/v1/files/launcher/companion.dat",
                                  test::json_reply(404, test::api_error_body("not_found", "no")));
         }},
        {"a swap that fails",
         [](UpdateWorld& world) {
             // The same two filled folders as in the failed swap test, which stop the third file
             // from being swapped in.
             world.sandbox.write_file(world.folder() / "blocked/inside", "x");
             world.sandbox.write_file(world.folder() / "blocked.old/inside", "x");
             auto files = new_launcher();
             files.push_back({"blocked", "never swapped in"});
             world.offer("0.3.0", files);
         }},
        {"a restart that fails",
         [](UpdateWorld& world) {
             world.offer("0.3.0", new_launcher());
             // The downloads and the swap succeed here, so the flag has to be released on the path
             // that undoes the swap.
             world.shell.restart_result = error_from_io(ENOEXEC);
         }},
        {"a restart that returns", [](UpdateWorld& world) { world.offer("0.3.0", new_launcher()); },
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UpdateWorld world;
        row.arrange(world);
        auto answer = world.call("apply_update");
        EXPECT_EQ(answer.resolved, row.resolved) << answer.json;
        // Checked after successes and failures alike. In the last row the fake shell returns from
        // a successful restart, so the flag cannot be left for the end of the process to clear.
        EXPECT_EQ(world.state->busy->now(), app::Busy::idle);
    }
}

}  // namespace
}  // namespace lkl::update::testing
