#pragma once

namespace lkl {

// Hands the pages that malloc holds free back to the system. glibc's malloc
// serves threads from many arenas (up to eight a core), and an arena gives
// back only a free end of its heap: what a download pass's transfer and pool
// threads freed in between stays resident until it happens to be reused.
// Bounding the arenas instead would slow every transfer that shares one
// (bench/README.md has the figures). Walks every arena, so it is for the end
// of such work, not for a hot path.
void give_back_freed_memory();

}  // namespace lkl
