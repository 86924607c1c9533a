/*
 * Reads JSON in one forward pass without building a tree: a Cursor moves pos_ over text_, and its
 * typed readers look at the next value with peek_kind, then consume it or throw a Failure with
 * line and column. A container is walked by begin_object or begin_array, then next_member or
 * next_element until that returns false, with exactly one value consumed after each true. first_
 * keeps a flag for each open container and depth_ bounds the nesting. read_object builds records
 * on this walk, and the read_json overloads choose the reader and range for a C++ type.
 */
#include "core/json_read.h"

#include <charconv>
#include <cstdint>

#include "core/text.h"

namespace lkl::json {

namespace {

// Deep enough for every document the launcher reads, shallow enough that a
// hostile document cannot exhaust the stack.
constexpr int max_depth = 128;

// JSON allows these four only; isspace would also let a vertical tab or a form feed through.
bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Writes one to four bytes, the first telling the length and the others carrying six bits each:
// U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Surrogates must be joined before they come here.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Decides by spelling, not by value: 1.0 and 1e2 count as floating point although both are whole.
bool token_is_integer(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// What an error text quotes of a bad token: its first 64 characters, then "..."
// when it is longer, so a hostile number or text of any length gives a short
// message (messages are stored and passed on to the page).
std::string excerpt(std::string_view token) {
    constexpr std::size_t shown = 64;
    std::string shortened = first_chars(token, shown);
    // Comparing bytes works although the cut is made in characters, as a shortened text has fewer
    // of both.
    if (shortened.size() < token.size())
        shortened += "...";
    return shortened;
}

}  // namespace

std::string ReadError::text() const {
    if (line == 0)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error error_from_json(const ReadError& error) {
    return new_error(ErrorCode::bad_data, error.text());
}

// ---- Cursor -----------------------------------------------------------------

void Cursor::fail(std::string message) const {
    // Fits errors at the end of the text and those found once the bad byte is consumed. A caller
    // still standing on the bad byte uses fail_at(pos_ + 1), so that the column includes it.
    fail_at(pos_, std::move(message));
}

void Cursor::fail_at(std::size_t offset, std::string message) const {
    // Like the position a reader reports after consuming `offset` bytes: the
    // column counts the bytes consumed on the current line.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    throw Failure{ReadError{std::move(message), line, offset - line_start}};
}

void Cursor::skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_]))
        ++pos_;
}

bool Cursor::at_end() {
    // Whitespace after a document is allowed, so it is passed over before asking whether anything
    // is left.
    skip_whitespace();
    return pos_ >= text_.size();
}

void Cursor::enter() {
    // Called for each container opened and paired with leave() when it closes. Since
    // skip_value_at_depth calls itself for nested values, this limit also bounds its use of the
    // stack.
    if (++depth_ > max_depth)
        fail("recursion limit exceeded");
}

// Skips whitespace but consumes nothing of the value, so it can be called again. It goes by the
// first byte alone: "nul" is Kind::null here and fails later, in expect_literal.
Kind Cursor::peek_kind() {
    skip_whitespace();
    if (pos_ >= text_.size())
        fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case '{':
            return Kind::object;
        case '[':
            return Kind::array;
        case '"':
            return Kind::string;
        case 't':
        case 'f':
            return Kind::boolean;
        case 'n':
            return Kind::null;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_]))
                return Kind::number;
            fail_at(pos_ + 1, "expected value");
    }
}

char Cursor::next_byte_or_fail(const char* eof_message) {
    if (pos_ >= text_.size())
        fail(eof_message);
    return text_[pos_++];
}

// Stops right after the literal without looking at what follows: in "truex" the x is left for the
// next call to reject.
void Cursor::expect_literal(std::string_view literal) {
    for (char expected : literal) {
        if (pos_ >= text_.size())
            fail("EOF while parsing a value");
        if (text_[pos_] != expected)
            fail_at(pos_ + 1, "expected ident");
        ++pos_;
    }
}

