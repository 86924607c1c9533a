/*
 * Pins down what the readers for version files, version lists and asset indexes accept, and how
 * their failures are worded. A table of small documents goes through parse_version_json, with two
 * helpers that wrap an argument or a library into a whole document. Separate tests then look at
 * the values that were read, at failure positions and at repeated keys. The last test goes through
 * read_version_json, which adds the file access and the check of version ids to the parsing.
 */
#include "minecraft/version_json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"

namespace lkl::minecraft {
namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct DocumentCase {
    const char* name;
    std::string text;
    // Empty when the document must read; otherwise the failure's message (the
    // position is checked separately where it matters).
    std::string failure;
};

// googletest prints a parameter through this operator, so a failing row shows its name instead of
// its raw bytes. It must stay in the namespace of DocumentCase to be found.
std::ostream& operator<<(std::ostream& out, const DocumentCase& c) {
    return out << c.name;
}

class VersionJsonReading : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(VersionJsonReading, ReadsOrFailsWithTheExpectedMessage) {
    const DocumentCase& c = GetParam();
    auto result = parse_version_json(c.text);
    if (c.failure.empty()) {
        EXPECT_TRUE(result.ok()) << result.error().text();
    } else {
        // The test has to stop here if the document was read, because there is no error to look at
        // then.
        ASSERT_FALSE(result.ok()) << "read although it should fail";
        // The message is the bare wording; text() would add the line and column to it.
        EXPECT_EQ(result.error().message, c.failure);
    }
}

// An argument of the wrong shape gives this one message whatever the detail is: a number, a
// missing value or a rule without its action.
const std::string arg_message = "data did not match any variant of untagged enum Arg";

// The text is pasted in unchanged, so it may hold several elements separated by commas, or broken
// JSON on purpose.
std::string with_game(const std::string& element) {
    return R"({"id":"a","arguments":{"game":[)" + element + "]}}";
}
// As with arguments, one call can carry several libraries separated by commas.
std::string with_library(const std::string& library) {
    return R"({"id":"a","libraries":[)" + library + "]}";
}

// The rows fix these rules. A known key given twice fails, even with equal or null values, while
// unknown keys may have any shape but must be well-formed JSON. Null stands for a missing value in
// optional fields only, not in arguments, libraries or argument lists. A size must be a whole
// number of 64 bits: 18446744073709551615 reads, and one more is taken for a floating point number
// and refused, just as 1e3 is. A syntax error inside an argument keeps its own message instead of
// the general one for arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionJsonReading,
    ::testing::Values(
        DocumentCase{"only_id", R"({"id":"1.21.1"})", ""},
        DocumentCase{"missing_id", R"({"mainClass":"x"})", "missing field `id`"},
        DocumentCase{"id_in_capitals_is_an_extra_key", R"({"ID":"1.21.1"})", "missing field `id`"},
        DocumentCase{"id_twice_equal", R"({"id":"a","id":"a"})", "duplicate field `id`"},
        DocumentCase{"optional_twice_null", R"({"id":"a","mainClass":null,"mainClass":null})",
                     "duplicate field `mainClass`"},
        DocumentCase{"libraries_twice", R"({"id":"a","libraries":[],"libraries":[]})",
                     "duplicate field `libraries`"},
        DocumentCase{
            "nulls_for_optionals",
            R"({"id":"a","inheritsFrom":null,"mainClass":null,"downloads":null,"assetIndex":null})",
            ""},
        DocumentCase{"arguments_null", R"({"id":"a","arguments":null})",
                     "invalid type: null, expected struct Arguments"},
        DocumentCase{"libraries_null", R"({"id":"a","libraries":null})",
                     "invalid type: null, expected a sequence"},
        DocumentCase{"game_null", R"({"id":"a","arguments":{"game":null}})",
                     "invalid type: null, expected a sequence"},
        DocumentCase{"downloads_wrong_type", R"({"id":"a","downloads":5})",
                     "invalid type: integer `5`, expected struct Downloads"},
        DocumentCase{"document_not_an_object", R"([])",
                     "invalid type: sequence, expected struct VersionJson"},
        DocumentCase{"downloads_without_client", R"({"id":"a","downloads":{}})",
                     "missing field `client`"},
        DocumentCase{"artifact_url_null", R"({"id":"a","downloads":{"client":{"url":null}}})",
                     "invalid type: null, expected a string"},
        DocumentCase{"size_zero", R"({"id":"a","downloads":{"client":{"size":0}}})", ""},
        DocumentCase{"size_max",
                     R"({"id":"a","downloads":{"client":{"size":18446744073709551615}}})", ""},
        DocumentCase{"size_too_large",
                     R"({"id":"a","downloads":{"client":{"size":18446744073709551616}}})",
                     "invalid type: floating point `18446744073709551616`, expected u64"},
        DocumentCase{"size_negative", R"({"id":"a","downloads":{"client":{"size":-1}}})",
                     "invalid value: integer `-1`, expected u64"},
        DocumentCase{"size_fraction", R"({"id":"a","downloads":{"client":{"size":1.5}}})",
                     "invalid type: floating point `1.5`, expected u64"},
        DocumentCase{"size_exponent", R"({"id":"a","downloads":{"client":{"size":1e3}}})",
                     "invalid type: floating point `1e3`, expected u64"},
        DocumentCase{"size_as_string", R"({"id":"a","downloads":{"client":{"size":"5"}}})",
                     "invalid type: string \"5\", expected u64"},
        DocumentCase{"asset_index_without_sha1", R"({"id":"a","assetIndex":{"id":"17","url":"u"}})",
                     "missing field `sha1`"},
        DocumentCase{
            "extra_keys_of_any_shape",
            R"({"javaVersion":{"majorVersion":21},"logging":{"client":[1,[2],{"a":null}]},)"
            R"("minecraftArguments":"--x","id":"a","type":"release","time":true})",
            ""},
        DocumentCase{"malformed_extra_key", R"({"id":"a","x":[1,}})", "expected value"},
        DocumentCase{"text_after_document", R"({"id":"a"} x)", "trailing characters"},
        DocumentCase{"second_document", R"({"id":"a"}{"id":"b"})", "trailing characters"},
        DocumentCase{"byte_order_mark", "\xEF\xBB\xBF{\"id\":\"a\"}", "expected value"},
        // Arguments.
        DocumentCase{"arg_plain_and_ruled", with_game(R"("--a",{"rules":[],"value":"--b"})"), ""},
        DocumentCase{"arg_number", with_game("5"), arg_message},
        DocumentCase{"arg_boolean", with_game("true"), arg_message},
        DocumentCase{"arg_null", with_game("null"), arg_message},
        DocumentCase{"arg_array", with_game(R"(["--a"])"), arg_message},
        DocumentCase{"arg_rules_without_value", with_game(R"({"rules":[]})"), arg_message},
        DocumentCase{"arg_value_without_rules", with_game(R"({"value":"--a"})"), arg_message},
        DocumentCase{"arg_value_array_with_number", with_game(R"({"rules":[],"value":["a",1]})"),
                     arg_message},
        DocumentCase{"arg_value_object", with_game(R"({"rules":[],"value":{}})"), arg_message},
        DocumentCase{"arg_rules_twice", with_game(R"({"rules":[],"rules":[],"value":"a"})"),
                     arg_message},
        DocumentCase{"arg_rule_without_action",
                     with_game(R"({"rules":[{"os":{"name":"linux"}}],"value":"a"})"), arg_message},
        DocumentCase{"arg_syntax_error_keeps_reader_text", with_game(R"({"rules":[,]})"),
                     "expected value"},
        // Libraries and rules.
        DocumentCase{"library_rule_without_action",
                     with_library(R"({"name":"a:b:1","rules":[{}]})"), "missing field `action`"},
        DocumentCase{
            "rule_with_os_twice",
            with_library(R"({"name":"a:b:1","rules":[{"action":"allow","os":{},"os":{}}]})"),
            "duplicate field `os`"},
        DocumentCase{
            "feature_not_a_flag",
            with_library(R"({"name":"a:b:1","rules":[{"action":"allow","features":{"x":1}}]})"),
            "invalid type: integer `1`, expected a boolean"},
        DocumentCase{"library_without_name", with_library(R"({"url":"https://x/"})"),
                     "missing field `name`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionJson, OnlyIdReadsAsAWholeRecordWithDefaults) {
    // The empty arguments object must leave no trace: the record equals one in which nothing but
    // the id is set.
    auto version = parse_version_json(R"({"id":"1.21.1","arguments":{}})");
    ASSERT_TRUE(version.ok()) << version.error().text();
    EXPECT_EQ(*version, VersionJson{.id = "1.21.1"});
}

TEST(VersionJson, FailurePositionIsWhereReadingStopped) {
    auto missing = parse_version_json("{\n  \"mainClass\": \"x\"\n}");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "missing field `id` at line 3 column 1");

    // A bad argument is reported where the element ends, not inside it.
    auto bad_arg = parse_version_json(R"({"id":"a","arguments":{"jvm":[{"value":"x"}]}})");
    ASSERT_FALSE(bad_arg.ok());
    // The element opens at column 31 and its closing brace is at column 43, which is the position
    // reported.
    EXPECT_EQ(bad_arg.error().text(), arg_message + " at line 1 column 43");
}

TEST(VersionJson, ArgFormsKeepTheirTextsInOrder) {
    // The four elements cover the forms in turn: a plain text, a ruled list, a ruled single text
    // and a ruled empty list.
    auto version = parse_version_json(with_game(
        R"("--plain",)"
        R"({"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["--a","--b"],"note":{"x":1}},)"
        R"({"rules":[],"value":"--one"},)"
        R"({"rules":[],"value":[]})"));
    ASSERT_TRUE(version.ok()) << version.error().text();
    const std::vector<Arg>& game = version->arguments.game;
    ASSERT_EQ(game.size(), 4u);
    EXPECT_EQ(game[0], Arg(Plain{"--plain"}));
    // The "note" key of this element is skipped, so the value equals one built without it.
    EXPECT_EQ(game[1], Arg(Ruled{.rules = {Rule{.action = "allow", .os = OsRule{.name = "linux"}}},
                                 .value = Many{{"--a", "--b"}}}));
    // A single text stays One and is not turned into a list with one entry.
    EXPECT_EQ(game[2], Arg(Ruled{.rules = {}, .value = One{"--one"}}));
    // An empty list is a valid value and gives an argument without texts.
    EXPECT_EQ(game[3], Arg(Ruled{.rules = {}, .value = Many{}}));
    // value_texts evens out the two forms, so callers needn't tell One from Many.
    EXPECT_EQ(value_texts(std::get<Ruled>(game[1]).value),
              (std::vector<std::string>{"--a", "--b"}));
    EXPECT_EQ(value_texts(std::get<Ruled>(game[2]).value), std::vector<std::string>{"--one"});
    EXPECT_TRUE(version->arguments.jvm.empty());
}

