#pragma once

// The one door of the launcher's own files: every file it opens, creates,
// reads or replaces by a name it chooses (its records, notes, logs, part and
// scratch files) is opened here or through core/atomic_file.
//
// Its scratch names (part and temporary files, notes, locks, logs, the pack
// state) are the launcher's alone, yet the player or a mod may have put
// something else there. Writing through a link there would change a file
// elsewhere, opening a FIFO would wait for the other end for ever, and
// renaming either onto a target would install it. So such a name is only
// ever used as a regular file of the launcher's own, judged before a byte of
// it is read, written or cut, and whatever else is found there is removed:
// the name alone, never what it points to. The helpers that do so say it in
// their names (claim, or_clear), or, as open_own_file, take the name for a
// file they make.
//
// The player's records (settings.json, session.json) are the player's, kept
// where the player keeps them: a link there is followed, a second name is
// fine, and nothing found at their names is ever removed (read_record here,
// write_record_atomic in core/atomic_file).
//
// Files the player names (a Java, a picture, a folder) and the game's files
// that the check pass judges keep their own rules; open_regular_file reads
// them without ever waiting.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

// The most the launcher reads of a record of its own (settings, session, its
// notes, the pack state), far above any it writes: a longer file is none of
// its records and counts as unreadable, as a broken one does, unread.
inline constexpr std::size_t own_record_limit = std::size_t{16} << 20;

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

// The launcher's own file at the name, opened for reading as open_own_file
// opens it, or the name cleared: none where the name holds nothing of the
// launcher's (nothing, or something else, which is then gone). A folder
// there gives "io" (EISDIR).
Result<std::optional<OwnFile>> find_own_file_or_clear(const std::filesystem::path& path);

// The whole of the launcher's own file at the name, found as
// find_own_file_or_clear finds it, or the name cleared: none where there is
// nothing of the launcher's. A file longer than `limit` gives "io" (EFBIG),
// and no more than `limit` bytes of it are read.
Result<std::optional<std::string>> read_own_file_or_clear(const std::filesystem::path& path,
                                                          std::size_t limit = own_record_limit);

// The whole of one of the player's records (settings.json, session.json):
// read through links to a regular file, whatever its count of names. Opened
// without waiting, and only once the name is seen to lead to a regular file,
// so a device found there is not opened; anything else there (a FIFO, a socket, a
// device, a folder, a link to one of them or to nothing) reads as no record,
// none, and is left where it is. A file longer than `limit` gives "io"
// (EFBIG), unread past it.
Result<std::optional<std::string>> read_record(const std::filesystem::path& path,
                                               std::size_t limit = own_record_limit);

// Reads an open file to its end from where its descriptor stands; "io"
// (EFBIG) once it holds more than `limit` bytes, which are never all read.
Result<std::string> read_bounded(int fd, std::size_t limit);

// A file whose name is not the launcher's alone (the game's files that the
// check pass judges, the system's), opened for reading with links followed
// as such a file is judged, but never waiting on a FIFO or a device: only a
// regular file opens ("io" otherwise, EISDIR for a folder). The descriptor
// blocks as usual.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Whether the folder takes new files from this process. The probe is a file
// of no name (O_TMPFILE) that goes with its descriptor, or, where the file
// system has no such files, one under a fresh unique name made for it alone
// and removed at once: no fixed name is used, so nothing the player keeps in
// the folder is opened, emptied, removed or waited on.
bool folder_takes_new_files(const std::filesystem::path& folder);

// Whether the name, not followed through a link, is that very file.
bool name_holds(const std::filesystem::path& path, FileIdentity identity);

}  // namespace lkl
