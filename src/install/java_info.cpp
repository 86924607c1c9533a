/*
 * Chooses a Java executable and reports its path and major version. A configured path is probed as
 * it stands, with no search when that fails; an empty one starts a search.
 */
#include "install/java_info.h"

#include "core/text.h"
#include "install/java_stage.h"

namespace lkl::install {

namespace {

constexpr std::uint32_t search_major = 21;

}  // namespace

std::optional<java::JavaInfo> java_info(std::string_view java_path,
                                        const std::filesystem::path& data_dir,
                                        std::chrono::milliseconds probe_limit) {
    std::filesystem::path chosen;
    if (!java_path.empty()) {
        chosen = std::filesystem::path(java_path);
    } else {
        auto found = first_working_java(data_dir, search_major, probe_limit);
        if (!found)
            return std::nullopt;
        chosen = std::move(*found);
    }
    std::optional<std::uint32_t> major = java::probe_java(chosen, probe_limit);
    if (!major)
        return std::nullopt;
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
    return java::JavaInfo{utf8_lossy(chosen.string()), *major};
}

}  // namespace lkl::install
