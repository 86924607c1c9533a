#pragma once

// The strict reader for every JSON document the launcher reads.
//
// nlohmann's parser keeps duplicate keys, accepts a byte-order mark and cannot
// tell which member broke a record, so records are read here instead: keys are
// matched exactly, unknown keys are skipped (but must be well-formed), a listed
// key given twice is refused when its second occurrence is met, and the whole
// document must be one value with only JSON white space around it.
//
// Records declare their reader beside themselves:
//
//     void read_json(json::Cursor& in, Rule& rule) {
//         json::read_object(in, "struct Rule", {
//             {"action", rule.action},
//             {"os", rule.os},                       // std::optional -> optional key
//             {"rules", rule.rules, json::defaulted},
//         });
//     }
//
// Internally a failure unwinds with json::Failure; parse() turns it into a
// ReadError value, so no exception leaves this module.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace lkl::json {

struct ReadError {
    std::string message;
    // Both counted from 1; 0 when the failure has no position.
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C", or the message alone without a position.
    std::string text() const;
};

// {"bad_data", ReadError::text()}
Error error_from_json(const ReadError& error);

struct Failure {
    ReadError error;
};

enum class Kind { object, array, string, number, boolean, null };

// The text of one JSON value inside a document, kept as it was written.
struct RawValue {
    std::string_view text;
};

class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    void skip_whitespace();
    // Kind of the next value (white space skipped); fails at the end of input or
    // on a byte that cannot start a value.
    Kind peek_kind();
    bool at_end();
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }

    [[noreturn]] void fail(std::string message) const;
    [[noreturn]] void fail_at(std::size_t offset, std::string message) const;
    // "invalid type: <what the next value is>, expected <expected>"; consumes a
    // scalar first so that the message can quote it.
    [[noreturn]] void fail_invalid_type(std::string_view expected);

    std::string read_string();
    bool read_bool();
    void read_null();
    // Reads the next value as an integer of the given range; "what" names the
    // type in messages ("u32", "i64"...).
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view what);
    std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view what);
    double read_double();

    // Walks an object: calls on_member(key) with the cursor before the value;
    // the callback must consume the value.
    template <class OnMember>
    void read_members(std::string_view expected, OnMember&& on_member) {
        begin_object(expected);
        std::string key;
        while (next_member(key))
            on_member(key);
    }
    template <class OnElement>
    void read_elements(std::string_view expected, OnElement&& on_element) {
        begin_array(expected);
        while (next_element())
            on_element();
    }

    void skip_value();
    RawValue read_raw();

    void begin_object(std::string_view expected);
    // Reads the separator and the next key; false at the closing brace.
    bool next_member(std::string& key);
    void begin_array(std::string_view expected);
    bool next_element();

  private:
    friend struct DepthGuard;
    char next_byte_or_fail(const char* eof_message);
    void expect_literal(std::string_view literal);
    std::string_view scan_number();
    void skip_value_at_depth();
    std::string describe_next_for_type_error();
    void enter();
    void leave() { --depth_; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // After begin_object/begin_array: whether the first member is still to come.
    std::vector<bool> first_;
};

// ---- Values -----------------------------------------------------------------

void read_json(Cursor& in, std::string& value);
void read_json(Cursor& in, bool& value);
void read_json(Cursor& in, std::uint16_t& value);
void read_json(Cursor& in, std::uint32_t& value);
void read_json(Cursor& in, std::uint64_t& value);
void read_json(Cursor& in, std::int32_t& value);
void read_json(Cursor& in, std::int64_t& value);
void read_json(Cursor& in, double& value);
void read_json(Cursor& in, RawValue& value);

template <class T>
void read_json(Cursor& in, std::optional<T>& value) {
    if (in.peek_kind() == Kind::null) {
        in.read_null();
        value.reset();
        return;
    }
    T inner{};
    read_json(in, inner);
    value = std::move(inner);
}

template <class T>
void read_json(Cursor& in, std::vector<T>& values) {
    values.clear();
    in.read_elements("a sequence", [&] {
        T element{};
        read_json(in, element);
        values.push_back(std::move(element));
    });
}

// Maps take any key; a repeated key replaces the earlier value.
template <class T>
void read_json(Cursor& in, std::map<std::string, T>& values) {
    values.clear();
    in.read_members("a map", [&](const std::string& key) {
        T element{};
        read_json(in, element);
        values.insert_or_assign(key, std::move(element));
    });
}
template <class T>
void read_json(Cursor& in, std::unordered_map<std::string, T>& values) {
    values.clear();
    in.read_members("a map", [&](const std::string& key) {
        T element{};
        read_json(in, element);
        values.insert_or_assign(key, std::move(element));
    });
}

