#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/platform.h"

namespace lkl::java {

// <base>/runtime/java-<major>: the home of a runtime the launcher downloaded.
std::filesystem::path runtime_dir(const std::filesystem::path& base, std::uint32_t major);

// The places to try for a Java of at least `major`, in order: $LKL_JAVA (set
// and not empty), the launcher's own runtime for that major (whether or not it
// exists), $JAVA_HOME/bin/java (set and not empty), and the bare name, which
// the system looks up on PATH when it is started. Nothing is probed here.
std::vector<std::filesystem::path> find_java(const std::filesystem::path& data_dir,
                                             std::uint32_t major,
                                             const Platform& platform = this_platform);

}  // namespace lkl::java
