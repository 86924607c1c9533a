#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lkl::java {

using namespace std::chrono_literals;

// How long one probe may take from start to exit.
inline constexpr std::chrono::milliseconds probe_limit = 15s;
// What a probe keeps of the standard error; the rest is read and dropped, so a
// chatty program can neither block on a full pipe nor fill the memory.
inline constexpr std::size_t probe_output_kept = std::size_t{64} * 1024;

// Runs the program with the single argument "-version" and reads the major
// version from its standard error (invalid UTF-8 replaced); the exit status is
// not looked at. A bare name is looked up on PATH. Standard input and output
// go to /dev/null. The program gets a process group of its own, which is
// killed when the limit passes, so a wrapper script leaves nothing behind.
// Every failure (no such program, no start, no answer in time, no readable
// version) gives none.
std::optional<std::uint32_t> probe_java(const std::filesystem::path& java,
                                        std::chrono::milliseconds limit = probe_limit);

}  // namespace lkl::java