TEST(VersionJson, LibraryAndRuleDefaultsAndRepeatedFeatures) {
    auto version = parse_version_json(with_library(
        R"({"name":"a:b:1","downloads":{"artifact":{"path":"a/b.jar"}}},)"
        R"({"name":"c:d:2","rules":[{"action":"allow"},)"
        R"({"action":"disallow","features":{"is_demo_user":true,"is_demo_user":false}}]})"));
    ASSERT_TRUE(version.ok()) << version.error().text();
    ASSERT_EQ(version->libraries.size(), 2u);

    const Library& first = version->libraries[0];
    EXPECT_TRUE(first.rules.empty());
    EXPECT_FALSE(first.url.has_value());
    // Both levels are optional and are checked before the lines below reach through them.
    ASSERT_TRUE(first.downloads && first.downloads->artifact);
    // Missing and null differ here: a missing url reads as empty, while the table has a null url
    // refused.
    EXPECT_EQ(first.downloads->artifact->url, "") << "a missing url reads as the empty text";
    EXPECT_FALSE(first.downloads->artifact->sha1.has_value());

    const std::vector<Rule>& rules = version->libraries[1].rules;
    ASSERT_EQ(rules.size(), 2u);
    // A rule without an "os" key has no value here, which is not the same as an empty "os" object.
    EXPECT_FALSE(rules[0].os.has_value());
    EXPECT_FALSE(rules[0].features.has_value());
    ASSERT_TRUE(rules[1].features.has_value());
    // Feature names are free keys of a map, so a repeated one replaces the earlier value: true,
    // then false, leaves false. The fixed keys of a rule are stricter, and a second "os" fails.
    EXPECT_EQ(*rules[1].features, (std::map<std::string, bool>{{"is_demo_user", false}}));
}

