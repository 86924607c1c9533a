#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace lkl::test {

// The whole of a file, byte for byte; empty when it cannot be read.
std::string read_all(const std::filesystem::path& path);

// The names of what a folder holds, not below it.
std::set<std::string> names_in(const std::filesystem::path& folder);

}  // namespace lkl::test