// Consumes a number by JSON's grammar and returns its exact text; the callers convert it. The
// checks are needed here because from_chars is laxer and would take "01" or stop quietly after the
// 1 of "1x".
std::string_view Cursor::scan_number() {
    std::size_t start = pos_;
    auto digits = [&] {
        std::size_t first = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
        return pos_ - first;
    };
    if (pos_ < text_.size() && text_[pos_] == '-')
        ++pos_;
    if (pos_ >= text_.size())
        fail("EOF while parsing a value");
    // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 fails.
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_]))
            fail_at(pos_ + 1, "invalid number");
    } else if (digits() == 0) {
        fail_at(pos_ + 1, "invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        // The point needs a digit after it, so "1." fails; the exponent below has the same rule,
        // so "1e+" fails too.
        if (digits() == 0)
            fail_at(pos_ + 1, "invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            ++pos_;
        if (digits() == 0)
            fail_at(pos_ + 1, "invalid number");
    }
    return text_.substr(start, pos_ - start);
}

// Consumes what it describes, so it is for the failure path only. A scalar is read whole and a
// container just opened, which sets the position that the error reports. A malformed value throws
// its own syntax error from here instead of the type error.
std::string Cursor::describe_next_for_type_error() {
    switch (peek_kind()) {
        case Kind::object:
            ++pos_;
            return "map";
        case Kind::array:
            ++pos_;
            return "sequence";
        case Kind::null:
            read_null();
            return "null";
        case Kind::boolean:
            return read_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::string: {
            std::string value = read_string();
            return "string \"" + excerpt(value) + "\"";
        }
        case Kind::number: {
            std::string_view token = scan_number();
            return (token_is_integer(token) ? "integer `" : "floating point `") + excerpt(token) +
                   "`";
        }
    }
    return "value";
}

void Cursor::fail_invalid_type(std::string_view expected) {
    // Must come before fail, which reports pos_ as this call leaves it: a 5 at the start of the
    // text where a string is expected gives column 1, not 0.
    std::string found = describe_next_for_type_error();
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Returns the decoded text, not the raw slice. Each pass of the loop copies a run of plain ASCII,
// then deals with the one byte that ended it: the closing quote, a control character, the start of
// a UTF-8 sequence or an escape.
std::string Cursor::read_string() {
    if (peek_kind() != Kind::string)
        fail_invalid_type("a string");
    ++pos_;
    std::string out;
    while (true) {
        std::size_t run_start = pos_;
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++pos_;
        }
        // Appending the whole run at once spares a call per byte; the run is empty when two
        // special bytes follow each other.
        out.append(text_.substr(run_start, pos_ - run_start));
        if (pos_ >= text_.size())
            fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20)
            fail_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            // A sequence is checked before it is copied, and a length of 0 marks a broken one.
            std::size_t length = utf8_sequence_length(text_.substr(pos_));
            if (length == 0)
                fail_at(pos_ + 1, "invalid unicode code point");
            out.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        // Backslash escape.
        ++pos_;
        char escape = next_byte_or_fail("EOF while parsing a string");
        switch (escape) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Takes exactly four digits, most significant first; a fifth is ordinary text of
                // the string.
                auto read_hex4 = [&]() -> std::uint32_t {
                    std::uint32_t value = 0;
                    for (int i = 0; i < 4; ++i) {
                        char h = next_byte_or_fail("EOF while parsing a string");
                        int digit = hex_digit_value(h);
                        if (digit < 0)
                            fail("invalid escape");
                        value = (value << 4) | static_cast<std::uint32_t>(digit);
                    }
                    return value;
                };
                std::uint32_t unit = read_hex4();
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    fail("lone leading surrogate in hex escape");
                // Code points above U+FFFF are written as two escapes, a high half and then a low
                // half. The second must follow at once, so its backslash and u are checked before
                // they are skipped.
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        fail("unexpected end of hex escape");
                    pos_ += 2;
                    std::uint32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone leading surrogate in hex escape");
                    // Each half gives ten bits on top of 0x10000: D83D and DE00 give 0x10000 +
                    // 0xF400 + 0x200 = 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                // An escape of 0000 puts a real NUL byte into the result, so the string's size
                // counts, not its C string length.
                append_utf8(out, unit);
                break;
            }
            default:
                fail("invalid escape");
        }
    }
}

bool Cursor::read_bool() {
    if (peek_kind() != Kind::boolean)
        fail_invalid_type("a boolean");
    // peek_kind has let only t or f through, so the first letter chooses the literal and
    // expect_literal checks all of it.
    if (text_[pos_] == 't') {
        expect_literal("true");
        return true;
    }
    expect_literal("false");
    return false;
}

