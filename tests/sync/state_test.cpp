#include "sync/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/write_limit.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl::sync {
namespace {

TEST(StateWriter, ExactBytes) {
    EXPECT_EQ(json::dump_pretty(State{}),
              "{\n"
              "  \"neoforge\": \"\",\n"
              "  \"manifestVersion\": \"\",\n"
              "  \"files\": []\n"
              "}");

    EXPECT_EQ(json::dump_pretty(State{
                  .neoforge = "", .manifest_version = "7", .files = {"mods/a.jar", "options.txt"}}),
              "{\n"
              "  \"neoforge\": \"\",\n"
              "  \"manifestVersion\": \"7\",\n"
              "  \"files\": [\n"
              "    \"mods/a.jar\",\n"
              "    \"options.txt\"\n"
              "  ]\n"
              "}");

    // Quotes, backslashes and control characters are escaped; other characters
    // stay UTF-8.
    EXPECT_EQ(json::dump_pretty(State{.neoforge = "21.1.77",
                                      .manifest_version = "q\"b\\\n\t\x01",
                                      .files = {"config/\xD0\xB6.toml"}}),
              "{\n"
              "  \"neoforge\": \"21.1.77\",\n"
              "  \"manifestVersion\": \"q\\\"b\\\\\\n\\t\\u0001\",\n"
              "  \"files\": [\n"
              "    \"config/\xD0\xB6.toml\"\n"
              "  ]\n"
              "}");

    EXPECT_EQ(
        json::dump_compact(State{.manifest_version = "7", .files = {"mods/a.jar", "options.txt"}}),
        R"({"neoforge":"","manifestVersion":"7","files":["mods/a.jar","options.txt"]})");

    // The text is the pretty writer's, whatever the texts hold: every escape,
    // DEL, UTF-8, and invalid UTF-8 (replaced).
    const std::vector<State> states{
        State{},
        State{.files = {"a"}},
        State{.neoforge = "\x7F", .manifest_version = "", .files = {"", " ", "~", "x/y z"}},
        State{.neoforge = "\b\f\n\r\t\x1F",
              .manifest_version = "\xFF\xC3(",
              .files = {"\"", "\\", "\xD0\xB6", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
                        "a\xC0\xAF"
                        "b"}},
    };
    for (const State& state : states)
        EXPECT_EQ(pack_state_text(state), json::dump_pretty(state));
}

struct ReadCase {
    const char* name;
    std::string text;
    State expected;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.name;
}

class StateReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StateReading, AllOrNothing) {
    EXPECT_EQ(parse_sync_state(GetParam().text), GetParam().expected);
}

const State full{.neoforge = "21.1.77", .manifest_version = "3", .files = {"a", "b"}};

INSTANTIATE_TEST_SUITE_P(
    Table, StateReading,
    ::testing::Values(
        ReadCase{"empty_object", "{}", State{}},
        ReadCase{"full", R"({"neoforge":"21.1.77","manifestVersion":"3","files":["a","b"]})", full},
        ReadCase{
            "extra_keys",
            R"({"x":{"y":[1]},"neoforge":"21.1.77","manifestVersion":"3","files":["a","b"],"z":null})",
            full},
        ReadCase{"only_files", R"({"files":["a"]})", State{.files = {"a"}}},
        ReadCase{"written_form_reads_back", json::dump_pretty(full), full},
        ReadCase{"null_neoforge_loses_all",
                 R"({"neoforge":null,"manifestVersion":"3","files":["a","b"]})", State{}},
        ReadCase{"wrong_type_files", R"({"neoforge":"x","files":"a"})", State{}},
        ReadCase{"number_in_files", R"({"neoforge":"x","files":["a",1]})", State{}},
        ReadCase{"key_twice", R"({"neoforge":"x","neoforge":"x"})", State{}},
        ReadCase{"text_after_object", R"({"neoforge":"x"} {})", State{}},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"neoforge\":\"x\"}", State{}},
        ReadCase{"malformed", R"({"neoforge":"x")", State{}},
        ReadCase{"array", R"(["x"])", State{}}, ReadCase{"empty_text", "", State{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFile, MissingOrUnreadableGivesEmptyAndWriteReplacesWhole) {
    test::Sandbox sandbox;
    const std::filesystem::path dir = sandbox.root() / "instance";
    EXPECT_EQ(read_sync_state(dir), State{}) << "no directory";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(read_sync_state(dir), State{}) << "no file";

    // A folder in the file's place cannot be read either.
    std::filesystem::create_directory(dir / ".zo-zazerede.json");
    EXPECT_EQ(read_sync_state(dir), State{});
    std::filesystem::remove(dir / ".zo-zazerede.json");

    ASSERT_TRUE(write_sync_state(dir, full).ok());
    EXPECT_EQ(sandbox.read_file(dir / ".zo-zazerede.json"), json::dump_pretty(full));
    EXPECT_FALSE(std::filesystem::exists(dir / ".zo-zazerede.json.tmp"));
    EXPECT_EQ(read_sync_state(dir), full);

    State next{.neoforge = full.neoforge, .manifest_version = "4", .files = {}};
    ASSERT_TRUE(write_sync_state(dir, next).ok());
    EXPECT_EQ(read_sync_state(dir), next);

    auto failed = write_sync_state(sandbox.root() / "missing" / "dir", full);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), "io");
}

