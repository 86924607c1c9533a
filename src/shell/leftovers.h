#pragma once

#include <string>

namespace lkl::shell {

// The path of the running program as the system gives it; empty when it
// cannot be found.
std::string running_program_path();

// Removes "<program path>.old", the program a self-update replaced. Every
// failure, a missing file included, is ignored: the start goes on regardless.
void cleanup_update_leftovers(const std::string& program_path);

}  // namespace lkl::shell
