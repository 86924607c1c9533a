#pragma once

#include <cstdint>
#include <string>

namespace lkl::java {

// The Java that java_info reports: its path as text and the major it answered.
struct JavaInfo {
    std::string path;
    std::uint32_t major = 0;

    bool operator==(const JavaInfo&) const = default;
};

// {"path":…,"major":…}, keys in this order, compact.
std::string serialize_java_info(const JavaInfo& info);

}  // namespace lkl::java
