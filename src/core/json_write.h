#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lkl::json {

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
