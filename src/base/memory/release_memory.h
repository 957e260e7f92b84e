#pragma once

namespace zarv {

// Hands the heap's free pages back to the system. After a large one-off read
// (the stored node list, its country pass) the allocator keeps tens of
// megabytes freed but mapped, which the idle application would carry for
// ever. Cheap enough for such moments; not for a hot path.
void releaseFreedMemory();

// Once at program start: every block of 128 KiB or more gets its own mapping,
// returned to the system when it is freed. By default the allocator raises
// that limit after the first such block is freed, so that later large texts
// (a stored list of thousands of nodes, its copies on the way to a parse)
// land in the heap, where the small blocks allocated around them keep the
// pages from ever being returned.
void keepLargeBlocksOutOfTheHeap();

} // namespace zarv
