/*
 * Calls malloc_trim with a pad of 0, leaving no spare top.
 */
#include "core/heap.h"

#include <malloc.h>

namespace lkl {

void give_back_freed_memory() {
    ::malloc_trim(0);
}

}  // namespace lkl
