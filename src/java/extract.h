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
// it ends. Once the home is in place the archive is removed; after a failure
// it stays, so the next attempt needs no new download.
Result<void> extract_runtime(const std::filesystem::path& archive,
                             const std::filesystem::path& scratch,
                             const std::filesystem::path& home,
                             const Platform& platform = this_platform,
                             const UnpackLimits& limits = UnpackLimits{});

// Removes what unpacks that a kill stopped left in the runtimes folder (the
// folder of the runtime homes): every scratch folder java-<major>.tmp, and the
// archive of a runtime whose home had already taken its name. An archive whose
// unpack did not get that far stays for the next attempt, and nothing else in
// the folder is touched. Failures are ignored. Blocking.
void remove_unpack_leftovers(const std::filesystem::path& runtimes);

}  // namespace lkl::java
