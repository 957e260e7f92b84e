/*
 * Compiles releaseFreedHeap() to a malloc_trim call where __GLIBC__ is defined, and to an empty
 * function elsewhere.
 */
#include "base/diagnostics/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarv {

void releaseFreedHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

} // namespace zarv
