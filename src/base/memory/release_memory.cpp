#include "base/memory/release_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarv {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void keepLargeBlocksOutOfTheHeap() {
#if defined(__GLIBC__)
  // Setting the limit, even to its default, turns off the raising.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace zarv
