#pragma once

// The process's heap after a large, short-lived structure (a list of
// thousands of records read as JSON) has been freed.

namespace zarv {

// Gives the freed pages of every allocation arena back to the system. The C
// library keeps freed memory for reuse, so after one large read the process
// would stay tens of megabytes larger for the rest of its life.
void releaseFreedHeap();

} // namespace zarv
