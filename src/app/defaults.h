#pragma once

#include <cstdint>
#include <string_view>

#ifndef LKL_DEFAULT_BACKEND_HOST
#error "LKL_DEFAULT_BACKEND_HOST is a build setting (see CMakeLists.txt)"
#endif

namespace lkl::app {

// The backend that a fresh install talks to. It is a build setting so that a
// private build can point elsewhere without a code change; this is the only
// place that reads it.
inline constexpr std::string_view default_backend_host = LKL_DEFAULT_BACKEND_HOST;

// The heap size the page may choose, in MiB.
inline constexpr std::uint32_t min_memory_mb = 1024;
inline constexpr std::uint32_t max_memory_mb = 32768;

}  // namespace lkl::app