// A pass that changes nothing must not wait for the disk: a file that holds
// the very text its record is written as is known by its stamp, which stays
// true until the file is written again, by a sync (a new file moved onto the
// name) or in place; a file with the same record in another text has no
// stamp, so a sync writes it anew.
TEST(StateFile, IsKnownToHoldItsTextUntilItIsWrittenAgain) {
    test::Sandbox sandbox;
    const std::filesystem::path dir = sandbox.root() / "instance";
    const std::filesystem::path file = dir / state_file_name;
    std::filesystem::create_directories(dir);
    EXPECT_EQ(read_sync_state_file(dir).written_as, std::nullopt) << "no file";

    ASSERT_TRUE(write_sync_state(dir, full).ok());
    StateFile first = read_sync_state_file(dir);
    EXPECT_EQ(first.state, full);
    ASSERT_TRUE(first.written_as);
    EXPECT_TRUE(state_file_holds(dir, *first.written_as)) << "nothing changed";

    State next = full;
    next.files.push_back("mods/z.jar");
    ASSERT_TRUE(write_sync_state(dir, next).ok());
    EXPECT_FALSE(state_file_holds(dir, *first.written_as)) << "a new file moved onto the name";
    EXPECT_EQ(sandbox.read_file(file), pack_state_text(next));

    // Written again with the same record: still a new file.
    StateFile second = read_sync_state_file(dir);
    ASSERT_TRUE(second.written_as);
    ASSERT_TRUE(write_sync_state(dir, next).ok());
    EXPECT_FALSE(state_file_holds(dir, *second.written_as));

    // Changed in place, the same inode: its length and change time tell.
    StateFile third = read_sync_state_file(dir);
    ASSERT_TRUE(third.written_as);
    {
        std::ofstream out(file, std::ios::app);
        out << " ";
    }
    EXPECT_FALSE(state_file_holds(dir, *third.written_as));

    // The same record, but not the text this launcher writes: no stamp.
    sandbox.write_file(file, json::dump_compact(next));
    StateFile compact = read_sync_state_file(dir);
    EXPECT_EQ(compact.state, next);
    EXPECT_EQ(compact.written_as, std::nullopt);
}

// The state write on a disk that refuses it, in a child: "io" with the
// system's text, and the state of the last synchronisation stays whole.
TEST(StateFile, ARefusedWriteFailsWithIoAndKeepsTheOldState) {
    struct Row {
        const char* name;
        test::DiskRefusal refusal;
        bool read_only_folder;
        std::string message;
    };
    const std::vector<Row> rows{
        {"a write limit", {.file_size_limit = 16}, false, "File too large (os error 27)"},
        {"a read-only game folder",
         {.honour_permissions = true},
         true,
         "Permission denied (os error 13)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::Sandbox sandbox;
        const std::filesystem::path dir = sandbox.root() / "instance";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(write_sync_state(dir, full).ok());
        State next{.neoforge = "21.1.80", .manifest_version = "8", .files = {"mods/b.jar"}};

        test::ChildEnd end;
        {
            std::optional<test::ReadOnlyFolder> read_only;
            if (row.read_only_folder)
                read_only.emplace(dir);
            end = test::run_in_child(row.refusal, [&] {
                ignore_write_limit_signal();  // as the launcher does at start
                auto written = write_sync_state(dir, next);
                return written.ok() ? std::string("ok") : json::dump_compact(written.error());
            });
        }
        ASSERT_TRUE(end.exited_with(0)) << end.output;
        EXPECT_EQ(end.output, json::dump_compact(new_error(ErrorCode::io, row.message)));
        EXPECT_EQ(sandbox.read_file(dir / state_file_name), json::dump_pretty(full));
        EXPECT_EQ(test::names_in(dir), std::set<std::string>{std::string(state_file_name)});
    }
}

}  // namespace
}  // namespace lkl::sync
