#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "java/java_info.h"
#include "java/probe.h"

namespace lkl::install {

// Which Java the launcher would use, for the settings view. A configured Java
// is reported with whatever major it answers; otherwise the first candidate
// that answers 21 or newer (whatever a pack needs) is probed once more, and
// only that second answer counts. None when nothing answers.
std::optional<java::JavaInfo> java_info(std::string_view java_path,
                                        const std::filesystem::path& data_dir,
                                        std::chrono::milliseconds probe_limit = java::probe_limit);

}  // namespace lkl::install
