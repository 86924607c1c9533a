/*
 * Normalises, loads and saves settings, and compares the results with tables of edge cases and
 * with exact file text. Loading normalises what it read and falls back to defaults, while saving
 * writes the values as given. Expected results of a load therefore start from the normalised
 * defaults, and the writer can be tested with a number that is out of range. The file tests work
 * in sandboxes, so no test sees the settings of another.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/json_write.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

const std::string kDefaultBackend = "https://larkspire.example.net";

// The expected text is also fed back in as input, so it must be a form that normalising leaves
// alone. `PrintTo` has to stay in the namespace of this type, because GoogleTest finds it by
// argument-dependent lookup.
struct UrlCase {
    std::string input;
    std::string expected;
};

// Shows the case in test names and failures instead of its raw bytes.
void PrintTo(const UrlCase& c, std::ostream* out) {
    *out << "[" << c.input << "]";
}

class BackendUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BackendUrl, NormalisesOnceForAll) {
    EXPECT_EQ(normalize_backend_url(GetParam().input), GetParam().expected)
        << "input: [" << GetParam().input << "]";
    // The saved address is normalised again at the next start.
    EXPECT_EQ(normalize_backend_url(GetParam().expected), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackendUrl,
    ::testing::Values(
        UrlCase{"", kDefaultBackend}, UrlCase{" \t/// \n", kDefaultBackend},
        UrlCase{"\u3000//\u00a0", kDefaultBackend},
        UrlCase{"  localhost:8080/// ", "http://localhost:8080"},
        UrlCase{"localhost", "http://localhost"}, UrlCase{"localhost/api/", "http://localhost/api"},
        UrlCase{"127.0.0.1:3000", "http://127.0.0.1:3000"},
        UrlCase{"127.1.2.3/v1", "http://127.1.2.3/v1"}, UrlCase{"[::1]", "http://[::1]"},
        UrlCase{"[::1]:9000/x", "http://[::1]:9000/x"},
        // Only this machine gets plain http; look-alike names are other hosts.
        UrlCase{"localhostfoo", "https://localhostfoo"},
        UrlCase{"localhost.example.org", "https://localhost.example.org"},
        UrlCase{"127.example.org", "https://127.example.org"},
        UrlCase{"127.0.0.1.example.org", "https://127.0.0.1.example.org"},
        UrlCase{"127.0.0.256", "https://127.0.0.256"}, UrlCase{"127.0.0", "https://127.0.0"},
        UrlCase{"128.0.0.1", "https://128.0.0.1"},
        UrlCase{"localhost@evil.example", "https://localhost@evil.example"},
        UrlCase{"localhost:abc", "https://localhost:abc"}, UrlCase{"[::2]:80", "https://[::2]:80"},
        UrlCase{"LOCALHOST:8080", "https://LOCALHOST:8080"},
        UrlCase{"backend.example.org/", "https://backend.example.org"},
        // White space before trailing slashes goes with them.
        UrlCase{"example.org /", "https://example.org"},
        UrlCase{"example.org/ \u00a0/ ", "https://example.org"},
        // A scheme is kept as written; only blanks and trailing slashes go.
        UrlCase{" http://10.0.0.5:8000/base/// ", "http://10.0.0.5:8000/base"},
        UrlCase{"ftp://files", "ftp://files"},
        // Slashes go before the scheme test, so a bare scheme is a host name.
        UrlCase{"http://", "https://http:"}));

// Each case changes the defaults through `edit`, normalises the result and looks only at the
// fields it is about.
TEST(NormalizeSettings, BringsEveryFieldIntoRange) {
    struct Case {
        const char* what;
        // Plain function pointers, so the lambdas in the table can't capture anything; each case
        // must carry its values in its own body.
        void (*edit)(Settings&);
        void (*check)(const Settings&);
    };
    // Memory is clamped to 1024..32768, but hue wraps around the circle: 360 gives 0, and 65535
    // gives 15, since 182 * 360 = 65520. A pack name is kept or dropped whole, without repair: up
    // to 32 characters, and a capital, blank, dot or slash makes it empty. Even `ab ` is dropped
    // rather than trimmed, unlike the paths and arguments further down.
    const Case cases[] = {
        {"memory 0", [](Settings& s) { s.memoryMb = 0; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 1024u); }},
        {"memory 1024", [](Settings& s) { s.memoryMb = 1024; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 1024u); }},
        {"memory 1025", [](Settings& s) { s.memoryMb = 1025; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 1025u); }},
        {"memory 32768", [](Settings& s) { s.memoryMb = 32768; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 32768u); }},
        {"memory 32769", [](Settings& s) { s.memoryMb = 32769; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 32768u); }},
        {"memory max", [](Settings& s) { s.memoryMb = 4294967295u; },
         [](const Settings& s) { EXPECT_EQ(s.memoryMb, 32768u); }},
        {"hue 359", [](Settings& s) { s.hue = 359; },
         [](const Settings& s) { EXPECT_EQ(s.hue, 359); }},
        {"hue 360", [](Settings& s) { s.hue = 360; },
         [](const Settings& s) { EXPECT_EQ(s.hue, 0); }},
        {"hue 65535", [](Settings& s) { s.hue = 65535; },
         [](const Settings& s) { EXPECT_EQ(s.hue, 15); }},
        {"pack valid", [](Settings& s) { s.pack = "hard_core-2"; },
         [](const Settings& s) { EXPECT_EQ(s.pack, "hard_core-2"); }},
        {"pack 32", [](Settings& s) { s.pack = std::string(32, 'a'); },
         [](const Settings& s) { EXPECT_EQ(s.pack, std::string(32, 'a')); }},
        {"pack 33", [](Settings& s) { s.pack = std::string(33, 'a'); },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack upper", [](Settings& s) { s.pack = "Hard"; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack space", [](Settings& s) { s.pack = "a b"; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack trailing space", [](Settings& s) { s.pack = "ab "; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack dot", [](Settings& s) { s.pack = "a.b"; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack dotdot", [](Settings& s) { s.pack = ".."; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"pack slash", [](Settings& s) { s.pack = "a/b"; },
         [](const Settings& s) { EXPECT_EQ(s.pack, ""); }},
        {"texts trimmed",
         [](Settings& s) {
             // The non-ASCII blanks must be trimmed like spaces and tabs. In the arguments only
             // the outer blanks may go, since the inner one separates two options.
             s.javaPath = "\u00a0/usr/bin/java\u3000";
             s.gameDir = " \t/games \n";
             s.jvmArgs = "  -Xss2m -Dx=1  ";
         },
         [](const Settings& s) {
             EXPECT_EQ(s.javaPath, "/usr/bin/java");
             EXPECT_EQ(s.gameDir, "/games");
             EXPECT_EQ(s.jvmArgs, "-Xss2m -Dx=1");
         }},
        {"seenVersion kept", [](Settings& s) { s.seenVersion = " 0.2.2 "; },
         [](const Settings& s) { EXPECT_EQ(s.seenVersion, " 0.2.2 "); }},
        {"backend", [](Settings& s) { s.backendUrl = "localhost:8080/"; },
         [](const Settings& s) { EXPECT_EQ(s.backendUrl, "http://localhost:8080"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so an edit can't leak into the next one.
        Settings settings = default_settings();
        c.edit(settings);
        c.check(normalize_settings(settings));
    }
}

// The raw defaults lack the scheme, so they differ from what a load returns even when no file
// exists.
TEST(DefaultSettings, HoldTheBareHostUntilNormalised) {
    Settings defaults = default_settings();
    EXPECT_EQ(defaults.backendUrl, "larkspire.example.net");
    EXPECT_EQ(normalize_settings(defaults).backendUrl, kDefaultBackend);
}

// The baseline for the load tests. Comparing with `default_settings()` directly would fail on the
// backend address alone.
Settings normalized_defaults() {
    return normalize_settings(default_settings());
}

TEST(LoadSettings, FallsBackToTheDefaultsForAnyInvalidFile) {
    // One bad value discards the whole file, not just its own field. Whole numbers must be written
    // as integers, so 8192.0 and 1e3 fail too. 4294967296 and 65536 are each one more than 32 and
    // 16 unsigned bits hold. A null is not treated as a missing key, and a repeated key is an
    // error even though both values would be valid.
    const char* invalid[] = {
        "",
        "null",
        "[]",
        "\"text\"",
        "{} x",
        "\xEF\xBB\xBF{}",  // a byte-order mark is not white space
        "{\"memoryMb\": -1}",
        "{\"memoryMb\": 8192.0}",
        "{\"memoryMb\": 1e3}",
        "{\"memoryMb\": 4294967296}",
        "{\"memoryMb\": \"8192\"}",
        "{\"hue\": 65536}",
        "{\"pack\": null}",
        "{\"colorMode\": 1}",
        "{\"afterLaunch\": null}",
        "{\"pack\": \"a\", \"pack\": \"b\"}",
        "{\"memoryMb\": 2048",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        test::Sandbox sandbox;
        sandbox.write_file("data/settings.json", text);
        EXPECT_EQ(load_settings(sandbox.data_dir()), normalized_defaults());
    }
    // A sandbox without a settings file, apart from those in the loop.
    test::Sandbox sandbox;
    EXPECT_EQ(load_settings(sandbox.data_dir()), normalized_defaults()) << "missing file";
}

TEST(LoadSettings, MissingKeysTakeTheDefaultsAndUnknownKeysAreSkipped) {
    test::Sandbox sandbox;
    // Key names are case-sensitive: `MemoryMb` counts as unknown, so its 9999 must not replace the
    // 2048. Blanks before and line breaks after the object are allowed, unlike the stray `x` in
    // the invalid list.
    sandbox.write_file("data/settings.json",
                       " {\"memoryMb\": 2048, \"unknown\": [1, {\"x\": null}], \"MemoryMb\": 9999,"
                       " \"pack\": \"hard\"}\n\n");
    Settings expected = normalized_defaults();
    expected.memoryMb = 2048;
    expected.pack = "hard";
    EXPECT_EQ(load_settings(sandbox.data_dir()), expected);
    // The backend is missing from the file, so this shows that a default filled in for a missing
    // key is normalised as well.
    EXPECT_EQ(load_settings(sandbox.data_dir()).backendUrl, kDefaultBackend);
}

// The colour mode and the after-launch choice take only their own texts,
// exactly; any other string gives the default and leaves the rest of the file
// in force.
TEST(LoadSettings, AColorModeOrAfterLaunchOutsideItsSetGivesTheDefault) {
    struct Case {
        const char* what;
        const char* text;
        // Both expected values are given in each case, although its text sets only one of them;
        // the other must stay at its default.
        ColorMode color_mode;
        AfterLaunch after_launch;
    };
    const Case cases[] = {
        {"colorMode capital", R"({"colorMode":"Manual"})", ColorMode::dynamic, AfterLaunch::close},
        {"colorMode blank", R"({"colorMode":" manual"})", ColorMode::dynamic, AfterLaunch::close},
        {"colorMode manual", R"({"colorMode":"manual"})", ColorMode::manual, AfterLaunch::close},
        {"colorMode off", R"({"colorMode":"off"})", ColorMode::off, AfterLaunch::close},
        {"afterLaunch empty", R"({"afterLaunch":""})", ColorMode::dynamic, AfterLaunch::close},
        {"afterLaunch capital", R"({"afterLaunch":"Keep"})", ColorMode::dynamic,
         AfterLaunch::close},
        {"afterLaunch keep", R"({"afterLaunch":"keep"})", ColorMode::dynamic, AfterLaunch::keep},
        {"afterLaunch hide", R"({"afterLaunch":"hide"})", ColorMode::dynamic, AfterLaunch::hide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox sandbox;
        std::string text = c.text;
        // Inserted right after the opening brace, so `{"colorMode":"off"}` becomes
        // `{"hue":12,"colorMode":"off"}`. The comma relies on each text having a key of its own.
        // Since the default hue is 340, a 12 in the result proves that the file was not discarded
        // as a whole.
        text.insert(1, R"("hue":12,)");
        sandbox.write_file("data/settings.json", text);
        Settings expected = normalized_defaults();
        expected.hue = 12;
        expected.colorMode = c.color_mode;
        expected.afterLaunch = c.after_launch;
        EXPECT_EQ(load_settings(sandbox.data_dir()), expected);
    }
}

TEST(LoadSettings, NormalisesWithoutRewritingTheFile) {
    test::Sandbox sandbox;
    // 100000 fits the field's type, so the file is valid and the value is clamped to 32768. A
    // number too large for the type would have given the default 4096 instead.
    const std::string text = "{\"memoryMb\": 100000}";
    sandbox.write_file("data/settings.json", text);
    EXPECT_EQ(load_settings(sandbox.data_dir()).memoryMb, 32768u);
    EXPECT_EQ(sandbox.read_file("data/settings.json"), text);
}

// Every field differs from its default, so one that the writer or the reader forgot shows up in
// the round trip. The texts hold characters that JSON must escape, next to Cyrillic letters that
// stay as they are.
Settings unusual_settings() {
    Settings s;
    s.backendUrl = "http://localhost:8080";
    s.memoryMb = 100000;  // written as given: the file writer does not normalise
    s.javaPath = "C:\\java \"17\"";
    s.gameDir = "/игры/mc";
    s.jvmArgs = "-Xss1m\n\x01";
    s.colorMode = ColorMode::manual;
    s.hue = 12;
    s.pack = "hard_core-2";
    s.seenVersion = "0.2.2";
    s.afterLaunch = AfterLaunch::keep;
    return s;
}

TEST(SettingsFile, HasTheExactPrettyFormAndReadsBack) {
    test::Sandbox sandbox;
    ASSERT_TRUE(save_settings_file(unusual_settings(), sandbox.data_dir()).ok());
    // Two spaces of indent, one key per line in a fixed order, and no line break after the closing
    // brace.
    const std::string expected =
        "{\n"
        "  \"backendUrl\": \"http://localhost:8080\",\n"
        "  \"memoryMb\": 100000,\n"
        "  \"javaPath\": \"C:\\\\java \\\"17\\\"\",\n"
        "  \"gameDir\": \"/игры/mc\",\n"
        "  \"jvmArgs\": \"-Xss1m\\n\\u0001\",\n"
        "  \"colorMode\": \"manual\",\n"
        "  \"hue\": 12,\n"
        "  \"pack\": \"hard_core-2\",\n"
        "  \"seenVersion\": \"0.2.2\",\n"
        "  \"afterLaunch\": \"keep\"\n"
        "}";
    EXPECT_EQ(sandbox.read_file("data/settings.json"), expected);
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "settings.json.tmp"));
    // Parsing alone doesn't normalise: the memory comes back as 100000, where `load_settings`
    // would return 32768.
    auto back = read_settings(expected);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, unusual_settings());
}

TEST(SettingsFile, CompactFormKeepsTheKeyOrder) {
    // Also pins the default values themselves, such as 4096 MB and hue 340, so changing a default
    // means changing this text.
    EXPECT_EQ(
        json::dump_compact(normalized_defaults()),
        "{\"backendUrl\":\"https://larkspire.example.net\",\"memoryMb\":4096,\"javaPath\":\"\","
        "\"gameDir\":\"\",\"jvmArgs\":\"\",\"colorMode\":\"dynamic\",\"hue\":340,\"pack\":\"\","
        "\"seenVersion\":\"\",\"afterLaunch\":\"close\"}");
}

TEST(SettingsFile, CreatesAMissingDataDirectoryPrivately) {
    test::Sandbox sandbox;
    // Neither level exists yet, so the save has to create the parent as well.
    auto data = sandbox.root() / "fresh" / "zo-zazerede";
    ASSERT_TRUE(save_settings_file(default_settings(), data).ok());
    struct stat info {};
    // Must hold before the mode is compared: if the call fails, `info` stays zeroed and the next
    // check would report a misleading mode.
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
}

TEST(SettingsFile, FailsWithIoWhenTheDataDirectoryCannotBeMade) {
    test::Sandbox sandbox;
    // A plain file stands where the parent folder should be, so creating `data` below it fails
    // with ENOTDIR, which is 20 on Linux. The caller gets the general code `io` and the system's
    // own text with that number.
    sandbox.write_file("blocker", "a file, not a folder");
    auto result = save_settings_file(default_settings(), sandbox.root() / "blocker" / "data");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace lkl::app
