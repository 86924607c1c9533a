#pragma once

#include <cstdint>
#include <filesystem>

#include "core/platform.h"
#include "core/result.h"

namespace lkl::java {

// How much one runtime archive may unpack to, far above any real runtime: a
// small archive of zeros or of sparse files would otherwise fill the disk.
// File content counts every byte a file spans, holes and a size the entry
// declares past its data included; every entry of the archive counts.
struct UnpackLimits {
    std::uint64_t content_bytes = std::uint64_t{2} << 30;
    std::uint64_t entries = 100'000;
};

// Unpacks a downloaded runtime archive (tar.gz or zip) into `scratch` and moves
// its home to `home`. Blocking: callers run it on the blocking pool.
//
// Both folders are wiped first. Entries keep their permission bits, except
// setuid and setgid; owners are not restored. A zip that records no Unix
// modes (no file in it may be run) gets the runtime's programs made runnable:
// bin/ and the helpers lib/jspawnhelper and lib/jexec. The top folder is the
// first top-level folder that is not a link ("empty runtime archive" without
// one); the home is its Contents/Home when that holds bin/java, else the top
// folder itself when it does ("runtime has no java" otherwise).
//
// "bad_data" refuses: an absolute name or a ".." component; an entry written
// through a link; a symbolic link that leads outside the scratch folder or,
// judged once the home is chosen, one inside the home that leads outside the
// home; a hard link to anything but a regular file already unpacked, reached
// through real folders only; any entry that is not a file, a folder or such a
// link ("unsupported archive entry"); more content or entries than `limits`
// allow ("runtime too large"); and an archive the reader cannot read (with
// its text). The home appears only through the final rename, so a failure
// never leaves a runtime in place, and the scratch folder is removed however
// it ends. Once the home is in place the archive is removed, and with it the
// note of note_runtime_archive; after a failure both stay, so the next attempt
// needs no new download.
Result<void> extract_runtime(const std::filesystem::path& archive,
                             const std::filesystem::path& scratch,
                             const std::filesystem::path& home,
                             const Platform& platform = this_platform,
                             const UnpackLimits& limits = UnpackLimits{});

// Notes, beside the home, which archive it is about to be unpacked from:
// <home>.archive holds the archive's file name (the archive lies in the
// home's folder). Written before the archive's download, so that whatever a
// kill leaves of the archive can be told from then on; extract_runtime
// removes the note with the archive. "io" on failure.
Result<void> note_runtime_archive(const std::filesystem::path& home,
                                  const std::filesystem::path& archive);

// Removes what unpacks that a kill stopped left in the runtimes folder (the
// folder of the runtime homes): every scratch folder java-<major>.tmp, and,
// where the home java-<major> holds a working runtime (its java answers the
// probe with <major> or newer), the archive its note names (and the
// archive's part file) with the note: a runtime stage never needs that
// archive again, however the kill fell. An archive beside no home, or beside
// a broken one that its download replaces, stays for the next attempt, which
// then resumes it; nothing else in the folder is touched. Failures are
// ignored. Blocking: it may probe a runtime.
void remove_unpack_leftovers(const std::filesystem::path& runtimes,
                             const Platform& platform = this_platform);

}  // namespace lkl::java
