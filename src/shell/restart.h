#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace lkl::shell {

// Replaces this process with `program`, given `arguments` after its path and
// this process's environment with `variables` set. None of this run's open
// files reaches the new program, and it starts with the limit of open files
// this run was given. Returns only when the program cannot be
// started, with the system's error.
Result<void> replace_process(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace lkl::shell
