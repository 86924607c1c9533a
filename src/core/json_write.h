#pragma once

#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace lkl::json {

// A member's JSON value: nlohmann's own conversions, and a record's
// to_json(nlohmann::ordered_json&, const Record&) found beside the record.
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

// Appends a record's keys (see json::Key) to an object, in the list's order.
template <class... T>
void write_members(nlohmann::ordered_json& object, const std::tuple<Key<T>...>& keys) {
    std::apply(
        [&](const Key<T>&... listed) {
            (write_value(object[std::string(listed.name)], listed.member), ...);
        },
        keys);
}

template <class... T>
nlohmann::ordered_json write_object(const std::tuple<Key<T>...>& keys) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    write_members(object, keys);
    return object;
}

// Records with a fixed key order are written from ordered_json; invalid UTF-8
// that reaches a writer (file names, system texts) is replaced, never thrown on.
template <class Json>
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Two-space indent, ": " between key and value, no line break at the end.
template <class Json>
std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lkl::json
