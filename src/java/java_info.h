#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "core/json_read.h"

namespace lkl::java {

// The Java that java_info reports: its path as text and the major it answered.
struct JavaInfo {
    std::string path;
    std::uint32_t major = 0;

    bool operator==(const JavaInfo&) const = default;
};

template <class Self>
auto java_info_keys(Self& info) {
    return std::tuple{json::key("path", info.path), json::key("major", info.major)};
}

void to_json(nlohmann::ordered_json& out, const JavaInfo& info);

}  // namespace lkl::java
