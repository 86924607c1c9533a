#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace lkl::json {

// Every record that is written has one writer, beside it in its namespace:
//
//     void to_json(nlohmann::ordered_json& out, const Skin& skin) {
//         out = json::write_object(skin_keys(skin));
//     }
//
// nlohmann finds it for a record nested in another, and dump_compact and
// dump_pretty below give a record's text.

// A member's JSON value: nlohmann's own conversions, and a record's to_json.
template <class T>
void write_value(nlohmann::ordered_json& out, const T& value) {
    out = value;
}
template <class T>
void write_value(nlohmann::ordered_json& out, const std::optional<T>& value) {
    if (value) {
        write_value(out, *value);
    } else {
        out = nullptr;
    }
}
template <class E>
void write_value(nlohmann::ordered_json& out, const Named<E>& named) {
    for (const auto& name : named.names) {
        if (name.value == named.member) {
            out = std::string(name.text);
            return;
        }
    }
    out = nullptr;  // an enumerator missing from its list
}

// Appends a record's keys (see json::Key) to an object, in the list's order.
template <class... Member>
void write_members(nlohmann::ordered_json& object, const std::tuple<Key<Member>...>& keys) {
    std::apply(
        [&](const Key<Member>&... listed) {
            (write_value(object[std::string(listed.name)], listed.member), ...);
        },
        keys);
}

template <class... Member>
nlohmann::ordered_json write_object(const std::tuple<Key<Member>...>& keys) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    write_members(object, keys);
    return object;
}

template <class T>
inline constexpr bool is_json_value =
    std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;

// The text of a JSON value, or of a record through its to_json: records with
// a fixed key order are written from ordered_json. Invalid UTF-8 that reaches
// a writer (file names, system texts) is replaced, never thrown on.
template <class T>
std::string dump_compact(const T& value) {
    if constexpr (is_json_value<T>) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        return dump_compact(nlohmann::ordered_json(value));
    }
}

// Two-space indent, ": " between key and value, no line break at the end.
template <class T>
std::string dump_pretty(const T& value) {
    if constexpr (is_json_value<T>) {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        return dump_pretty(nlohmann::ordered_json(value));
    }
}

}  // namespace lkl::json