void Cursor::read_null() {
    if (peek_kind() != Kind::null)
        fail_invalid_type("null");
    expect_literal("null");
}

// Accepts only numbers spelt as integers, from 0 to max; `what` names the wanted type in the
// error. Asked for a u16, 7 passes, while 7.0, -7 and 70000 each fail.
std::uint64_t Cursor::read_unsigned(std::uint64_t max, std::string_view what) {
    if (peek_kind() != Kind::number)
        fail_invalid_type(what);
    std::string_view token = scan_number();
    if (!token_is_integer(token))
        fail("invalid type: floating point `" + excerpt(token) + "`, expected " +
             std::string(what));
    // "-0" is a negative number too: no minus sign reads as unsigned.
    if (token[0] == '-')
        fail("invalid value: integer `" + excerpt(token) + "`, expected " + std::string(what));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    // A number too big for 64 bits is reported as a floating point one: 18446744073709551616, one
    // past the largest, gets that text, while a number that fits but passes max is called an
    // integer below.
    if (ec == std::errc::result_out_of_range)
        fail("invalid type: floating point `" + excerpt(token) + "`, expected " +
             std::string(what));
    if (value > max)
        fail("invalid value: integer `" + excerpt(token) + "`, expected " + std::string(what));
    return value;
}

// Works like read_unsigned but takes a minus sign, so "-0" reads as 0, and calls a number beyond
// 64 bits an invalid integer rather than a floating point one.
std::int64_t Cursor::read_signed(std::int64_t min, std::int64_t max, std::string_view what) {
    if (peek_kind() != Kind::number)
        fail_invalid_type(what);
    std::string_view token = scan_number();
    if (!token_is_integer(token))
        fail("invalid type: floating point `" + excerpt(token) + "`, expected " +
             std::string(what));
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        fail("invalid value: integer `" + excerpt(token) + "`, expected " + std::string(what));
    // Narrower types are held to their range here: 3000000000 fits the 64-bit value but fails for
    // an i32.
    if (value < min || value > max)
        fail("invalid value: integer `" + excerpt(token) + "`, expected " + std::string(what));
    return value;
}

// Takes integers too, so 3 reads as 3.0. from_chars ignores the locale, so the point is the
// decimal sign everywhere.
double Cursor::read_double() {
    if (peek_kind() != Kind::number)
        fail_invalid_type("f64");
    std::string_view token = scan_number();
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    // A number such as 1e999 is refused instead of becoming infinity.
    if (ec != std::errc())
        fail("number out of range");
    return value;
}

void Cursor::begin_object(std::string_view expected) {
    if (peek_kind() != Kind::object)
        fail_invalid_type(expected);
    ++pos_;
    enter();
    // Pushed once for each open object or array, so a nested container does not disturb its
    // parent's comma handling; the call that meets the closing bracket pops it.
    first_.push_back(true);
}

// On true, the key is decoded and the cursor stands after the colon; the caller must consume one
// value before calling again. On false, the closing brace is consumed and the object is done, so a
// further call would read the parent's flag.
bool Cursor::next_member(std::string& key) {
    skip_whitespace();
    char c = next_byte_or_fail("EOF while parsing an object");
    if (first_.back()) {
        if (c == '}') {
            first_.pop_back();
            leave();
            return false;
        }
        first_.back() = false;
        // Before the first member no comma is due, so the byte goes back to be checked as the
        // start of the key.
        --pos_;
    } else if (c == '}') {
        first_.pop_back();
        leave();
        return false;
    } else if (c != ',') {
        fail("expected `,` or `}`");
    } else {
        // After a comma another member must come; without this look ahead, {"a":1,} would fail
        // with the less helpful "key must be a string".
        skip_whitespace();
        if (pos_ < text_.size() && text_[pos_] == '}')
            fail_at(pos_ + 1, "trailing comma");
    }
    skip_whitespace();
    if (pos_ >= text_.size())
        fail("EOF while parsing an object");
    if (text_[pos_] != '"')
        fail_at(pos_ + 1, "key must be a string");
    key = read_string();
    skip_whitespace();
    if (next_byte_or_fail("EOF while parsing an object") != ':')
        fail("expected `:`");
    return true;
}

