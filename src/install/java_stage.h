#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/platform.h"
#include "core/result.h"
#include "java/probe.h"
#include "job/context.h"

namespace lkl::install {

// The Java executable for a game that needs `major`. A configured Java is the
// only one tried: "java_invalid" "Java <found> < <major>" when it is older,
// "java_invalid" with the configured text when it gives no answer. Otherwise
// the first candidate of find_java that answers `major` or newer, else a
// runtime downloaded from the Java runtime API.
Result<std::filesystem::path> ensure_java(const job::JobContext& context, std::uint32_t major);

// Probes the candidates of find_java in order and gives the first that
// answers `major` or newer, as it stands in the list (the bare name stays
// bare). Later candidates are not probed.
std::optional<std::filesystem::path> first_working_java(
    const std::filesystem::path& data_dir, std::uint32_t major,
    std::chrono::milliseconds probe_limit = java::probe_limit);

// Asks the Java runtime API for the latest runtime of `major`, downloads the
// first build's archive to <data>/runtime/<archive name> (stage "java",
// verified), unpacks it on the blocking pool to <data>/runtime/java-<major>,
// removes the archive once unpacked, and gives its bin/java when that answers
// the probe at all, whatever major it names. A failed unpack keeps the archive
// for the next attempt.
Result<std::filesystem::path> download_runtime(const job::JobContext& context, std::uint32_t major,
                                               const Platform& platform = this_platform);

}  // namespace lkl::install
