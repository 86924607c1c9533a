/*
 * Handles text byte by byte for UTF-8 checking, trimming, splitting, percent, hex and base64
 * coding. The Unicode-aware functions share one strict decoder that reports a length of 0 for
 * malformed input, and each caller decides what that means: stop trimming, count the byte as text,
 * or put U+FFFD in its place. The functions keep no state between calls. Those that return a
 * string_view, or a vector of them, point into the caller's buffer, which must outlive the result.
 */
#include "core/text.h"

#include <algorithm>
#include <charconv>

namespace lkl {

namespace {

// Decodes one UTF-8 sequence; returns its length, or 0 when it is invalid.
std::size_t decode_utf8(std::string_view text, char32_t& out) {
    // Plain char may be signed, so without the cast a byte such as 0xC3 could turn negative and
    // break the range tests and shifts below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    unsigned char lead = byte(0);
    std::size_t length;
    char32_t value;
    // The smallest code point that needs this many bytes. A smaller decoded value is an overlong
    // form: C0 AF would give 0x2F, which belongs in a single byte.
    char32_t min_value;
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, min_value = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, min_value = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, min_value = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC,
        // which is the euro sign.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, values past the end of Unicode and UTF-16 surrogates are refused. `out` is
    // written only on success, so callers must check the length before they read it.
    if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

// Length of the maximal invalid prefix to replace with one U+FFFD: the lead byte
// and any continuation bytes that could still have belonged to it.
std::size_t invalid_run(std::string_view text) {
    // The text must not be empty. For E2 82 41 the lead expects three bytes but 41 is no
    // continuation, so the run is 2 and the "A" survives.
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t expected = (lead & 0xE0) == 0xC0   ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 1;
    std::size_t i = 1;
    while (i < expected && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

// Does not depend on the locale, unlike tolower, and leaves bytes above 0x7F alone.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char upper_hex[] = "0123456789ABCDEF";

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes make a 24-bit number that is cut into four 6-bit indexes. "Man" is 0x4D616E, which
// gives 19, 22, 5 and 46, or "TWFu" in the standard alphabet.
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // Zero, one or two bytes are left. The missing low bits count as zero, so one byte needs two
    // characters and two bytes need three: "M" becomes "TQ", and "TQ==" with padding.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    // from_chars reads no sign and no blank into an unsigned type, and says
    // when the value does not fit; all that is left is that it read every byte.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An empty text and a number that does not fit both arrive as an error code. "12a" gives no
    // error, but `end` stops at the "a".
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_sha1_hex(std::string_view text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

std::size_t utf8_sequence_length(std::string_view text) {
    char32_t ignored;
    return decode_utf8(text, ignored);
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        char32_t c;
        std::size_t length = decode_utf8(text, c);
        // The length is tested first because `c` is unset after a failed decode.
        if (length == 0 || !is_unicode_whitespace(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        // A character has at most four bytes, so this goes back three at most, however many stray
        // continuation bytes end the text.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4)
            --start;
        char32_t c;
        std::size_t length = decode_utf8(text.substr(start), c);
        // The decoded character must fill the tail exactly. With a space followed by a stray 0x80,
        // the decoder reads one byte of two, so nothing is trimmed.
        if (length != text.size() - start || !is_unicode_whitespace(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    // npos means that no token is open; otherwise this is the offset where the current one began.
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c;
        std::size_t length = decode_utf8(text.substr(pos), c);
        bool space = length != 0 && is_unicode_whitespace(c);
        // Stepping over one byte keeps the loop moving and lets a valid character right after the
        // bad byte be recognised.
        if (length == 0)
            length = 1;
        if (space && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    if (start != std::string_view::npos)
        tokens.push_back(text.substr(start));
    return tokens;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c;
        std::size_t length = decode_utf8(bytes, c);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // The run is at least one byte long, so the loop always ends.
            bytes.remove_prefix(invalid_run(bytes));
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t c;
        std::size_t length = decode_utf8(bytes, c);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

std::string percent_encode(std::string_view text, bool (*keep)(unsigned char byte)) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that `c >> 4` stays within 0 to 15 as a table index. A "/" that is not kept is
    // 0x2F and becomes "%2F".
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += upper_hex[c >> 4];
            out += upper_hex[c & 0xF];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex = hex_digit_value;
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text: in "%41" the last index is 2 and the size 3, so it
        // decodes, while a final "%4" stays as written.
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            bytes += ' ';
        } else {
            bytes += c;
        }
    }
    // The check waits until all bytes are decoded, because one character may be spread over
    // several escapes, as in "%C3%A9".
    return utf8_lossy(bytes);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            // Reached for every text, so an empty one gives a single empty part, and "a:" split at
            // ":" gives "a" and an empty part.
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // A C1 control is the byte C2 followed by 80 to 9F. Those second bytes also occur inside
        // ordinary characters, such as C3 85, so they count only after C2.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        char32_t c;
        std::size_t length = decode_utf8(text.substr(pos), c);
        // An invalid byte counts as one character and is copied unchanged, so the result is valid
        // UTF-8 only if the input was.
        pos += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, pos));
}

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, base64_alphabet, true);
}

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, base64url_alphabet, false);
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower_ascii(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many bytes from `b` as
    // `a` holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
    // Without the size test, a longer suffix would make the subtraction wrap round and substr
    // throw.
    return text.size() >= suffix.size() &&
           equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string hex_lower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += lower_hex[b >> 4];
        out += lower_hex[b & 15];
    }
    return out;
}

}  // namespace lkl
