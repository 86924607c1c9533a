/*
 * Checks how build_app_state puts the shared AppState together from the files of a sandbox, and
 * how later changes keep memory and disk in step. The settings come first, because their backend
 * address decides whether the stored session may be used, and the clock decides whether it is
 * still valid. Afterwards clear_session, apply_settings and correct_selected_pack change the state
 * and its files together, the last two also from two threads at once. Each test creates its
 * sandbox before building, since the data directory is found through the environment.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/build_app_state.h"
#include "core/json_write.h"
#include "core/program.h"
#include "http/client.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;

const std::string kDefaultBackend = "https://larkspire.example.net";

// Replaces only the clock among the services. A fatal ASSERT cannot be used in a function that
// returns a value, so a failure is recorded with EXPECT and given back as null, and callers must
// check the pointer before using it.
std::shared_ptr<AppState> build(const test::FakeClock& clock) {
    Services services;
    services.clock = &clock;
    auto state = build_app_state(services);
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : debug_error(state.error()));
    return state.ok() ? state.release_value() : nullptr;
}

TEST(BuildAppState, LoadsSettingsAndTheSessionOfTheConfiguredBackend) {
    test::Sandbox sandbox;
    test::FakeClock clock{1000};
    sandbox.write_file("data/settings.json", "{\"backendUrl\":\"localhost:8080\"}");
    sandbox.write_file("data/session.json",
                       json::dump_compact(Session{"tok", 1001, "ann", "http://localhost:8080"}));
    auto state = build(clock);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, sandbox.data_dir());
    ASSERT_TRUE(state->api_client);
    ASSERT_TRUE(state->download_client);
    // The backend's client bounds the whole request; the download client only
    // a silence (fewer than 1,024 bytes in 30 s), so a large file may take as
    // long as data keeps coming.
    using std::chrono::seconds;
    const auto& api = state->api_client->config();
    EXPECT_EQ(api.connect_timeout, seconds(5));
    EXPECT_EQ(api.total_timeout, seconds(10));
    EXPECT_FALSE(api.read_idle_timeout);
    const std::string user_agent = "zo-zazerede/" + std::string(launcher_version);
    EXPECT_EQ(api.user_agent, user_agent);
    const auto& download = state->download_client->config();
    EXPECT_EQ(download.connect_timeout, seconds(10));
    EXPECT_FALSE(download.total_timeout);
    EXPECT_EQ(download.read_idle_timeout, seconds(30));
    EXPECT_EQ(download.read_idle_bytes, 1024u);
    EXPECT_EQ(download.user_agent, user_agent);
    EXPECT_EQ(state->busy->now(), Busy::idle);
    EXPECT_EQ(state->backend_url(), "http://localhost:8080");
    EXPECT_EQ(session_token(*state).value(), "tok");
    EXPECT_FALSE(state->pending_google_token());
    EXPECT_FALSE(state->take_stop_signal());
}

TEST(BuildAppState, AnUnreadableSettingsFileGivesTheDefaults) {
    test::Sandbox sandbox;
    test::FakeClock clock;
    fs::create_directories(sandbox.data_dir() / "settings.json");  // a folder cannot be read
    // The session still has a second to run, so only its address, which is not the default
    // backend, can be the reason for leaving it out.
    sandbox.write_file(
        "data/session.json",
        json::dump_compact(Session{"tok", clock.unix_seconds() + 1, "ann", "https://elsewhere"}));
    auto state = build(clock);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->settings_snapshot(), normalize_settings(default_settings()));
    EXPECT_FALSE(state->stored_session()) << "the stored session is for another backend";
}

// Saves a kill cut short left their temporary files, the session's with the
// whole token in it; the start takes them away, and nothing else.
TEST(BuildAppState, RemovesWhatKilledSavesOfSettingsAndSessionLeft) {
    test::Sandbox sandbox;
    test::FakeClock clock;
    const Session session{"tok", clock.unix_seconds() + 60, "ann", kDefaultBackend};
    sandbox.write_file("data/settings.json", R"({"memoryMb":8192})");
    sandbox.write_file("data/session.json", json::dump_compact(session));
    // Each of these names is a saved file's name, ".tmp." and six letters or digits, which is the
    // form that gets removed.
    for (const char* left :
         {"settings.json.tmp.Ab12Cd", "session.json.tmp.q9ZZ0a", "session.json.tmp.000000"})
        sandbox.write_file(fs::path("data") / left, json::dump_compact(session));
    // The names that stay mark the edges of that form: notes.json is neither of the two saved
    // files, "session.json.tmp" has no ending after it, and "mine" has four characters where six
    // are needed.
    const std::set<std::string> kept = {"settings.json", "session.json", "notes.json.tmp.Ab12Cd",
                                        "session.json.tmp", "settings.json.tmp.mine"};
    // The two names ending in .json were written above with real content, which this text must not
    // replace.
    for (const std::string& name : kept)
        if (!name.ends_with(".json"))
            sandbox.write_file(fs::path("data") / name, "the player's");

    auto state = build(clock);
    ASSERT_TRUE(state);
    EXPECT_EQ(test::names_in(sandbox.data_dir()), kept);
    EXPECT_EQ(state->settings_snapshot().memoryMb, 8192u);
    EXPECT_EQ(session_token(*state).value(), "tok");
}

TEST(BuildAppState, FailsWithoutADataDirectory) {
    test::Sandbox sandbox;
    // All three variables go, so that none is left to derive a directory from; the failure must
    // come back as an error in the result.
    sandbox.env().unset("LKL_DATA_DIR");
    sandbox.env().unset("XDG_DATA_HOME");
    sandbox.env().unset("HOME");
    auto state = build_app_state();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(display_error(state.error()), "io: no data directory");
}

TEST(AppStateAccessors, ClearSessionForgetsTheSessionAndItsFile) {
    test::Sandbox sandbox;
    test::FakeClock clock;
    sandbox.write_file(
        "data/session.json",
        json::dump_compact(Session{"tok", clock.unix_seconds() + 60, "ann", kDefaultBackend}));
    auto state = build(clock);
    ASSERT_TRUE(state);
    // Shows that the token was usable before, so the refusal below is the work of clear_session.
    ASSERT_TRUE(session_token(*state).ok());
    clear_session(*state);
    auto token = session_token(*state);
    ASSERT_FALSE(token.ok());
    // A missing session reads exactly like a backend's refusal: backend is true, the code is
    // "unauthorized" and the message is empty.
    EXPECT_EQ(json::dump_compact(token.error()),
              "{\"backend\":true,\"code\":\"unauthorized\",\"message\":\"\"}");
    EXPECT_FALSE(fs::exists(sandbox.data_dir() / "session.json"));
    clear_session(*state);  // nothing stored, no file: still fine
}

TEST(CorrectSelectedPack, ChangesOnlyThePackWhileItIsStillTheStaleOne) {
    test::Sandbox sandbox;
    test::FakeClock clock;
    sandbox.write_file("data/settings.json", "{\"pack\":\"gone\",\"memoryMb\":2048}");
    auto state = build(clock);
    ASSERT_TRUE(state);

    // Takes the pack believed stale and its replacement, and answers whether it changed anything.
    // The swap happens only while the pack in force is still "gone".
    auto corrected = correct_selected_pack(*state, "gone", "first");
    ASSERT_TRUE(corrected.ok());
    EXPECT_TRUE(*corrected);
    Settings expected = normalize_settings(default_settings());
    expected.memoryMb = 2048;
    expected.pack = "first";
    EXPECT_EQ(state->settings_snapshot(), expected);
    // The file held two keys before; the correction writes the whole record, with the memory of
    // 2048 kept.
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(expected));

    // A save that chose another pack in the meantime wins: nothing is written.
    auto saved = apply_settings(*state, expected);
    ASSERT_TRUE(saved.ok());
    // The pack in force is now "first" and no longer "gone", so the answer is false. That is a
    // success without a change, not an error.
    auto late = correct_selected_pack(*state, "gone", "other");
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(*late);
    EXPECT_EQ(state->settings_snapshot().pack, "first");
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(expected));
}

// The packs correction runs on a worker while save_settings runs on the main
// thread; whichever lands first, the file and the settings in force must agree
// and the player's own choice must survive.
TEST(CorrectSelectedPack, NeverUndoesAConcurrentSave) {
    test::Sandbox sandbox;
    test::FakeClock clock;
    auto state = build(clock);
    ASSERT_TRUE(state);
    Settings stale = normalize_settings(default_settings());
    stale.pack = "gone";
    Settings chosen = stale;
    chosen.pack = "chosen";
    // How the two threads meet is left to chance, so many rounds are needed to try different
    // orders.
    for (int round = 0; round < 200; ++round) {
        // Puts the stale pack back, or the correction would have nothing to change after the first
        // round.
        ASSERT_TRUE(apply_settings(*state, stale).ok());
        // A different size each round, from 2048 to 2247, keeps a record left by an earlier round
        // from passing for this one.
        chosen.memoryMb = 2048 + round;
        // If the correction lands first, the save then replaces the whole record. If the save
        // lands first, the pack is "chosen" and the correction finds nothing to do. Were its
        // comparison and its write separate steps, a save between them could be overwritten with
        // "first".
        std::thread correction(
            [&] { ASSERT_TRUE(correct_selected_pack(*state, "gone", "first").ok()); });
        ASSERT_TRUE(apply_settings(*state, chosen).ok());
        // Joined before the checks, so that neither call is still writing the file when it is
        // read.
        correction.join();
        ASSERT_EQ(state->settings_snapshot(), chosen) << "round " << round;
        ASSERT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(chosen))
            << "round " << round;
    }
}

}  // namespace
}  // namespace lkl::app
