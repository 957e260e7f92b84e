#include "support/freed_memory_poison.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>

// The test programs' own `delete`: the allocator's unless a poison scope is
// open. operator new of the standard library takes its blocks from malloc,
// so free() gives them back.

namespace {

std::atomic<bool> g_poisonFreedBlocks{false};
std::atomic<unsigned char> g_poisonFill{0};
std::mutex g_quarantineMutex;
// Plain malloc'ed storage: growing a container here would come back into
// operator delete.
struct QuarantinedBlock {
  void *block;
  std::size_t size;
};
QuarantinedBlock *g_quarantine = nullptr;
std::size_t g_quarantined = 0;
std::size_t g_quarantineCapacity = 0;

void releaseFreedBlock(void *block) noexcept {
  if (block == nullptr) {
    return;
  }
  if (g_poisonFreedBlocks.load(std::memory_order_acquire)) {
    const std::size_t size = malloc_usable_size(block);
    std::memset(block, g_poisonFill.load(std::memory_order_relaxed), size);
    std::lock_guard<std::mutex> lock(g_quarantineMutex);
    if (g_poisonFreedBlocks.load(std::memory_order_relaxed)) {
      if (g_quarantined == g_quarantineCapacity) {
        const std::size_t capacity = g_quarantineCapacity == 0 ? 4096 : g_quarantineCapacity * 2;
        void *grown = std::realloc(static_cast<void *>(g_quarantine), capacity * sizeof(QuarantinedBlock));
        if (grown == nullptr) {
          std::free(block);
          return;
        }
        g_quarantine = static_cast<QuarantinedBlock *>(grown);
        g_quarantineCapacity = capacity;
      }
      g_quarantine[g_quarantined++] = QuarantinedBlock{block, size};
      return;
    }
  }
  std::free(block);
}

} // namespace

void operator delete(void *block) noexcept { releaseFreedBlock(block); }
void operator delete(void *block, std::size_t) noexcept { releaseFreedBlock(block); }

namespace zarv::test {

FreedMemoryPoison::FreedMemoryPoison(unsigned char fill) {
  g_poisonFill.store(fill, std::memory_order_relaxed);
  g_poisonFreedBlocks.store(true, std::memory_order_release);
}

FreedMemoryPoison::~FreedMemoryPoison() {
  std::size_t written = 0;
  {
    std::lock_guard<std::mutex> lock(g_quarantineMutex);
    g_poisonFreedBlocks.store(false, std::memory_order_release);
    const unsigned char fill = g_poisonFill.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < g_quarantined; ++i) {
      // Nothing may write to an object after it was deleted.
      const auto *bytes = static_cast<const unsigned char *>(g_quarantine[i].block);
      for (std::size_t at = 0; at < g_quarantine[i].size; ++at) {
        if (bytes[at] != fill) {
          ++written;
          break;
        }
      }
      std::free(g_quarantine[i].block);
    }
    std::free(static_cast<void *>(g_quarantine));
    g_quarantine = nullptr;
    g_quarantined = 0;
    g_quarantineCapacity = 0;
  }
  EXPECT_EQ(written, 0u) << "objects were written to after they were deleted";
}

} // namespace zarv::test
