#include "update/leftovers.h"

#include <unistd.h>

#include "update/swap.h"

namespace lkl::update {

void cleanup_update_leftovers(const std::filesystem::path& program_path) {
    if (program_path.empty())
        return;
    ::unlink(path_with_suffix(program_path, ".old").c_str());
}

}  // namespace lkl::update
