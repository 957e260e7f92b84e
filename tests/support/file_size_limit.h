#pragma once

// Makes every file of this process unable to grow while it lives, as a full
// disk does: a write past a file's first byte fails with EFBIG (the signal
// the kernel sends for it is ignored meanwhile). Reads are unaffected. For
// the few steps of a test that must meet a failing write of a real store.

#include <csignal>
#include <sys/resource.h>

namespace zarv::test {

class FileSizeLimit {
public:
  // `bytes`: the size no file may grow past; 1 lets no file grow at all.
  explicit FileSizeLimit(rlim_t bytes = 1) {
    ::getrlimit(RLIMIT_FSIZE, &m_before);
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, m_handler);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
  rlimit m_before{};
  void (*m_handler)(int) = SIG_DFL;
};

} // namespace zarv::test
