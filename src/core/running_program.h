#pragma once

#include <string>

namespace lkl {

// The path of the running program as the system gives it (the link
// /proc/self/exe points to); empty when it cannot be found.
std::string running_program_path();

}  // namespace lkl
