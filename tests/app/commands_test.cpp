/*
 * Runs the core commands and the gallery command through a real dispatcher, JSON in and JSON out,
 * on a state built from a sandbox. Arguments that cannot be read or used are rejected with a plain
 * text, failures during the work with an Error object. Saves are written one after another, away
 * from the calling thread; commands that read the settings wait behind them, while stop_game does
 * not. Files, environment and the settings writer must be in place before start(), which builds
 * the state from them.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/build_app_state.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/gallery.h"
#include "app/startup.h"
#include "core/json_write.h"
#include "core/program.h"
#include "core/tasks.h"
#include "support/command_call.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/held_settings_writes.h"
#include "support/sandbox.h"
#include "support/stop_signals.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;

const std::string kDefaultBackend = "https://larkspire.example.net";
const std::string kDefaultSettingsJson =
    "{\"backendUrl\":\"https://larkspire.example.net\",\"memoryMb\":4096,\"javaPath\":\"\","
    "\"gameDir\":\"\",\"jvmArgs\":\"\",\"colorMode\":\"dynamic\",\"hue\":340,\"pack\":\"\","
    "\"seenVersion\":\"\",\"afterLaunch\":\"close\"}";

std::string session_file(const std::string& token, std::int64_t expires,
                         const std::string& backend) {
    return json::dump_compact(Session{token, expires, "ann", backend});
}

// The launcher as the shell sees it: a dispatcher with the core commands and
// a state built from the sandbox, a hand-moved clock, a fake meminfo file and
// a folder opener that only records.
class CoreCommands : public ::testing::Test {
  protected:
    // Kept apart from the constructor so that a test can first write the settings and session
    // files that are read here. The ASSERT leaves only this function, so after a failure state
    // stays null.
    void start() {
        Services services;
        services.clock = &clock;
        // Only the path is fixed here. The file is read again at each startup command, which lets
        // a test replace it after start().
        services.meminfo_path = sandbox.root() / "meminfo";
        // Looks at opening and open_failure through the fixture on each call, so both may be set
        // after start(). The order matters: opening runs first and may block, and a failure
        // returns before the folder is recorded.
        services.open_folder = [this](const fs::path& folder) -> Result<void> {
            if (opening)
                opening(folder);
            if (open_failure)
                return *open_failure;
            opened.push_back(folder);
            return {};
        };
        // Copied at this point, so a test has to set the hook before start(); left empty, the real
        // writer stays in place.
        if (write_settings)
            services.write_settings = write_settings;
        ASSERT_TRUE(install_app_state(dispatcher, services).ok());
        state = dispatcher.state();
    }

    // Waits for the answer. Tests that need several calls under way at once use SentCalls instead.
    Answer call(const std::string& name, const std::string& args = "{}") {
        return test::call_command(dispatcher, name, args);
    }

    test::Sandbox sandbox;
    // Moves only when a test advances it, so a session ending at 1'700'000'001 has exactly one
    // second left at the start.
    test::FakeClock clock{1'700'000'000};
    test::FakeShell shell;
    Dispatcher dispatcher{shell};
    std::vector<fs::path> opened;
    // When set, the folder opener answers with this error and records nothing.
    std::optional<Error> open_failure;
    // Called as the desktop's handler starts, when set.
    std::function<void(const fs::path&)> opening;
    // Put in place of the settings writer when set.
    std::function<Result<void>(const Settings&, const fs::path&)> write_settings;
    std::shared_ptr<AppState> state;

  public:
    // Registering needs no state yet, so it can come before start() installs one.
    CoreCommands() {
        register_core_commands(dispatcher);
        register_gallery_command(dispatcher);
    }
};

TEST_F(CoreCommands, NamesMatchExactly) {
    start();
    // Capitals, outer spaces and a hyphen in place of the underscore each make a different name.
    // An unknown name is reported by the false that dispatch returns, and the responder must stay
    // uncalled.
    for (const char* name : {"Startup", " startup", "startup ", "STOP_GAME", "open-folder", ""}) {
        bool answered = false;
        EXPECT_FALSE(dispatcher.dispatch(name, "{}", [&](Answer) { answered = true; })) << name;
        EXPECT_FALSE(answered) << name;
    }
}

TEST_F(CoreCommands, StartupReportsEverythingThePageNeeds) {
    // 15936 times 1024 is 16318464, so these 16318480 kB are 15936 MiB and 16 kB more; the
    // remainder is dropped.
    sandbox.write_file("meminfo", "MemTotal:       16318480 kB\nMemFree: 1 kB\n");
    start();
    const std::string expected = "{\"settings\":" + kDefaultSettingsJson + ",\"version\":\"" +
                                 std::string(launcher_version) + "\",\"defaultBackend\":\"" +
                                 kDefaultBackend +
                                 "\",\"minMemoryMb\":1024,\"systemMemoryMb\":15936,\"busy\":false}";
    auto answer = call("startup");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, expected);
    EXPECT_EQ(call("startup", "{\"x\":1}").json, expected) << "extra keys are ignored";

    // The busy flag in the report follows the claim on state->busy and is read at each call, not
    // once at the start.
    auto playing = BusyClaim::take(state->busy, Busy::playing);
    ASSERT_TRUE(playing.ok());
    EXPECT_NE(call("startup").json.find(",\"busy\":true}"), std::string::npos);
}

TEST_F(CoreCommands, StartupReadsTheFirstMemTotalLine) {
    struct Case {
        std::optional<std::string> meminfo;  // none: no file
        std::string expected;
    };
    // The result is in whole MiB, so 1023 kB gives 0 and 2047 kB gives 1. The first line starting
    // with exactly "MemTotal:" decides, even if its number is unreadable and a good line follows.
    // One plus sign is allowed, a minus is not, even before 0. The largest 64-bit number,
    // 18446744073709551615, gives 18014398509481983; one more overflows and gives null. An invalid
    // byte after a good number still makes the result null.
    const Case cases[] = {
        {"MemTotal:          1024 kB\n", "1"},
        {"MemTotal: 1023 kB\n", "0"},
        {"MemTotal: 2047 kB", "1"},
        {"MemTotal: abc kB\n", "null"},
        {"MemTotal:\n", "null"},
        {"MemTotal:", "null"},
        {"MemTotal 9999999 kB\nMemTotal: 2048 kB\n", "2"},
        {"MemFree: 4096 kB\r\nMemTotal:\t8388608 kB\r\n", "8192"},
        {"memtotal: 2048 kB\n", "null"},
        {" MemTotal: 2048 kB\n", "null"},
        {"MemTotal: +2048 kB\n", "2"},
        {"MemTotal: ++2048 kB\n", "null"},
        {"MemTotal: -2048 kB\n", "null"},
        {"MemTotal: -0 kB\n", "null"},
        {"MemTotal: +-0 kB\n", "null"},
        {"MemTotal: + 2048 kB\n", "null"},
        {"MemTotal:2048kB\n", "null"},
        {"MemTotal: 2048\xC2\xA0kB\n", "2"},
        {"MemTotal: 18446744073709551615 kB\n", "18014398509481983"},
        {"MemTotal: 18446744073709551616 kB\n", "null"},
        {"MemTotal: x\nMemTotal: 2048 kB\n", "null"},
        {"MemTotal: 2048 kB \xFF\n", "null"},
        {"", "null"},
        {std::nullopt, "null"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meminfo.value_or("<none>"));
        // Removed first, so that the row without a file does not read the text of the row before.
        fs::remove(sandbox.root() / "meminfo");
        if (c.meminfo)
            sandbox.write_file("meminfo", *c.meminfo);
        auto answer = call("startup");
        // Searching from the comma before the key to the closing brace pins the whole number, so
        // an expected 2 cannot match 2048.
        EXPECT_NE(answer.json.find(",\"systemMemoryMb\":" + c.expected + ",\"busy\":false}"),
                  std::string::npos)
            << answer.json;
    }
}

// The number is the first word after the key, the words split where the text
// splits everywhere else: at Unicode white space written as well-formed UTF-8.
// An overlong form of a space ("\xC0\xA0") is no space but a broken byte, and
// broken bytes are text.
TEST(ParseMeminfo, TheNumberIsTheFirstWordSplitAtWellFormedWhiteSpace) {
    // U+00A0, U+3000 and U+2028 split the words. An overlong pair, a lone \x80 or a sequence cut
    // short stays inside the word, which then is no number. Two of the literals are split after
    // their escapes because a hex escape swallows the hex digits that follow: "\xA02048" would be
    // read as one character code.
    struct Case {
        std::string text;
        std::optional<std::uint64_t> mib;
    } cases[] = {
        {"MemTotal:\xC2\xA0"
         "2048 kB",
         2},
        {"MemTotal:\xE3\x80\x80"
         "2048\xE2\x80\xA8kB",
         2},
        {"MemTotal:\xC0\xA0"
         "2048 kB",
         std::nullopt},
        {"MemTotal: 2048\xC0\xA0kB", std::nullopt},
        {"MemTotal: 2048\x80 kB", std::nullopt},
        {"MemTotal: \xE2\x80", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_meminfo(c.text), c.mib) << ::testing::PrintToString(c.text);
}

TEST_F(CoreCommands, SaveSettingsFillsMissingKeysWithDefaultsAndWritesTheFile) {
    // The stored pack and hue are not in the arguments below and must not survive: a save replaces
    // the whole record and does not merge into it.
    sandbox.write_file("data/settings.json", "{\"pack\":\"hard\",\"hue\":10}");
    start();
    auto answer =
        call("save_settings", "{\"settings\":{\"memoryMb\":8192,\"jvmArgs\":\" -Xss2m \"}}");
    ASSERT_TRUE(answer.resolved) << answer.json;
    Settings expected = normalize_settings(default_settings());
    expected.memoryMb = 8192;
    // The spaces around the argument are trimmed before anything is stored, so answer, state and
    // file all hold the short form.
    expected.jvmArgs = "-Xss2m";
    EXPECT_EQ(answer.json, json::dump_compact(expected));
    EXPECT_EQ(state->settings_snapshot(), expected);
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(expected));
}

TEST_F(CoreCommands, SaveSettingsWithAnotherBackendSwitchesTheSession) {
    const std::string other = "http://127.0.0.1:8080";
    sandbox.write_file("data/settings.json", "{\"backendUrl\":\"" + kDefaultBackend + "\"}");
    sandbox.write_file("data/session.json", session_file("other-token", 1'700'000'100, other));
    start();
    EXPECT_FALSE(state->stored_session()) << "the stored session belongs to another backend";
    state->set_pending_google_token("google-id-token");

    auto answer = call("save_settings", "{\"settings\":{\"backendUrl\":\"127.0.0.1:8080/\"}}");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(state->backend_url(), other);
    auto token = session_token(*state);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, "other-token");
    EXPECT_FALSE(state->pending_google_token());

    // Back to the default backend: nothing is stored for it any more.
    state->set_pending_google_token("again");
    // An empty record means all defaults, the backend address included, so this is a second
    // switch.
    ASSERT_TRUE(call("save_settings", "{\"settings\":{}}").resolved);
    EXPECT_FALSE(state->stored_session());
    EXPECT_FALSE(state->pending_google_token());
    EXPECT_TRUE(fs::exists(sandbox.data_dir() / "session.json"))
        << "a foreign session stays on disk";
}

TEST_F(CoreCommands, SaveSettingsWithTheSameBackendKeepsSessionAndToken) {
    sandbox.write_file("data/session.json", session_file("tok", 1'700'000'001, kDefaultBackend));
    start();
    ASSERT_TRUE(state->stored_session());
    state->set_pending_google_token("google-id-token");
    // An expired file on disk must not matter: the session is not reloaded.
    sandbox.write_file("data/session.json", session_file("tok", 1, kDefaultBackend));
    // Once the spaces and the slash are trimmed and the scheme is added, this is the address
    // already in force, so session and token are left alone. The hue of 720, two full turns, comes
    // back as 0.
    auto answer = call("save_settings",
                       "{\"settings\":{\"backendUrl\":\" larkspire.example.net/ \",\"hue\":720}}");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(session_token(*state).value(), "tok");
    EXPECT_EQ(state->pending_google_token(), std::optional<std::string>("google-id-token"));
    EXPECT_EQ(state->settings_snapshot().hue, 0);
}

TEST_F(CoreCommands, SessionExpiryIsCheckedWhenLoadedOnly) {
    sandbox.write_file("data/session.json", session_file("tok", 1'700'000'001, kDefaultBackend));
    start();
    // A day takes the clock far past the expiry, which was one second after the start.
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(session_token(*state).value(), "tok")
        << "a session that expires while running is kept";
}

TEST_F(CoreCommands, SaveSettingsRejectsUnreadableArgumentsWithText) {
    start();
    struct Case {
        std::string args;
        std::string fragment;
    };
    // An object without the key and a list are refused alike. 65536 is one more than a u16 can
    // hold, and a number in quotes is not converted. The quotes in the last fragment carry a
    // backslash because the message is itself sent as a JSON text.
    const Case cases[] = {
        {"{}", "missing required key settings"},
        {"[]", "missing required key settings"},
        {"{\"settings\":null}", "invalid type: null"},
        {"{\"settings\":{\"hue\":65536}}", "integer `65536`, expected u16"},
        {"{\"settings\":{\"memoryMb\":\"8192\"}}",
         "invalid type: string \\\"8192\\\", expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto answer = call("save_settings", c.args);
        EXPECT_FALSE(answer.resolved);
        ASSERT_TRUE(answer.json.starts_with("\""))
            << "a text, not an Error object: " << answer.json;
        EXPECT_NE(answer.json.find("settings"), std::string::npos) << answer.json;
        EXPECT_NE(answer.json.find("save_settings"), std::string::npos) << answer.json;
        EXPECT_NE(answer.json.find(c.fragment), std::string::npos) << answer.json;
    }
    // There was no settings file at the start, so finding one here would mean that a refused save
    // was written.
    EXPECT_FALSE(fs::exists(sandbox.data_dir() / "settings.json"));
}

// The system sees a path only up to its first NUL, and every start reads the
// settings whole: a record it could not use as typed is refused as an argument
// is, and neither the file nor the settings in force change.
TEST_F(CoreCommands, SaveSettingsRefusesWhatTheLauncherCouldNotUseAsTyped) {
    Settings stored = normalize_settings(default_settings());
    stored.memoryMb = 6144;
    sandbox.write_file("data/settings.json", json::dump_pretty(stored));
    start();
    const Settings before = state->settings_snapshot();
    ASSERT_EQ(before, stored);
    auto text_of = [](std::size_t bytes) { return std::string(bytes, 'a'); };
    struct Case {
        std::string key;
        std::string value;
        std::optional<std::string> refusal;  // none: stored
    };
    // The limit itself is allowed. "/" with 4095 letters makes 4096 bytes and is stored; with 4096
    // letters it makes 4097 and is refused. The other texts have the same edge at 65536, so only
    // the two paths are held to the shorter limit.
    const Case cases[] = {
        {"gameDir", "/games\\u0000/elsewhere", "gameDir holds a NUL character"},
        {"javaPath", "/opt/java\\u0000/bin/java", "javaPath holds a NUL character"},
        {"gameDir", "\\u0000", "gameDir holds a NUL character"},
        {"gameDir", "/" + text_of(4096), "gameDir is longer than 4096 bytes"},
        {"javaPath", "/" + text_of(4096), "javaPath is longer than 4096 bytes"},
        {"gameDir", "/" + text_of(4095), std::nullopt},
        {"jvmArgs", text_of(65537), "jvmArgs is longer than 65536 bytes"},
        {"seenVersion", text_of(65537), "seenVersion is longer than 65536 bytes"},
        {"backendUrl", text_of(65537), "backendUrl is longer than 65536 bytes"},
        {"pack", text_of(65537), "pack is longer than 65536 bytes"},
        {"jvmArgs", text_of(65536), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " of " + std::to_string(c.value.size()) + " bytes");
        auto answer =
            call("save_settings", "{\"settings\":{\"" + c.key + "\":\"" + c.value + "\"}}");
        if (!c.refusal) {
            EXPECT_TRUE(answer.resolved) << answer.json.substr(0, 200);
            // An accepted row changed the settings, so the former record is saved back; the
            // refused rows compare with it.
            ASSERT_TRUE(call("save_settings", "{\"settings\":" + json::dump_compact(before) + "}")
                            .resolved);
            continue;
        }
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.json,
                  "\"invalid args `settings` for command `save_settings`: " + *c.refusal + "\"");
        EXPECT_EQ(state->settings_snapshot(), before);
        EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(before));
    }
}

// The names of the record's text keys, from its key list, so that a text
// key added later is in every table below.
std::vector<std::string> text_key_names() {
    Settings settings;
    std::vector<std::string> names;
    auto add = [&](const auto& key) {
        // The declared type of the member is a reference to a text only for text keys, so numbers
        // and choices are left out at compile time.
        if constexpr (std::is_same_v<decltype(key.member), std::string&>)
            names.emplace_back(key.name);
    };
    // The keys differ in type, so they cannot be looped over; std::apply unpacks the tuple and the
    // comma fold visits the keys one by one in their order.
    std::apply([&](const auto&... keys) { (add(keys), ...); }, settings_keys(settings));
    return names;
}

// Gives a reference into the record passed in, so a caller can assign through it and must keep the
// record alive. The name has to be one from text_key_names: with another one nothing is found and
// there is no text to refer to.
std::string& text_of(Settings& settings, std::string_view name) {
    std::string* text = nullptr;
    auto find = [&](const auto& key) {
        // Has to be decided at compile time, because the address of a number could not be assigned
        // to a pointer to a text and the lambda would not compile for such a key.
        if constexpr (std::is_same_v<decltype(key.member), std::string&>)
            if (key.name == name)
                text = &key.member;
    };
    std::apply([&](const auto&... keys) { (find(keys), ...); }, settings_keys(settings));
    return *text;
}

// A text is cut at its first NUL wherever it goes (a path to the system, the
// JVM's arguments to the game's command line, the address to a request).
TEST_F(CoreCommands, SaveSettingsRefusesANulInEveryText) {
    start();
    const Settings before = state->settings_snapshot();
    for (const std::string& key : text_key_names()) {
        SCOPED_TRACE(key);
        auto answer = call("save_settings", "{\"settings\":{\"" + key + "\":\"a\\u0000b\"}}");
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.json, "\"invalid args `settings` for command `save_settings`: " + key +
                                   " holds a NUL character\"");
        EXPECT_EQ(state->settings_snapshot(), before);
    }
}

// The page builds every save from the settings in force: a stored text that
// a save refuses (written by hand, or by an earlier launcher) is read as its
// key's default, the other keys as stored, so the next save goes through.
TEST(LoadSettings, ATextASaveWouldRefuseReadsAsItsDefaultAndTheRestIsKept) {
    // The texts set here differ from their defaults, so a key that was reset along with the bad
    // one would be noticed.
    Settings stored = normalize_settings(default_settings());
    stored.backendUrl = "http://localhost:9000";
    stored.memoryMb = 6144;
    stored.javaPath = "/opt/java/bin/java";
    stored.gameDir = "/games";
    stored.jvmArgs = "-Xss4m";
    stored.colorMode = ColorMode::off;
    stored.pack = "hard";
    stored.seenVersion = "0.2.2";
    Settings defaults = normalize_settings(default_settings());
    for (const std::string& key : text_key_names()) {
        const bool path = key == "javaPath" || key == "gameDir";
        const std::size_t bound = path ? max_settings_path_bytes : max_settings_text_bytes;
        // The first bad text begins with the good stored value. Cutting it at the NUL would look
        // plausible, so the test asks for the default instead. The NUL is added by count because a
        // plain literal would end at it.
        const std::pair<const char*, std::string> bad_texts[] = {
            {"a NUL", text_of(stored, key) + std::string(1, '\0') + "x"},
            {"past its bound", std::string(bound + 1, 'a')},
        };
        for (const auto& [what, bad] : bad_texts) {
            SCOPED_TRACE(key + " holding " + what);
            test::Sandbox sandbox;
            // Written as raw JSON, since a save would refuse this text and the file could not be
            // made that way.
            nlohmann::ordered_json file = stored;
            file[key] = bad;
            sandbox.write_file("data/settings.json", file.dump(2));
            Settings loaded = load_settings(sandbox.data_dir());
            Settings expected = stored;
            text_of(expected, key) = text_of(defaults, key);
            EXPECT_EQ(loaded, expected);
            // What was loaded must pass the same check that a save makes, or the next save would
            // be refused.
            EXPECT_EQ(settings_refusal(loaded), std::nullopt);
        }
    }
}

TEST_F(CoreCommands, ASaveBuiltOnAStoredTextASaveWouldRefuseGoesThrough) {
    // Two texts are unusable at once, one for its NUL and one for being a byte too long, beside a
    // memory size that must be kept.
    sandbox.write_file("data/settings.json",
                       "{\"memoryMb\":6144,\"jvmArgs\":\"-Xss4m\\u0000-Xmx1G\",\"seenVersion\":\"" +
                           std::string(max_settings_text_bytes + 1, '0') + "\"}");
    start();
    // Does what the page does: takes the record that startup reports, changes one key and sends
    // all of it back.
    auto started = nlohmann::json::parse(call("startup").json);
    nlohmann::json settings = started["settings"];
    EXPECT_EQ(settings["memoryMb"], 6144);
    settings["hue"] = 120;
    auto answer = call("save_settings", nlohmann::json{{"settings", settings}}.dump());
    ASSERT_TRUE(answer.resolved) << answer.json.substr(0, 200);
    Settings expected = normalize_settings(default_settings());
    expected.memoryMb = 6144;
    expected.hue = 120;
    EXPECT_EQ(state->settings_snapshot(), expected);
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(expected));
}

TEST_F(CoreCommands, AFailedSaveChangesNothing) {
    // A plain file stands where a parent folder of the data directory would be, so creating that
    // directory fails, whatever rights the test runs with.
    sandbox.write_file("blocker", "");
    sandbox.env().set("LKL_DATA_DIR", (sandbox.root() / "blocker" / "data").string());
    start();
    Settings before = state->settings_snapshot();
    auto answer = call("save_settings", "{\"settings\":{\"memoryMb\":8192}}");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json,
              "{\"backend\":false,\"code\":\"io\",\"message\":\"Not a directory (os error 20)\"}");
    // The settings in force may change only once the write has succeeded, or they would differ
    // from what the next start reads.
    EXPECT_EQ(state->settings_snapshot(), before);
}

TEST_F(CoreCommands, ResetKeepsGameDirPackAndSeenVersion) {
    const std::string other = "http://localhost:9000";
    sandbox.write_file("data/settings.json",
                       "{\"backendUrl\":\"" + other +
                           "\",\"memoryMb\":8192,\"javaPath\":\"/j\",\"gameDir\":\"/games\","
                           "\"jvmArgs\":\"-X\",\"colorMode\":\"off\",\"hue\":5,\"pack\":\"hard\","
                           "\"seenVersion\":\"0.2.2\",\"afterLaunch\":\"keep\"}");
    // This session belongs to the default backend and cannot be used while the settings name
    // localhost:9000. The reset brings the default address back, which makes the launcher read
    // this file again.
    sandbox.write_file("data/session.json", session_file("def", 1'700'000'500, kDefaultBackend));
    start();
    EXPECT_FALSE(state->stored_session());
    state->set_pending_google_token("pending");

    auto answer = call("reset_settings");
    ASSERT_TRUE(answer.resolved) << answer.json;
    Settings expected = normalize_settings(default_settings());
    expected.gameDir = "/games";
    expected.pack = "hard";
    expected.seenVersion = "0.2.2";
    EXPECT_EQ(answer.json, json::dump_compact(expected));
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(expected));
    EXPECT_EQ(session_token(*state).value(), "def") << "the default backend's session comes back";
    EXPECT_FALSE(state->pending_google_token());
}

// Saving waits for the disk, and the window must not wait with it: while a
// save is held in its write, stopping the game is answered at once, and the
// calls made after the save wait their turn. Released, they answer in the
// order they were made, each on top of the one before.
TEST_F(CoreCommands, ASaveHeldInItsWriteHoldsUpOnlyTheSavesAfterIt) {
    test::HeldSettingsWrites writes;
    write_settings = writes.writer();
    start();
    writes.hold();

    test::SentCalls calls(dispatcher);
    // Set after the last send, so it becomes true during the hold only if no send waited for the
    // write.
    std::atomic<bool> all_sent = false;
    // Stands for the shell's main thread, which makes every call.
    std::thread window([&] {
        calls.send("first", "save_settings", R"({"settings":{"memoryMb":6144}})");
        calls.send("stop_game", "stop_game", "{}");
        calls.send("second", "save_settings",
                   R"({"settings":{"memoryMb":8192,"gameDir":"/games"}})");
        calls.send("reset", "reset_settings", "{}");
        all_sent = true;
    });
    // Waiting for the first write to begin makes sure the save is really inside its write; only
    // then do finished sends and an answer show that the window went on.
    bool answered_meanwhile =
        writes.begun(1) && test::eventually([&] { return all_sent && !calls.answered().empty(); });
    EXPECT_TRUE(answered_meanwhile) << "the window waited for the held save";
    EXPECT_EQ(calls.answered(), std::vector<std::string>{"stop_game"});
    EXPECT_EQ(writes.begun_now(), 1u) << "a later save began before the held one ended";
    // Let go before the join: if a send did wait for the write, the window thread would otherwise
    // not end and the test would hang.
    writes.let_go();
    window.join();
    // The join ends only the sending. The saves answer from tasks of the global runner, so the
    // answers are complete once it is idle.
    TaskRunner::global().wait_idle();

    ASSERT_EQ(calls.answered(),
              (std::vector<std::string>{"stop_game", "first", "second", "reset"}));
    Settings first = normalize_settings(default_settings());
    first.memoryMb = 6144;
    Settings second = normalize_settings(default_settings());
    second.memoryMb = 8192;
    second.gameDir = "/games";
    // The folder was set by the second save alone. Finding it after the reset shows that the reset
    // worked on what that save left, while the memory size went back to its default.
    Settings reset = normalize_settings(default_settings());
    reset.gameDir = "/games";
    const std::pair<std::string, const Settings*> stored[] = {
        {"first", &first}, {"second", &second}, {"reset", &reset}};
    for (const auto& [label, settings] : stored) {
        Answer answer = calls.answer(label);
        EXPECT_TRUE(answer.resolved) << label << ": " << answer.json;
        EXPECT_EQ(answer.json, json::dump_compact(*settings)) << label;
    }
    EXPECT_EQ(state->settings_snapshot(), reset);
    EXPECT_EQ(sandbox.read_file("data/settings.json"), json::dump_pretty(reset));
}

// The page sends a save and, without waiting for its answer, a command that
// reads the settings (a pack picked, then the pictures asked for). That
// command runs once the save has answered and sees what the save left in
// force: the new settings, or the old ones when the write failed. Meanwhile
// the window goes on, and stopping the game answers at once.
TEST_F(CoreCommands, ACommandAfterAHeldSaveSeesWhatThatSaveLeftInForce) {
    const fs::path before = sandbox.root() / "before";
    const fs::path after = sandbox.root() / "after";
    // Each game folder gets one picture named after itself, before.png or after.png, so the
    // gallery's answer tells which folder was searched.
    for (const fs::path& game_dir : {before, after}) {
        sandbox.write_file(game_dir / "config" / "lkc_1_21_1_nf" / "wallpapers" /
                               (game_dir.filename().string() + ".png"),
                           "x");
    }
    test::HeldSettingsWrites writes;
    write_settings = writes.writer();
    start();
    auto saving = [](const fs::path& game_dir) {
        return R"({"settings":{"gameDir":")" + game_dir.string() + R"("}})";
    };

    // Which of the two game folders a command went by, from its answer or
    // from the folder it opened.
    struct Reader {
        std::string name;
        std::string args;
        std::function<std::string(const Answer&)> game_dir_seen;
    };
    const Reader readers[] = {
        {"startup", "{}",
         [](const Answer& answer) {
             auto settings = nlohmann::json::parse(answer.json)["settings"];
             return fs::path(settings["gameDir"].get<std::string>()).filename().string();
         }},
        {"open_folder", R"({"which":"game"})",
         [this](const Answer&) {
             return opened.empty() ? std::string("nothing") : opened.back().filename().string();
         }},
        {"gallery", "{}",
         [](const Answer& answer) {
             // With any number of pictures but one, the whole answer is returned, so that the
             // failed comparison shows what came.
             auto ids = nlohmann::json::parse(answer.json);
             return ids.size() == 1 ? fs::path(ids[0].get<std::string>()).stem().string()
                                    : answer.json;
         }},
    };
    const Error disk_full = new_error(ErrorCode::io, "No space left on device (os error 28)");
    for (const Reader& reader : readers) {
        for (bool save_fails : {false, true}) {
            SCOPED_TRACE(reader.name + (save_fails ? " after a failed save" : " after a save"));
            // Undoes the hold and the failure set by an earlier round. The save that follows then
            // works and puts the "before" folder in force, which gives both outcomes a known
            // start.
            writes.let_go();
            writes.fail_with(std::nullopt);
            ASSERT_TRUE(call("save_settings", saving(before)).resolved);
            opened.clear();
            writes.hold();
            if (save_fails)
                writes.fail_with(disk_full);
            // Writes are counted over all rounds, so the held one is recognized as the next after
            // this number.
            std::size_t writes_before = writes.begun_now();

            test::SentCalls calls(dispatcher);
            std::atomic<bool> all_sent = false;
            // Stands for the shell's main thread, which makes every call.
            std::thread window([&] {
                calls.send("save", "save_settings", saving(after));
                calls.send("reader", reader.name, reader.args);
                calls.send("stop_game", "stop_game", "{}");
                all_sent = true;
            });
            bool went_on = writes.begun(writes_before + 1) &&
                           test::eventually([&] { return all_sent.load(); });
            EXPECT_TRUE(went_on) << "the window waited for the held save";
            EXPECT_EQ(calls.answered(), std::vector<std::string>{"stop_game"})
                << "only stop_game answers while the save is held";
            writes.let_go();
            window.join();
            TaskRunner::global().wait_idle();

            // The reader answers after the save in both outcomes: a failed save does not cancel
            // the command waiting behind it.
            EXPECT_EQ(calls.answered(), (std::vector<std::string>{"stop_game", "save", "reader"}));
            EXPECT_EQ(calls.answer("save").resolved, !save_fails) << calls.answer("save").json;
            Answer answer = calls.answer("reader");
            ASSERT_TRUE(answer.resolved) << answer.json;
            EXPECT_EQ(reader.game_dir_seen(answer), save_fails ? "before" : "after") << answer.json;
        }
    }
}

TEST_F(CoreCommands, OpenFolderCreatesAndOpensTheChosenFolder) {
    sandbox.write_file("data/settings.json", "{\"pack\":\"hard_core-2\"}");
    start();
    // With no gameDir stored, the folder is derived from the data directory and the pack's name.
    const fs::path instance = sandbox.data_dir() / "game" / "instances" / "hard_core-2";
    struct Case {
        std::string which;
        fs::path folder;
    };
    // The word is compared exactly. "Logs" with a capital and the empty text match neither special
    // folder, so they open the instance folder and are not refused.
    const Case cases[] = {
        {"logs", sandbox.data_dir() / "logs"},
        {"screenshots", instance / "screenshots"},
        {"game", instance},
        {"Logs", instance},
        {"", instance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        opened.clear();
        auto answer = call("open_folder", "{\"which\":\"" + c.which + "\"}");
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(answer.json, "null");
        EXPECT_TRUE(fs::is_directory(c.folder));
        EXPECT_EQ(opened, std::vector<fs::path>{c.folder});
    }
}

// A desktop's folder handler can be slow to start (a D-Bus activation). The
// folder is made in turn, and the handler started after that turn: while it
// starts, the commands behind open_folder answer, each by the settings saved
// before it, and open_folder answers once the handler has started, as ever.
TEST_F(CoreCommands, AFolderHandlerSlowToStartHoldsUpNothingBehindIt) {
    start();
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool held = true;
    bool folder_there = false;
    // Blocks the thread that starts the handler until let_go is called. Whether the folder exists
    // is noted before the wait, because it must already be there when the handler starts.
    opening = [&](const fs::path& folder) {
        std::unique_lock lock(mutex);
        started = true;
        folder_there = fs::is_directory(folder);
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    };
    auto let_go = [&] {
        std::lock_guard guard(mutex);
        held = false;
        changed.notify_all();
    };

    test::SentCalls calls(dispatcher);
    calls.send("open", "open_folder", R"({"which":"logs"})");
    calls.send("save", "save_settings", R"({"settings":{"memoryMb":8192}})");
    calls.send("startup", "startup", "{}");
    calls.send("gallery", "gallery", "{}");
    // The limit turns a handler that does not start into a false, so the test fails and does not
    // hang.
    bool handler_started = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; });
    }();
    // Three answers are those of save, startup and gallery. If the handler did not start, there is
    // nothing to wait for and the wait is skipped.
    bool others_answered =
        handler_started && test::eventually([&] { return calls.answered().size() == 3; });
    // Taken before the handler is let go, so an answer that came only afterwards is not counted.
    std::vector<std::string> answered_meanwhile = calls.answered();
    // Comes before the wait for an idle runner, which could not end while the handler is held. It
    // also comes before the first ASSERT, so an early return leaves no task using these local
    // variables.
    let_go();
    TaskRunner::global().wait_idle();

    ASSERT_TRUE(handler_started);
    EXPECT_TRUE(folder_there) << "the folder is made before the handler starts";
    EXPECT_TRUE(others_answered) << "the commands behind waited for the handler";
    // Sorted because the order among these three is not the point here.
    std::sort(answered_meanwhile.begin(), answered_meanwhile.end());
    EXPECT_EQ(answered_meanwhile, (std::vector<std::string>{"gallery", "save", "startup"}));
    EXPECT_EQ(calls.answered().back(), "open");
    EXPECT_TRUE(calls.answer("open").resolved);
    EXPECT_EQ(calls.answer("open").json, "null");
    EXPECT_EQ(opened, std::vector<fs::path>{sandbox.data_dir() / "logs"});
    // The page's startup was sent after the save and shows its 8192, so the held handler did not
    // disturb the order of the turns.
    EXPECT_EQ(nlohmann::json::parse(calls.answer("startup").json)["settings"]["memoryMb"], 8192);
}

TEST_F(CoreCommands, OpenFolderFollowsASavedGameDir) {
    start();
    const fs::path games = sandbox.root() / "games";
    ASSERT_TRUE(call("save_settings",
                     "{\"settings\":{\"gameDir\":\"" + games.string() + "\",\"pack\":\"default\"}}")
                    .resolved);
    call("open_folder", "{\"which\":\"screenshots\"}");
    // With a gameDir of its own and the pack "default", the folder lies directly beneath it,
    // without the instances level seen in OpenFolderCreatesAndOpensTheChosenFolder.
    EXPECT_EQ(opened, std::vector<fs::path>{games / "screenshots"});
}

TEST_F(CoreCommands, OpenFolderRejectsBadArgumentsWithoutTouchingAnything) {
    start();
    auto missing = call("open_folder", "{}");
    EXPECT_FALSE(missing.resolved);
    EXPECT_EQ(missing.json,
              "\"invalid args `which` for command `open_folder`: command open_folder missing "
              "required key which\"");
    auto wrong = call("open_folder", "{\"which\":5}");
    EXPECT_FALSE(wrong.resolved);
    EXPECT_EQ(wrong.json,
              "\"invalid args `which` for command `open_folder`: invalid type: integer `5`, "
              "expected a string\"");
    EXPECT_TRUE(opened.empty());
    // The arguments are read before a folder is made, so a refused call leaves no empty game
    // folder behind.
    EXPECT_FALSE(fs::exists(sandbox.data_dir() / "game"));
}

TEST_F(CoreCommands, OpenFolderReportsFailuresAsErrors) {
    sandbox.write_file("blocker", "");
    // The game folder would lie beneath a plain file, so it cannot be created.
    sandbox.write_file("data/settings.json",
                       "{\"gameDir\":\"" + (sandbox.root() / "blocker" / "mc").string() + "\"}");
    start();
    auto answer = call("open_folder", "{\"which\":\"game\"}");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json,
              "{\"backend\":false,\"code\":\"io\",\"message\":\"Not a directory (os error 20)\"}");
    EXPECT_TRUE(opened.empty()) << "nothing is opened when the folder cannot be made";

    // The logs folder does not depend on the blocked gameDir, so this time the folder is made and
    // the opener itself fails. The quotes and the line break in its message show that the answer
    // is escaped as JSON.
    open_failure = new_error(ErrorCode::io, "no \"handler\"\n");
    answer = call("open_folder", "{\"which\":\"logs\"}");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json,
              "{\"backend\":false,\"code\":\"io\",\"message\":\"no \\\"handler\\\"\\n\"}");
}

TEST_F(CoreCommands, StopGameFiresTheStoredSignalOnce) {
    start();
    EXPECT_EQ(call("stop_game").json, "null") << "no game: nothing happens";

    auto signal = StopSignal::create();
    state->store_stop_signal(signal);
    // A poll with a limit of 0 only asks and does not wait: 0 means that nothing has fired yet,
    // and after the stop the same question gives 1.
    pollfd before{signal->poll_fd(), POLLIN, 0};
    ASSERT_GE(before.fd, 0);
    EXPECT_EQ(::poll(&before, 1, 0), 0);

    auto answer = call("stop_game");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, "null");
    EXPECT_TRUE(test::has_fired(*signal));
    pollfd after{signal->poll_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&after, 1, 0), 1);
    EXPECT_FALSE(state->take_stop_signal()) << "the slot is empty afterwards";

    // The first stop took the signal out of its slot, so this call finds none and still answers
    // null.
    EXPECT_EQ(call("stop_game").json, "null");
}

TEST(StopSignal, WakesAPollerAndStaysReadableThroughASecondFire) {
    auto signal = StopSignal::create();
    ASSERT_GE(signal->poll_fd(), 0);
    pollfd before{signal->poll_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&before, 1, 0), 0);
    // Blocks until the fire, as the game watcher does beside the pidfd; the
    // limit only keeps a signal that never wakes from hanging the test.
    std::thread poller([signal] {
        pollfd watched{signal->poll_fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&watched, 1, 30'000), 1);
    });
    // May come before the other thread reaches its poll. The descriptor is then already readable
    // and the poll returns at once, so the test holds in either order.
    signal->fire();
    poller.join();
    // Firing again must not undo the first: the descriptor stays readable, so a watcher that polls
    // late still sees the stop.
    signal->fire();
    EXPECT_TRUE(test::has_fired(*signal));
    pollfd after{signal->poll_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&after, 1, 0), 1);
}

}  // namespace
}  // namespace lkl::app
