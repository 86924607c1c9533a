#pragma once

// The launcher's own names in the player's folders: part files of downloads,
// temporary files, an update's new and old copies. The player or a mod may
// have put something else at such a name. Writing through a link there would
// change a file elsewhere, opening a FIFO would wait for a reader for ever,
// and renaming either onto a target would install it. So such a name is only
// ever used as a regular file of the launcher's own, and whatever else is
// found there is removed: the name alone, never what it points to.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/fd.h"
#include "core/result.h"

namespace lkl {

// Which file a name or a descriptor stands for.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info);

// Looks at the name without following a link. A regular file that has no
// other name is the launcher's: its metadata. Anything else but a folder (a
// link, dangling or not, a FIFO, a socket, a device, a file that also has a
// name elsewhere) is removed, and the name counts as empty: none. A folder
// is left as it is and gives "io" (EISDIR), as does a name that cannot be
// looked at for any reason other than being missing.
Result<std::optional<struct stat>> claim_own_name(const std::filesystem::path& path);

struct OwnFile {
    UniqueFd fd;
    struct stat info {};
};

// Opens the name, once claim_own_name has cleared it, as a regular file of
// the launcher's own: never through a link, never waiting for the other end
// of a FIFO. `flags` are open(2)'s access mode and O_CREAT, O_EXCL, O_TRUNC or
// O_APPEND; without O_CREAT a name that held nothing of the launcher's gives
// "io" (ENOENT). O_TRUNC cuts the file only once it is known to be the
// launcher's. The descriptor blocks as usual.
Result<OwnFile> open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// Whether the name, not followed through a link, is that very file.
bool name_holds(const std::filesystem::path& path, FileIdentity identity);

}  // namespace lkl
