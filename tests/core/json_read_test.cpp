/*
 * Checks the JSON reader through two small records, the exact failure texts with their positions,
 * and the raw reading of a value. Sample and Inner bind keys to fields in their read_json
 * overloads, and parse<Sample> runs a document through them. The table covers what is accepted and
 * what each refusal says; the separate tests below it look at the values that were read, at the
 * nesting limit and at the conversion of a ReadError into an Error.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lkl::json {
namespace {

struct Inner {
    std::string name;
    // Being optional, this may be written as null, which reads as no value.
    std::optional<std::uint64_t> size;
};
// The reader of a list's elements ends up here for each entry of items, which is why a wrong
// element is reported as "expected struct Inner".
void read_json(Cursor& in, Inner& value) {
    read_object(in, "struct Inner", {{"name", value.name}, {"size", value.size}});
}

// One field for each way of binding: a required string, an optional, and fields marked defaulted,
// whose key may be absent but may not be null.
struct Sample {
    std::string id;
    std::optional<std::string> note;
    std::vector<Inner> items;
    // Not zero, so that a test can tell a default that was kept from a field that was reset.
    std::uint16_t small = 7;
    std::int64_t signed_value = 0;
    bool flag = false;
    std::map<std::string, bool> features;
};
void read_json(Cursor& in, Sample& value) {
    // The second argument is the text that follows "expected" when the value is no object. The key
    // need not match the field's name: "signed" fills signed_value.
    read_object(in, "struct Sample",
                {{"id", value.id},
                 {"note", value.note},
                 {"items", value.items, defaulted},
                 {"small", value.small, defaulted},
                 {"signed", value.signed_value, defaulted},
                 {"flag", value.flag, defaulted},
                 {"features", value.features, defaulted}});
}

struct Case {
    // Becomes part of the test's name, so it has to be unique in the table and hold only ASCII
    // letters, digits and underscores.
    const char* name;
    std::string text;
    // Empty when the document must read; otherwise the whole failure text.
    std::string failure;
};

// Names the row in test names and failures instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ReaderRules : public ::testing::TestWithParam<Case> {};

// A row that must read is checked only for success here; what the fields then hold is checked in
// KeepsValuesAndDefaults. A failing row compares the whole text, position included.
TEST_P(ReaderRules, ReadsOrFailsWithTheExpectedText) {
    const Case& c = GetParam();
    auto result = parse<Sample>(c.text);
    if (c.failure.empty()) {
        EXPECT_TRUE(result.ok()) << result.error().text();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.failure);
    }
}

// Columns count bytes from 1, and a wrong scalar is reported at its last byte: in
// {"id":"a","small":65536} the number fills columns 19 to 23, so the row expects 23. A wrong array
// is reported at its opening bracket, a duplicate key at the colon after its second use, and a
// missing field at the closing brace. Escapes count as written: in long_text_quoted_short the 63
// letters end at column 82, three escapes of six bytes end at 100, and the closing quote is 101.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRules,
    ::testing::Values(
        Case{"minimal", R"({"id":"a"})", ""},
        Case{"whitespace_around", " \t\r\n{\"id\":\"a\"}\n ", ""},
        Case{"unknown_keys_skipped", R"({"x":[1,{"y":null}],"id":"a","z":"q"})", ""},
        Case{"optional_null", R"({"id":"a","note":null})", ""},
        Case{"escapes", R"({"id":"\u00e9\ud83d\ude00\n\"\\\/"})", ""},
        Case{"missing_required", R"({"note":"x"})", "missing field `id` at line 1 column 12"},
        Case{"key_case_matters", R"({"ID":"a"})", "missing field `id` at line 1 column 10"},
        Case{"duplicate_listed_key", R"({"id":"a","id":"a"})",
             "duplicate field `id` at line 1 column 15"},
        Case{"duplicate_after_null", R"({"id":"a","note":null,"note":null})",
             "duplicate field `note` at line 1 column 29"},
        Case{"duplicate_unknown_key_is_fine", R"({"id":"a","q":1,"q":2})", ""},
        Case{"null_on_defaulted", R"({"id":"a","items":null})",
             "invalid type: null, expected a sequence at line 1 column 22"},
        Case{"null_on_required", R"({"id":null})",
             "invalid type: null, expected a string at line 1 column 10"},
        Case{"wrong_record_type", R"(5)",
             "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        Case{"string_as_record", R"("x")",
             "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        Case{"array_as_record", R"([])",
             "invalid type: sequence, expected struct Sample at line 1 column 1"},
        Case{"element_wrong_type", R"({"id":"a","items":[{"name":"n"},7]})",
             "invalid type: integer `7`, expected struct Inner at line 1 column 33"},
        Case{"u16_max", R"({"id":"a","small":65535})", ""},
        Case{"u16_over", R"({"id":"a","small":65536})",
             "invalid value: integer `65536`, expected u16 at line 1 column 23"},
        Case{"negative_unsigned", R"({"id":"a","small":-1})",
             "invalid value: integer `-1`, expected u16 at line 1 column 20"},
        Case{"negative_zero_unsigned", R"({"id":"a","small":-0})",
             "invalid value: integer `-0`, expected u16 at line 1 column 20"},
        // A bad token is quoted by its first 64 characters only, never split
        // inside a character.
        Case{"long_number_quoted_short", R"({"id":"a","small":)" + std::string(100000, '7') + "}",
             "invalid type: floating point `" + std::string(64, '7') +
                 "...`, expected u16 at line 1 column 100018"},
        Case{"long_text_quoted_short",
             R"({"id":"a","small":")" + std::string(63, 'x') + R"(\u0436\u0436\u0436"})",
             "invalid type: string \"" + std::string(63, 'x') +
                 "\xD0\xB6...\", expected u16 at line 1 column 101"},
        Case{"text_of_64_characters_whole", R"({"id":"a","small":")" + std::string(64, 'x') + "\"}",
             "invalid type: string \"" + std::string(64, 'x') +
                 "\", expected u16 at line 1 column 84"},
        Case{"fraction", R"({"id":"a","small":1.0})",
             "invalid type: floating point `1.0`, expected u16 at line 1 column 21"},
        Case{"exponent", R"({"id":"a","small":1e2})",
             "invalid type: floating point `1e2`, expected u16 at line 1 column 21"},
        Case{"number_in_quotes", R"({"id":"a","small":"5"})",
             "invalid type: string \"5\", expected u16 at line 1 column 21"},
        Case{
            "u64_limits",
            R"({"id":"a","items":[{"name":"n","size":18446744073709551615},{"name":"m","size":0}]})",
            ""},
        Case{"u64_over", R"({"id":"a","items":[{"name":"n","size":18446744073709551616}]})",
             "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column "
             "58"},
        Case{"i64_negative", R"({"id":"a","signed":-9223372036854775808})", ""},
        Case{"bool_from_string", R"({"id":"a","flag":"true"})",
             "invalid type: string \"true\", expected a boolean at line 1 column 23"},
        Case{"map_later_wins", R"({"id":"a","features":{"x":true,"x":false}})", ""},
        Case{"bom", "\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
        Case{"trailing_text", R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        Case{"second_document", R"({"id":"a"}{})", "trailing characters at line 1 column 11"},
        Case{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Case{"unknown_value_malformed", R"({"id":"a","x":[1,]})",
             "trailing comma at line 1 column 18"},
        Case{"bad_literal", R"({"id":"a","x":nul})", "expected ident at line 1 column 18"},
        Case{"leading_zero", R"({"id":"a","x":01})", "invalid number at line 1 column 16"},
        Case{"control_char", "{\"id\":\"a\x01\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        Case{"invalid_utf8", "{\"id\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
        Case{"unterminated", R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
        Case{"missing_colon", R"({"id" "a"})", "expected `:` at line 1 column 7"},
        Case{"missing_comma", R"({"id":"a" "x":1})", "expected `,` or `}` at line 1 column 11"},
        Case{"non_string_key", R"({1:2})", "key must be a string at line 1 column 2"},
        Case{"position_on_later_line", "{\n  \"id\": \"a\",\n  \"small\": true\n}",
             "invalid type: boolean `true`, expected u16 at line 3 column 15"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Leaves out note and small, gives one size as null and repeats a key in the map, so one document
// shows the absent, null and duplicate cases together.
TEST(Reader, KeepsValuesAndDefaults) {
    auto result = parse<Sample>(
        R"({"id":"x\u00e9","items":[{"name":"a","size":3},{"name":"b","size":null}],"features":{"f":true,"f":false}})");
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->id, "x\xC3\xA9");
    EXPECT_FALSE(result->note.has_value());
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0].size, std::optional<std::uint64_t>(3));
    EXPECT_FALSE(result->items[1].size.has_value());
    // The document has no "small", so the member's initial value stays.
    EXPECT_EQ(result->small, 7);
    // The map keeps the later of two equal keys, unlike a record, which refuses a listed key given
    // twice.
    EXPECT_EQ(result->features.at("f"), false);
}

// The spaces in the document are deliberate: the one inside the array has to survive, and the one
// between the array and the next comma must not be taken in.
TEST(Reader, RawValueKeepsTheWrittenText) {
    auto result = parse_with(R"({"a": [1, {"b":2}] , "c":3})", [](Cursor& in) {
        std::string text;
        in.read_members("a map", [&](const std::string& key) {
            // Read before the key is looked at, because the value of "c" has to be consumed too
            // for the cursor to get past it.
            auto raw = in.read_raw();
            if (key == "a")
                text = std::string(raw.text);
        });
        return text;
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, R"([1, {"b":2}])");
}

// The brackets stand under "x", a key that Sample does not list, so the limit has to hold while a
// value is skipped and not only while one is stored. The 200 levels are well formed, which leaves
// depth as the one reason to refuse them.
TEST(Reader, RefusesDeepNestingAlsoInAValueItSkips) {
    std::string deep = R"({"id":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    auto result = parse<Sample>(deep);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "recursion limit exceeded");
}

TEST(Reader, ErrorFromJsonKeepsPosition) {
    EXPECT_EQ(error_from_json(ReadError{"x", 3, 7}).message, "x at line 3 column 7");
    EXPECT_EQ(error_from_json(ReadError{"x", 0, 0}).message, "x");
    EXPECT_EQ(error_from_json(ReadError{"x", 0, 0}).code(), "bad_data");
}

}  // namespace
}  // namespace lkl::json
