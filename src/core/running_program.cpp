/*
 * Resolves the /proc/self/exe link through realpath, which allocates the result, so the unique_ptr
 * gives it back with free.
 */
#include "core/running_program.h"

#include <stdlib.h>

#include <memory>

namespace lkl {

std::string running_program_path() {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath("/proc/self/exe", nullptr),
                                                      ::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace lkl
