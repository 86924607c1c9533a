/*
 * Builds the ordered list of paths where a Java may be found, from environment variables, the data
 * folder and the platform's executable name, without touching the disk.
 */
#include "java/discovery.h"

#include <string>

#include "core/env.h"

namespace lkl::java {

std::filesystem::path runtime_dir(const std::filesystem::path& base, std::uint32_t major) {
    return base / "runtime" / ("java-" + std::to_string(major));
}

std::vector<std::filesystem::path> find_java(const std::filesystem::path& data_dir,
                                             std::uint32_t major, const Platform& platform) {
    std::filesystem::path executable = std::filesystem::path("bin") / platform.java_executable;
    std::vector<std::filesystem::path> candidates;
    if (auto configured = get_env_nonempty("LKL_JAVA"))
        candidates.emplace_back(*configured);
    // For data folder /d and major 21 this is /d/runtime/java-21/bin/ followed by the executable
    // name.
    candidates.push_back(runtime_dir(data_dir, major) / executable);
    if (auto home = get_env_nonempty("JAVA_HOME"))
        candidates.push_back(std::filesystem::path(*home) / executable);
    candidates.emplace_back(platform.java_executable);
    return candidates;
}

}  // namespace lkl::java
