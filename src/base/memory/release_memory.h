#pragma once

namespace zarv {

// Hands the heap's free pages back to the system. After a large one-off read
// (the stored node list, its country pass) the allocator keeps tens of
// megabytes freed but mapped, which the idle application would carry for
// ever. Cheap enough for such moments; not for a hot path.
void releaseFreedMemory();

} // namespace zarv
