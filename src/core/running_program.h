#pragma once

#include <string>

namespace lkl {

// The canonical path of the running program's file (the realpath of
// /proc/self/exe); empty when it cannot be found. Taken once as the program
// starts: a self-update that swaps the file by a link and a rename leaves
// /proc/self/exe naming a deleted entry for the rest of the run.
std::string running_program_path();

}  // namespace lkl