void Cursor::begin_array(std::string_view expected) {
    if (peek_kind() != Kind::array)
        fail_invalid_type(expected);
    ++pos_;
    enter();
    first_.push_back(true);
}

// On true, the cursor stands before an element that the caller must consume; on false, the closing
// bracket is consumed.
bool Cursor::next_element() {
    skip_whitespace();
    if (pos_ >= text_.size())
        fail("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        first_.pop_back();
        leave();
        return false;
    }
    // The first element has no comma before it, and nothing is consumed here: in [,1] this returns
    // true and reading the element then fails on the comma.
    if (first_.back()) {
        first_.back() = false;
        return true;
    }
    if (c != ',')
        fail_at(pos_ + 1, "expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']')
        fail_at(pos_ + 1, "trailing comma");
    return true;
}

void Cursor::skip_value() {
    skip_value_at_depth();
}

// Runs the value through the same readers as wanted data, so malformed JSON fails even inside a
// part that is thrown away.
void Cursor::skip_value_at_depth() {
    switch (peek_kind()) {
        case Kind::object: {
            begin_object("a map");
            std::string key;
            while (next_member(key))
                skip_value_at_depth();
            return;
        }
        case Kind::array:
            begin_array("a sequence");
            while (next_element())
                skip_value_at_depth();
            return;
        case Kind::string:
            (void)read_string();
            return;
        case Kind::number:
            (void)scan_number();
            return;
        case Kind::boolean:
            (void)read_bool();
            return;
        case Kind::null:
            read_null();
            return;
    }
}

RawValue Cursor::read_raw() {
    skip_whitespace();
    // Taken after the whitespace is skipped, so the slice begins at the value and ends at its last
    // byte, with inner spacing kept. skip_value has checked its syntax by then.
    std::size_t start = pos_;
    skip_value();
    return RawValue{text_.substr(start, pos_ - start)};
}

// ---- Values -----------------------------------------------------------------

void read_json(Cursor& in, std::string& value) {
    value = in.read_string();
}
void read_json(Cursor& in, bool& value) {
    value = in.read_bool();
}
void read_json(Cursor& in, std::uint16_t& value) {
    // The limit is checked before the cast, so narrowing loses nothing; the other narrow types
    // rely on the same order.
    value = static_cast<std::uint16_t>(
        in.read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16"));
}
void read_json(Cursor& in, std::uint32_t& value) {
    value = static_cast<std::uint32_t>(
        in.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
}
void read_json(Cursor& in, std::uint64_t& value) {
    value = in.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}
void read_json(Cursor& in, std::int32_t& value) {
    value = static_cast<std::int32_t>(in.read_signed(
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
}
void read_json(Cursor& in, std::int64_t& value) {
    value = in.read_signed(std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(), "i64");
}
void read_json(Cursor& in, double& value) {
    value = in.read_double();
}
void read_json(Cursor& in, RawValue& value) {
    value = in.read_raw();
}

// ---- Records ----------------------------------------------------------------

void read_object(Cursor& in, std::string_view expected, std::initializer_list<Field> fields) {
    // Records list a handful of keys; a linear scan beats any index here.
    bool seen[32] = {};
    const Field* listed = fields.begin();
    const std::size_t count = fields.size() < 32 ? fields.size() : 32;
    // Members may come in any order: each key is looked up in the list, and its Field's reader
    // stores the value through target.
    in.read_members(expected, [&](const std::string& key) {
        for (std::size_t i = 0; i < count; ++i) {
            if (listed[i].key != key)
                continue;
            // Checked before the second value is read, so it cannot overwrite the first. Only
            // listed keys are tracked; an unknown key may repeat.
            if (seen[i])
                in.fail("duplicate field `" + key + "`");
            seen[i] = true;
            // The field's reader must consume exactly one value, or the next separator check
            // fails.
            listed[i].read(in, listed[i].target);
            return;
        }
        // An unknown key is not an error, but its value has to be consumed to reach the next
        // member.
        in.skip_value();
    });
    // Absence is known only once the object has closed, so the position is its end. The first
    // missing key in list order is the one reported; an absent optional field leaves its target
    // untouched.
    for (std::size_t i = 0; i < count; ++i) {
        if (!seen[i] && listed[i].presence == Presence::required)
            in.fail("missing field `" + std::string(listed[i].key) + "`");
    }
}

}  // namespace lkl::json
