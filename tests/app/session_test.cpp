/*
 * Saves, loads and removes a session in `session.json` and checks what is on disk and what comes
 * back. Saving is judged by the exact bytes and permission bits, loading by handwritten text. The
 * current time and the backend address are arguments of the load, so the results don't depend on
 * the machine's clock. Each test works in its own sandbox, so no file carries over from one to the
 * next.
 */
#include "app/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace lkl::app {
namespace {

const std::string kBackend = "https://larkspire.example.net";

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// regular file's 0100600 gives 0600. A path that can't be read gives 0, which makes a comparison
// with 0600 or 0700 fail.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

TEST(SessionFile, IsCompactInKeyOrderAndPrivate) {
    test::Sandbox sandbox;
    // Two nested levels, so that the mode of the folder in between is checked as well as that of
    // the last one.
    auto data = sandbox.root() / "new" / "data";
    // The quote must come out escaped and the Cyrillic name as plain UTF-8. The negative expiry is
    // written as given: saving doesn't judge whether a session is still valid.
    Session session{"tok\"en", -5, "Аня", "http://localhost:8080"};
    ASSERT_TRUE(save_session(session, data).ok());
    std::string expected =
        "{\"session\":\"tok\\\"en\",\"expiresAt\":-5,\"name\":\"Аня\",\"backend\":\"http://"
        "localhost:8080\"}";
    EXPECT_EQ(sandbox.read_file(data / "session.json"), expected);
    EXPECT_EQ(mode_of(data / "session.json"), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(sandbox.root() / "new"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(data / "session.json.tmp"));
}

TEST(SessionFile, AnOverwrittenFileStaysPrivate) {
    test::Sandbox sandbox;
    sandbox.write_file("data/session.json", "{}");
    // Set explicitly so that the test starts from a readable file whatever the umask; a save that
    // kept the old mode would end at 0644.
    std::filesystem::permissions(sandbox.data_dir() / "session.json", std::filesystem::perms(0644));
    ASSERT_TRUE(save_session(Session{"t", 10, "n", kBackend}, sandbox.data_dir()).ok());
    EXPECT_EQ(mode_of(sandbox.data_dir() / "session.json"), 0600u);
}

TEST(LoadSession, UsesOnlyAValidUnexpiredSessionOfTheSameBackend) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        const char* what;
        std::string text;
        bool used;
    };
    // The expiry is pasted in without quotes, so a case that wants a JSON string brings its own.
    auto file = [](std::string expires, std::string backend) {
        return "{\"session\":\"tok\",\"expiresAt\":" + expires +
               ",\"name\":\"ann\",\"backend\":\"" + backend + "\"}";
    };
    // The expiry must be greater than the clock: 1700000000 is refused, 1700000001 accepted.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds. The backend must
    // match character for character.
    const Case cases[] = {
        {"expires now", file("1700000000", kBackend), false},
        {"expires a second later", file("1700000001", kBackend), true},
        {"expired", file("5", kBackend), false},
        {"negative", file("-1700000001", kBackend), false},
        {"backend with a slash more", file("1700000001", kBackend + "/"), false},
        {"backend in capitals", file("1700000001", "https://LARKSPIRE.example.net"), false},
        {"expiry as text", file("\"1700000001\"", kBackend), false},
        {"expiry out of range", file("9223372036854775808", kBackend), false},
        {"without name",
         "{\"session\":\"tok\",\"expiresAt\":1700000001,\"backend\":\"" + kBackend + "\"}", false},
        {"null name",
         "{\"session\":\"tok\",\"expiresAt\":1700000001,\"name\":null,\"backend\":\"" + kBackend +
             "\"}",
         false},
        {"extra keys",
         "{\"x\":[1],\"session\":\"tok\",\"expiresAt\":1700000001,\"name\":\"ann\",\"backend\":\"" +
             kBackend + "\"}",
         true},
        {"not json", "session", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox sandbox;
        sandbox.write_file("data/session.json", c.text);
        auto session = load_session(sandbox.data_dir(), kBackend, now);
        EXPECT_EQ(session.has_value(), c.used);
        // The check above doesn't stop the test when it fails, so an empty result must not be
        // dereferenced here.
        if (session) {
            EXPECT_EQ(*session, (Session{"tok", 1700000001, "ann", kBackend}));
        }
        // Reading never removes or rewrites the file.
        EXPECT_EQ(sandbox.read_file("data/session.json"), c.text);
    }
}

TEST(LoadSession, MissingFileGivesNone) {
    test::Sandbox sandbox;
    EXPECT_FALSE(load_session(sandbox.data_dir(), kBackend, 0).has_value());
}

TEST(LoadSession, AClockBefore1970CountsAsTheEpoch) {
    test::Sandbox sandbox;
    ASSERT_TRUE(save_session(Session{"t", 1, "n", kBackend}, sandbox.data_dir()).ok());
    EXPECT_TRUE(load_session(sandbox.data_dir(), kBackend, -100).has_value());
    // This is the deciding half: taken as it is, -100 would lie before expiry 0 and the session
    // would be used. Counted as 0, the clock has reached the expiry.
    ASSERT_TRUE(save_session(Session{"t", 0, "n", kBackend}, sandbox.data_dir()).ok());
    EXPECT_FALSE(load_session(sandbox.data_dir(), kBackend, -100).has_value());
}

TEST(RemoveSessionFile, IgnoresAMissingFile) {
    test::Sandbox sandbox;
    // Nothing has been written yet, so this call meets the missing file; the second call shows
    // that an existing one does go.
    remove_session_file(sandbox.data_dir());
    sandbox.write_file("data/session.json", "{}");
    remove_session_file(sandbox.data_dir());
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "session.json"));
}

}  // namespace
}  // namespace lkl::app
