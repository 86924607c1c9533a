#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lkl {

// Unicode White_Space code points, the set the launcher trims from typed texts
// and settings. Invalid UTF-8 is never trimmed.
bool is_unicode_whitespace(char32_t code_point);
std::string_view trim_unicode_whitespace(std::string_view text);
// The maximal runs of characters that are not Unicode White_Space, in order;
// never an empty one. Bytes that are not valid UTF-8 count as text.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Space, tab, CR and LF taken off both ends (a header value, a line of a
// file).
std::string_view trim_blanks(std::string_view text);

// "a//b///" -> "a//b", "/" -> "": only the slashes at the end go.
std::string_view without_trailing_slashes(std::string_view text);

// Each byte for which `keep` is false becomes "%" and two upper-case hex
// digits; the others stay as they are.
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char byte));

// "%41%2b%zz" -> "A+%zz": "%" and two hex digits give that byte, any other "%"
// stays, "+" becomes a space; the bytes are then read as UTF-8 with each invalid
// sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// A text that is nothing but ASCII digits, read as a decimal number: none when
// it is empty, holds any other byte (a sign, a blank, a dot) or does not fit
// 64 bits. Leading zeros are digits like any other. A caller that allows a
// sign takes it off first.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);
// 40 hexadecimal digits of either case: a SHA-1 written out, as an asset's
// name or a repository's published digest is.
bool is_sha1_hex(std::string_view text);

// Length of the well-formed UTF-8 sequence that starts the text, or 0 when it
// does not start with one.
std::size_t utf8_sequence_length(std::string_view text);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Whether the text holds a control character: C0 (NUL included), DEL, or a C1
// control written in UTF-8 (U+0080 to U+009F).
bool has_control_character(std::string_view text);

// Every part between the separators, empty ones included: "a::b" gives "a",
// "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator);

// Counts Unicode scalar values, so a cut never splits a character.
std::string first_chars(std::string_view text, std::size_t count);

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);  // no padding

// Only A to Z fold: every other byte, UTF-8 included, compares as it is (header
// names, "bytes" in a range, hex digests, file name extensions).
std::string to_lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);

std::string hex_lower(std::string_view bytes);

}  // namespace lkl