// ---- Records ----------------------------------------------------------------

enum class Presence { required, optional, defaulted };
inline constexpr Presence defaulted = Presence::defaulted;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One listed key of a record: where its value goes and how its absence is read.
// Required is the default for plain members, optional for std::optional ones; a
// defaulted member keeps whatever value it held before reading.
struct Field {
    template <class T>
    Field(std::string_view key, T& target)
        : key(key),
          target(&target),
          read(&read_into<T>),
          presence(is_optional<T>::value ? Presence::optional : Presence::required) {}

    template <class T>
    Field(std::string_view key, T& target, Presence presence)
        : key(key), target(&target), read(&read_into<T>), presence(presence) {}

    std::string_view key;
    void* target;
    void (*read)(Cursor&, void*);
    Presence presence;

  private:
    template <class T>
    static void read_into(Cursor& in, void* target) {
        read_json(in, *static_cast<T*>(target));
    }
};

// Reads an object into the listed fields. `expected` names the record in
// wrong-type messages ("struct VersionJson").
void read_object(Cursor& in, std::string_view expected, std::initializer_list<Field> fields);

// One key of a record bound to its member, for a record that is written too:
// the record lists its keys once, in a template over the record's constness,
// and the same list serves its reader here and its writer (json_write.h):
//
//     template <class Self>  // Skin or const Skin
//     auto skin_keys(Self& skin) {
//         return std::tuple{json::key("png", skin.png),
//                           json::key("slim", skin.slim, json::defaulted)};
//     }
//
// The writer writes every key in the list's order, an empty std::optional as
// null. `Member` is a reference to the record's member, or a Named view of it.
template <class Member>
struct Key {
    std::string_view name;
    Member member;
    Presence presence;
};

template <class T>
Key<T&> key(std::string_view name, T& member) {
    return {name, member,
            is_optional<std::remove_const_t<T>>::value ? Presence::optional : Presence::required};
}
template <class T>
Key<T&> key(std::string_view name, T& member, Presence presence) {
    return {name, member, presence};
}

// One text of an enumeration, as a record holds it.
template <class E>
struct Name {
    std::string_view text;
    E value;
};

// A member that is an enumeration, bound to the texts its key takes, so that
// the texts are written only in the record's key list:
//
//     static constexpr json::Name<Mode> modes[] = {{"on", Mode::on}, {"off", Mode::off}};
//     json::key("mode", json::named(record.mode, modes), json::defaulted)
//
// Every enumerator is listed. On reading, a listed text sets the member and
// any other string leaves it as it was, as a missing defaulted key does; a
// value that is not a string is the wrong type.
template <class E>
struct Named {
    E& member;
    std::span<const Name<std::remove_const_t<E>>> names;
};

template <class E, std::size_t N>
Named<E> named(E& member, const Name<std::remove_const_t<E>> (&names)[N]) {
    return {member, names};
}

template <class E>
Key<Named<E>> key(std::string_view name, Named<E> member, Presence presence = Presence::required) {
    return {name, member, presence};
}

template <class E>
void read_json(Cursor& in, Named<E>& named) {
    std::string text = in.read_string();
    for (const Name<E>& name : named.names) {
        if (name.text == text) {
            named.member = name.value;
            return;
        }
    }
}

// The keys are taken by value: a Named view is read through in place.
template <class... Member>
void read_object(Cursor& in, std::string_view expected, std::tuple<Key<Member>...> keys) {
    std::apply(
        [&](Key<Member>&... listed) {
            read_object(in, expected, {Field(listed.name, listed.member, listed.presence)...});
        },
        keys);
}

// ---- Documents --------------------------------------------------------------

// Reads exactly one document: white space, the value, white space, the end.
template <class T>
Result<T, ReadError> parse(std::string_view text) {
    try {
        Cursor in(text);
        T value{};
        read_json(in, value);
        if (!in.at_end())
            in.fail_at(in.offset() + 1, "trailing characters");
        return value;
    } catch (Failure& failure) {
        return std::move(failure.error);
    }
}

// Like parse, but starting from a value captured with RawValue; positions are
// counted within the captured text.
template <class T>
Result<T, ReadError> parse(RawValue raw) {
    return parse<T>(raw.text);
}

// Reads the text with a caller-supplied reader (for variants and top-level
// shapes that are not a plain record).
template <class Reader>
auto parse_with(std::string_view text, Reader&& reader)
    -> Result<decltype(reader(std::declval<Cursor&>())), ReadError> {
    try {
        Cursor in(text);
        auto value = reader(in);
        if (!in.at_end())
            in.fail_at(in.offset() + 1, "trailing characters");
        return value;
    } catch (Failure& failure) {
        return std::move(failure.error);
    }
}

}  // namespace lkl::json
