// Giving freed heap pages back to the system: the idle application relies on
// it after reading a large stored list.
#include "base/memory/release_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace zarv;

namespace {

long residentKiB() {
  long pages = 0;
  long resident = 0;
  FILE *file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) {
    return -1;
  }
  const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
  std::fclose(file);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

} // namespace

TEST(ReleaseMemory, FreedPagesInsideTheHeapGoBackToTheSystem) {
  if (kAddressSanitizer) {
    // AddressSanitizer brings its own allocator: freed blocks wait in its
    // quarantine and malloc_trim() does not reach its heap, so nothing here
    // can go back to the system.
    GTEST_SKIP() << "AddressSanitizer's allocator ignores malloc_trim()";
  }
  // 48 MiB in small blocks, of which every 64th stays: the freed runs lie
  // between blocks in use, where free() alone never returns their pages.
  std::vector<char *> blocks;
  std::vector<char *> kept;
  for (int i = 0; i < 48 * 1024; ++i) {
    auto *block = static_cast<char *>(std::malloc(1000));
    for (int at = 0; at < 1000; at += 64) {
      block[at] = 1;
    }
    (i % 64 == 63 ? kept : blocks).push_back(block);
  }
  for (char *block : blocks) {
    std::free(block);
  }
  blocks.clear();
  blocks.shrink_to_fit();
  const long before = residentKiB();
  ASSERT_GT(before, 0);
  releaseFreedMemory();
  const long after = residentKiB();
  EXPECT_LT(after, before - 24 * 1024) << "resident KiB before " << before << ", after " << after;
  for (char *block : kept) {
    std::free(block);
  }
}
