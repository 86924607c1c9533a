#include "core/text.h"

#include <gtest/gtest.h>

namespace lkl {
namespace {

TEST(Text, TrimsEveryUnicodeWhiteSpaceButNothingElse) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},  // U+0085, U+00A0, U+1680
        {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9",
         "x"},                                           // U+2000, U+200A, U+2028, U+2029
        {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},  // U+202F, U+205F, U+3000
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
        {"   ", ""},
        {"\xFF x \xFF", "\xFF x \xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << c.input;
}

TEST(Text, TrailingSlashesAndBlanksGoFromTheEndsOnly) {
    const std::pair<const char*, const char*> slashes[] = {
        {"a//b///", "a//b"},
        {"/", ""},
        {"", ""},
        {"http://h:1/api", "http://h:1/api"},
        {"http://h/ ", "http://h/ "},
        {"http://h\\/", "http://h\\"},
        {"//x", "//x"},
    };
    for (auto [in, out] : slashes)
        EXPECT_EQ(without_trailing_slashes(in), out) << in;
    EXPECT_EQ(trim_blanks(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(trim_blanks("\v a \xC2\xA0"), "\v a \xC2\xA0") << "only the four ASCII blanks";
    EXPECT_EQ(trim_blanks("  "), "");
}

TEST(Text, PercentEncodeEscapesEveryByteNotKept) {
    auto letters = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    EXPECT_EQ(percent_encode("ab c%\xC3\xA9\x7F/", letters), "ab%20c%25%C3%A9%7F%2F");
    EXPECT_EQ(percent_encode("", letters), "");
    EXPECT_EQ(percent_decode(percent_encode("a+b %", letters)), "a+b %");
}

TEST(Text, SplitsOnEveryUnicodeWhiteSpaceRun) {
    using Tokens = std::vector<std::string_view>;
    struct Case {
        std::string input;
        Tokens expected;
    } cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"-Xss2M", {"-Xss2M"}},
        {"  a\t\tb\nc\r\n d  ", {"a", "b", "c", "d"}},
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c\xC2\x85"
         "d",
         {"a", "b", "c", "d"}},  // U+00A0, U+3000, U+0085
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"}},                              // U+200B is not White_Space
        {"\"-Dx=a b\"", {"\"-Dx=a", "b\""}},  // quotes mean nothing
        {"\xFF \xC2", {"\xFF", "\xC2"}},      // broken bytes are text
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_unicode_whitespace(c.input), c.expected) << c.input;
}

TEST(Text, PercentDecodeKeepsMalformedEscapes) {
    EXPECT_EQ(percent_decode("%41%2b%zz%4"), "A+%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode("%+5"), "% 5");
    EXPECT_EQ(percent_decode("a+b"), "a b");
    EXPECT_EQ(percent_decode("%"), "%");
}

TEST(Text, Base64PadsTheStandardAlphabetAndNotTheUrlOne) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
    EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
}

TEST(Text, FirstCharsCountsScalarValues) {
    EXPECT_EQ(first_chars("\xD0\xB0\xD0\xB1\xD0\xB2", 2), "\xD0\xB0\xD0\xB1");
    EXPECT_EQ(first_chars("ab", 5), "ab");
}

// An asset's file name and a repository's published digest are both this.
TEST(Text, Sha1HexIsFortyHexDigitsOfEitherCase) {
    const std::string lower = "0123456789abcdef0123456789abcdef01234567";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    EXPECT_TRUE(is_sha1_hex(lower));
    EXPECT_TRUE(is_sha1_hex(upper));
    EXPECT_TRUE(is_sha1_hex(lower.substr(0, 20) + upper.substr(20)));
    for (const std::string& refused : {
             std::string(), lower.substr(1), lower + "8", lower.substr(1) + "g",
             lower.substr(1) + " ", lower.substr(1) + "/", "../" + lower.substr(3),
             lower.substr(2) + "\xEF\xBC",  // half of a full-width digit
         })
        EXPECT_FALSE(is_sha1_hex(refused)) << refused;
}

// Every number the launcher reads out of a text it did not write (a version
// part, a byte range, meminfo, an IPv4 octet) is this: digits and nothing
// else, within 64 bits. A sign is the caller's to allow.
TEST(Text, ParseDecimalReadsOnlyAWholeRunOfDigits) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"2048", 2048},
        {"18446744073709551615", 18446744073709551615u},
        {"000000000000000000000000000042", 42},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-0", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x1", std::nullopt},
        {"1e3", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
        {std::string_view("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_decimal(c.text), c.value) << ::testing::PrintToString(std::string(c.text));
}

// One rule for header names, the unit of a byte range, digests and file name
// extensions: only A to Z fold. Bytes 0x20 apart that are not letters ("@" and
// "`", "[" and "{") and letters outside ASCII stay distinct.
TEST(Text, IgnoringAsciiCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Content-Range", "content-range", true},
        {"LOCATION", "location", true},
        {"bYtEs", "BYTES", true},
        {"0123456789abcdef", "0123456789ABCDEF", true},
        {"png", "pn", false},
        {"pn", "png", false},
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é
        {"\xE2\x84\xAA", "k", false},     // the Kelvin sign
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignore_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(ends_with_ignore_ascii_case("picture.PNG", ".png"));
    EXPECT_FALSE(ends_with_ignore_ascii_case("png", ".png"));
    EXPECT_EQ(to_lower_ascii("A-Z\xC3\x89@["), "a-z\xC3\x89@[");
}

TEST(Text, Utf8LossyReplacesEachInvalidSequence) {
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace lkl
