#include "core/writable_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fd.h"
#include "core/program.h"

namespace lkl {

bool folder_takes_new_files(const std::filesystem::path& folder) {
    UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed)
        return true;
    // A file system without unnamed files says EOPNOTSUPP; a kernel that
    // predates them takes the flag for O_DIRECTORY and refuses to write a
    // folder.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return false;
    // mkostemp creates with O_EXCL: an existing name of any kind, a link
    // included, is passed over for another.
    std::string name = (folder / ("." + std::string(launcher_name) + "-probe-XXXXXX")).string();
    UniqueFd named(::mkostemp(name.data(), O_CLOEXEC));
    if (!named)
        return false;
    ::unlink(name.c_str());
    return true;
}

}  // namespace lkl