TEST(VersionList, ReadsEntriesWithExtraKeysAndRefusesAMissingList) {
    // The first entry has extra keys that the second lacks, so neither their presence nor their
    // absence may matter.
    auto list = parse_version_list(
        R"({"latest":{"release":"1.21.1"},"versions":[)"
        R"({"id":"1.21.1","type":"release","url":"https://m/1.json","time":"t","sha1":"ab","complianceLevel":1},)"
        R"({"id":"1.21","url":"https://m/2.json","sha1":"cd"}]})");
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_EQ(list->versions, (std::vector<VersionRef>{{"1.21.1", "https://m/1.json", "ab"},
                                                       {"1.21", "https://m/2.json", "cd"}}));

    // The list must be there, unlike the libraries of a version file, which are empty when left
    // out.
    auto missing = parse_version_list(R"({"latest":{}})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "missing field `versions`");

    // The sha1 is required for a version reference, although an artifact may go without one.
    auto no_sha1 = parse_version_list(R"({"versions":[{"id":"a","url":"u"}]})");
    ASSERT_FALSE(no_sha1.ok());
    EXPECT_EQ(no_sha1.error().message, "missing field `sha1`");
}

TEST(AssetIndex, LaterObjectOfARepeatedNameWinsAndEmptyObjectsRead) {
    auto index = parse_asset_index(
        R"({"objects":{"a.ogg":{"hash":"11","size":1},"b.png":{"hash":"22","size":2},)"
        R"("a.ogg":{"hash":"33","size":3}},"map_to_resources":true})");
    ASSERT_TRUE(index.ok()) << index.error().text();
    // Three entries are read but two share a name, so two remain, and "a.ogg" holds the later hash
    // 33 with size 3.
    EXPECT_EQ(index->objects.size(), 2u);
    EXPECT_EQ(index->objects.at("a.ogg"), (AssetObject{"33", 3}));

    auto empty = parse_asset_index(R"({"objects":{}})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->objects.empty());

    // An asset object needs its size, while the size of an artifact is optional.
    auto no_size = parse_asset_index(R"({"objects":{"a":{"hash":"11"}}})");
    ASSERT_FALSE(no_size.ok());
    EXPECT_EQ(no_size.error().message, "missing field `size`");

    // An array is refused for its type, even when it is empty and there would be nothing to read
    // from it.
    auto wrong = parse_asset_index(R"({"objects":[]})");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, "invalid type: sequence, expected a map");
}

TEST(FindVersionRef, FirstExactMatchOnly) {
    // "1.21" is listed twice to show that the first entry wins. "1.21.1" stands before both, so a
    // search by prefix would wrongly return u1.
    std::vector<VersionRef> list = {
        {"1.21.1", "u1", "s1"}, {"1.21", "u2", "s2"}, {"1.21", "u3", "s3"}};
    EXPECT_EQ(find_version_ref(list, "1.21"), (VersionRef{"1.21", "u2", "s2"}));
    EXPECT_EQ(find_version_ref(list, "1.21.1"), (VersionRef{"1.21.1", "u1", "s1"}));
    // The name is compared as it is: a trailing space isn't trimmed, and "1.2" doesn't match as
    // the start of "1.21".
    EXPECT_FALSE(find_version_ref(list, "1.21 ").has_value());
    EXPECT_FALSE(find_version_ref(list, "1.2").has_value());
    EXPECT_FALSE(find_version_ref({}, "1.21").has_value());
}

TEST(ReadVersionJson, StoredFileErrors) {
    test::Sandbox sandbox;
    const std::filesystem::path root = sandbox.root() / "game";

    // Nothing has been written under the game folder yet, so this is a failed read and not a
    // failed parse.
    auto missing = read_version_json(root, "1.21.1");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");

    // A version's file lies in a folder of its own name, so the id appears twice in the path.
    sandbox.write_file("game/versions/1.21.1/1.21.1.json", R"({"id":"1.21.1","mainClass":"M"})");
    auto good = read_version_json(root, "1.21.1");
    ASSERT_TRUE(good.ok()) << good.error().message;
    EXPECT_EQ(good->main_class, "M");

    sandbox.write_file("game/versions/bad/bad.json", "{\"id\":\"bad\",\n\"id\":\"bad\"}");
    auto bad = read_version_json(root, "bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), "bad_data");
    EXPECT_TRUE(bad.error().message.starts_with("duplicate field `id` at line 2 column "))
        << bad.error().message;

    // The id inside becomes folder and file names later, so it must be safe too.
    sandbox.write_file("game/versions/evil/evil.json", R"({"id":"../../evil"})");
    auto evil = read_version_json(root, "evil");
    ASSERT_FALSE(evil.ok());
    // Comparing whole errors checks the code and the detail together.
    EXPECT_EQ(evil.error(), new_error(ErrorCode::bad_data, "version id"));

    // The id asked for is checked too, not just the one inside the file. The code is bad_data,
    // where a file that isn't there gives io as in the first case.
    auto unchecked = read_version_json(root, "../game/versions/1.21.1/1.21.1");
    ASSERT_FALSE(unchecked.ok());
    EXPECT_EQ(unchecked.error(), new_error(ErrorCode::bad_data, "version id"));
}

}  // namespace
}  // namespace lkl::minecraft
