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

} // namespace zarv
