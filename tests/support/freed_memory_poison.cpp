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
//
// Not in a sanitized build: AddressSanitizer keeps freed blocks out of reach
// itself and reports the first use of one, with both stacks; a `delete` of
// our own would hide those uses from it and give its blocks to the wrong
// deallocator, and ThreadSanitizer brings its own `delete` as well. There the
// scope does nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZARV_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifndef ZARV_SANITIZED_ALLOCATOR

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

#endif

namespace zarv::test {

#ifdef ZARV_SANITIZED_ALLOCATOR

FreedMemoryPoison::FreedMemoryPoison(unsigned char) {}
FreedMemoryPoison::~FreedMemoryPoison() = default;

#else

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

#endif

} // namespace zarv::test
