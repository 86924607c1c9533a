/*
 * Pins down how the API records are read from JSON and written back. Most reading rules are tables
 * of ReadCase rows: each row carries a reader for one record type, and the single ReadRule test
 * runs it and compares only success or failure. The plain tests after the tables look at the
 * values themselves: defaults, nested records, the exact text written and a round trip. A new rule
 * about accepting or refusing input therefore needs only a new row.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include "core/json_write.h"

namespace lkl::api {
namespace {

// Turns the parse of a record type into a plain yes or no. Each reads<T> has the same signature,
// which lets one table mix record types through a function pointer.
template <class T>
bool reads(std::string_view text) {
    return json::parse<T>(text).ok();
}

struct ReadCase {
    const char* label;
    // A plain function pointer: it takes reads<T> or a lambda without captures, but not one that
    // captures.
    bool (*read)(std::string_view);
    std::string text;
    bool ok;
};

// GoogleTest finds this by the type of its argument and prints the label for a failed row. Without
// it the row would be shown as raw bytes, and as the suites give no names, the rows are otherwise
// told apart only by number.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.label;
}

class ReadRule : public ::testing::TestWithParam<ReadCase> {};

// The input text is added to the failure message, since the two booleans alone do not show what
// was read.
TEST_P(ReadRule, AcceptsOrRefuses) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(c.read(c.text), c.ok) << c.text;
}

// Defaulted keys take a value of their type when present; null is not one.
INSTANTIATE_TEST_SUITE_P(
    NullOnDefaultedOrRequiredKeys, ReadRule,
    ::testing::Values(
        ReadCase{"skin slim null", reads<Skin>, R"({"png":"x","slim":null})", false},
        ReadCase{"skin png null", reads<Skin>, R"({"png":null})", false},
        ReadCase{"game java null", reads<Game>, R"({"minecraft":"1","neoforge":"2","java":null})",
                 false},
        ReadCase{"status count null", reads<ServerStatus>, R"({"count":null})", false},
        ReadCase{"status id null", reads<ServerStatus>, R"({"id":null})", false},
        ReadCase{"status players null", reads<ServerStatus>, R"({"players":null})", false},
        ReadCase{"manifest files null", reads<Manifest>, R"({"version":"1","files":null})", false},
        ReadCase{"update files null", reads<Update>, R"({"version":"1","files":null})", false},
        ReadCase{"session name null", reads<SessionOut>,
                 R"({"session":"s","expiresAt":1,"name":null})", false},
        ReadCase{"status nextRestart null", reads<ServerStatus>, R"({"nextRestart":null})", true},
        ReadCase{"token ticket null", reads<GameToken>, R"({"token":"t","ticket":null})", true},
        ReadCase{"account email null", reads<Account>, R"({"name":"n","email":null})", true},
        ReadCase{"account skin null", reads<Account>, R"({"name":"n","skin":null})", true},
        ReadCase{"pack icon null", reads<Pack>,
                 R"({"id":"a","name":"A","version":"1","mods":0,"size":0,"icon":null,"game":null})",
                 true},
        ReadCase{"config client id null", reads<BackendConfig>,
                 R"({"allowRegister":true,"googleClientId":null})", true},
        ReadCase{"token response id_token null", reads<TokenResponse>, R"({"id_token":null})",
                 true}));

// A known key may appear only once, even when both values are equal, and this also holds inside a
// nested record. The row with two null emails matters most: after the first null the field is
// still empty, so a reader has to remember that it saw the key and cannot judge by the value.
// Unknown keys are not tracked and may repeat.
INSTANTIATE_TEST_SUITE_P(
    DuplicateKeys, ReadRule,
    ::testing::Values(ReadCase{"required twice, equal", reads<ApiError>,
                               R"({"error":"a","error":"a","message":""})", false},
                      ReadCase{"optional twice, both null", reads<Account>,
                               R"({"name":"n","email":null,"email":null})", false},
                      ReadCase{"defaulted twice", reads<Skin>,
                               R"({"png":"p","slim":true,"slim":true})", false},
                      ReadCase{"nested record key twice", reads<Account>,
                               R"({"name":"n","skin":{"png":"a","png":"b"}})", false},
                      ReadCase{"unknown key twice is skipped", reads<ApiError>,
                               R"({"error":"a","message":"m","extra":1,"extra":2})", true}));

INSTANTIATE_TEST_SUITE_P(
    UnknownKeys, ReadRule,
    ::testing::Values(
        ReadCase{"nested object and array skipped", reads<ApiError>,
                 R"({"error":"a","x":{"y":[1,{"z":null}]},"message":"m","w":[[],{}]})", true},
        ReadCase{"other letter case is unknown, required key missing", reads<ApiError>,
                 R"({"Error":"a","message":"m"})", false},
        ReadCase{"other letter case of an optional key is skipped", reads<Account>,
                 R"({"name":"n","Email":5})", true},
        ReadCase{"escaped key matches after decoding", reads<ApiError>,
                 R"({"\u0065rror":"a","message":"m"})", true},
        ReadCase{"malformed unknown value", reads<ApiError>,
                 R"({"error":"a","message":"m","x":[1,}})", false}));

// Numbers must be written as whole numbers that fit the field. 1e2 and 21.0 are refused although
// their values are whole, and nothing is rounded or wrapped: count takes 4294967295 but not
// 4294967296. The count, max, java, size and mods fields are unsigned and refuse a minus sign,
// while expiresAt and nextRestart are signed 64-bit values and accept one. 9223372036854775808 is
// one more than the largest of those.
INSTANTIATE_TEST_SUITE_P(
    NumberForms, ReadRule,
    ::testing::Values(
        ReadCase{"count at u32 max", reads<ServerStatus>, R"({"count":4294967295})", true},
        ReadCase{"count above u32 max", reads<ServerStatus>, R"({"count":4294967296})", false},
        ReadCase{"max negative", reads<ServerStatus>, R"({"max":-1})", false},
        ReadCase{"count fraction", reads<ServerStatus>, R"({"count":1.5})", false},
        ReadCase{"count exponent", reads<ServerStatus>, R"({"count":1e2})", false},
        ReadCase{"count as text", reads<ServerStatus>, R"({"count":"1"})", false},
        ReadCase{"java negative", reads<Game>, R"({"minecraft":"1","neoforge":"2","java":-21})",
                 false},
        ReadCase{"java fraction", reads<Game>, R"({"minecraft":"1","neoforge":"2","java":21.0})",
                 false},
        ReadCase{"size u64 max", reads<FileEntry>,
                 R"({"path":"p","size":18446744073709551615,"sha256":"s","url":"u"})", true},
        ReadCase{"size negative", reads<FileEntry>,
                 R"({"path":"p","size":-1,"sha256":"s","url":"u"})", false},
        ReadCase{"size exponent", reads<FileEntry>,
                 R"({"path":"p","size":1E3,"sha256":"s","url":"u"})", false},
        ReadCase{"mods negative", reads<Pack>,
                 R"({"id":"a","name":"A","version":"1","mods":-3,"size":0})", false},
        ReadCase{"expiresAt negative", reads<SessionOut>,
                 R"({"session":"s","expiresAt":-5,"name":"n"})", true},
        ReadCase{"expiresAt fraction", reads<SessionOut>,
                 R"({"session":"s","expiresAt":5.5,"name":"n"})", false},
        ReadCase{"nextRestart negative", reads<ServerStatus>, R"({"nextRestart":-1700000000})",
                 true},
        ReadCase{"nextRestart beyond i64", reads<ServerStatus>,
                 R"({"nextRestart":9223372036854775808})", false}));

// A record must be a JSON object; an array with the values in the right order is not taken as one.
// White space may surround the document, but a second value, stray text or a byte-order mark makes
// it fail. The later rows each leave out a required key or give it the wrong type, and a key that
// has a default, such as slim, does not make up for a missing png.
INSTANTIATE_TEST_SUITE_P(
    ShapesAndDocuments, ReadRule,
    ::testing::Values(
        ReadCase{"record given as array", reads<ApiError>, R"(["a","m"])", false},
        ReadCase{"record given as null", reads<Account>, "null", false},
        ReadCase{"white space around", reads<ApiError>, " \n{\"error\":\"a\",\"message\":\"m\"}\t ",
                 true},
        ReadCase{"text after the value", reads<ApiError>, R"({"error":"a","message":"m"} x)",
                 false},
        ReadCase{"second value after the first", reads<ApiError>,
                 R"({"error":"a","message":"m"}{})", false},
        ReadCase{"byte-order mark", reads<ApiError>,
                 "\xEF\xBB\xBF{\"error\":\"a\",\"message\":\"m\"}", false},
        ReadCase{"api error without message", reads<ApiError>, R"({"error":"a"})", false},
        ReadCase{"api error message not text", reads<ApiError>, R"({"error":"a","message":1})",
                 false},
        ReadCase{"skin with only slim", reads<Skin>, R"({"slim":true})", false},
        ReadCase{"game token without token", reads<GameToken>, R"({"ticket":"t"})", false},
        ReadCase{"config without allowRegister", reads<BackendConfig>, "{}", false},
        ReadCase{"update without version", reads<Update>, R"({"files":[]})", false},
        ReadCase{"account without name", reads<Account>, R"({"email":"e"})", false}));

// One bad element fails the whole list, and no shortened list is returned. This holds for a list
// at the top level and for one inside a record. In "[{},1]" the first element is a valid status,
// since all its keys have defaults, so the number alone causes the refusal. An empty list is fine,
// but an empty object is not a list.
INSTANTIATE_TEST_SUITE_P(
    ListsWithOneBadElement, ReadRule,
    ::testing::Values(
        ReadCase{
            "pack list, second lacks size",
            [](std::string_view t) { return json::parse<std::vector<Pack>>(t).ok(); },
            R"([{"id":"a","name":"A","version":"1","mods":0,"size":0},{"id":"b","name":"B","version":"1","mods":0}])",
            false},
        ReadCase{"empty pack list",
                 [](std::string_view t) { return json::parse<std::vector<Pack>>(t).ok(); }, "[]",
                 true},
        ReadCase{"status list holding a number",
                 [](std::string_view t) { return json::parse<std::vector<ServerStatus>>(t).ok(); },
                 "[{},1]", false},
        ReadCase{"status list given as object",
                 [](std::string_view t) { return json::parse<std::vector<ServerStatus>>(t).ok(); },
                 "{}", false},
        ReadCase{
            "manifest with one incomplete file", reads<Manifest>,
            R"({"version":"1","files":[{"path":"a","size":1,"sha256":"s","url":"u"},{"path":"b","size":1,"sha256":"s"}]})",
            false},
        ReadCase{"update with one incomplete file", reads<Update>,
                 R"({"version":"1","files":[{"path":"a","size":1,"sha256":"s"}]})", false},
        ReadCase{"players holding a number", reads<ServerStatus>, R"({"players":["a",1]})",
                 false}));

// Complements the table of null values: a key that is left out takes its default, whereas null is
// refused for the same key. Optional fields stay empty, lists become empty, slim is false and java
// is 21.
TEST(RecordDefaults, MissingKeysTakeTheirDefaults) {
    auto skin = json::parse<Skin>(R"({"png":"AAAA"})");
    ASSERT_TRUE(skin.ok());
    EXPECT_EQ(*skin, (Skin{"AAAA", false}));

    auto game = json::parse<Game>(R"({"minecraft":"1.21.1","neoforge":"21.1.1"})");
    ASSERT_TRUE(game.ok());
    EXPECT_EQ(game->java, 21u);

    auto status = json::parse<ServerStatus>("{}");
    ASSERT_TRUE(status.ok());
    // An empty object must equal a record built in code, so the reader and the C++ type cannot
    // drift apart in their defaults.
    EXPECT_EQ(*status, ServerStatus{});

    auto manifest = json::parse<Manifest>(R"({"version":"3"})");
    ASSERT_TRUE(manifest.ok());
    EXPECT_FALSE(manifest->game);
    EXPECT_TRUE(manifest->files.empty());

    auto token = json::parse<GameToken>(R"({"token":"t"})");
    ASSERT_TRUE(token.ok());
    EXPECT_FALSE(token->ticket);

    auto google = json::parse<TokenResponse>(R"({"access_token":"a","expires_in":3599})");
    ASSERT_TRUE(google.ok());
    EXPECT_FALSE(google->id_token);

    auto update = json::parse<Update>(R"({"version":"0.3.0"})");
    ASSERT_TRUE(update.ok());
    EXPECT_TRUE(update->files.empty());
}

// Checks that values land in the right fields, which the yes-or-no tables cannot show. The java
// value of 17 differs from the default of 21, so a reader that ignored the key would be caught.
TEST(RecordValues, NestedRecordsAndListsReadWhole) {
    auto manifest = json::parse<Manifest>(
        R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77","java":17},"version":"7",)"
        R"("files":[{"path":"mods/a.jar","size":10,"sha256":"AB","url":"/v1/files/a"}]})");
    ASSERT_TRUE(manifest.ok()) << manifest.error().text();
    EXPECT_EQ(manifest->game, (Game{"1.21.1", "21.1.77", 17}));
    ASSERT_EQ(manifest->files.size(), 1u);
    EXPECT_EQ(manifest->files[0], (FileEntry{"mods/a.jar", 10, "AB", "/v1/files/a"}));

    // The keys come in another order than the fields of SessionOut, so they must be matched by
    // name and not by position.
    auto session = json::parse<SessionOut>(R"({"name":"Steve","expiresAt":-1,"session":"tok"})");
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(*session, (SessionOut{"tok", -1, "Steve"}));
}

// The written text is compared as a whole, so key order, the lack of spaces and the nulls are all
// part of the rule. An absent optional is written as null and not left out, and fields that hold
// their default, such as slim or count, are written too.
TEST(RecordWriters, KeepTableOrderAndWriteAbsentAsNull) {
    struct Case {
        const char* label;
        std::string written;
        std::string expected;
    };
    // The values are given by position, so a change in the order of Pack's fields has to be
    // followed here.
    Pack pack{"main", "Main", std::nullopt, Game{"1.21.1", "21.1.77", 21},
              "4",    12,     3456,         std::nullopt};
    const Case cases[] = {
        {"account with only a name",
         json::dump_compact(Account{"Steve", std::nullopt, std::nullopt, std::nullopt}),
         R"({"name":"Steve","email":null,"uuid":null,"skin":null})"},
        {"account with everything",
         json::dump_compact(Account{"Alex", "a@b.c", "u-1", Skin{"iVBO", true}}),
         R"({"name":"Alex","email":"a@b.c","uuid":"u-1","skin":{"png":"iVBO","slim":true}})"},
        {"skin with slim false", json::dump_compact(Skin{"p", false}),
         R"({"png":"p","slim":false})"},
        {"config without client id", json::dump_compact(BackendConfig{true, std::nullopt}),
         R"({"allowRegister":true,"googleClientId":null})"},
        {"config with client id", json::dump_compact(BackendConfig{false, "id.apps"}),
         R"({"allowRegister":false,"googleClientId":"id.apps"})"},
        {"empty server status", json::dump_compact(ServerStatus{}),
         R"({"id":"","online":false,"players":[],"count":0,"max":0,"nextRestart":null})"},
        {"full server status",
         json::dump_compact(ServerStatus{"main", true, {"a", "b"}, 3, 50, -7}),
         R"({"id":"main","online":true,"players":["a","b"],"count":3,"max":50,"nextRestart":-7})"},
        {"pack", json::dump_compact(pack),
         R"({"id":"main","name":"Main","description":null,"game":{"minecraft":"1.21.1","neoforge":"21.1.77","java":21},)"
         R"("version":"4","mods":12,"size":3456,"icon":null})"},
    };
    // EXPECT_EQ lets the loop go on, so one run reports every record whose text is wrong.
    for (const Case& c : cases)
        EXPECT_EQ(c.written, c.expected) << c.label;
}

// The missing email is written as null, and reading that null must give an empty field again, not
// an error or an empty text. Mixing absent and present optionals with a nested skin covers both
// ways through the writer and the reader.
TEST(RecordWriters, ReadingWhatWasWrittenGivesTheSameRecord) {
    Account account{"Alex", std::nullopt, "u", Skin{"png", true}};
    auto back = json::parse<Account>(json::dump_compact(account));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, account);
}

}  // namespace
}  // namespace lkl::api
