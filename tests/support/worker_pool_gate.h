#pragma once

// Holds every thread of the program's worker pool and of the toolkit's
// global pool, so that work handed to either waits until release() and then
// runs to its end before release() returns; the interface thread has then
// not yet seen its result.

#include "base/async/worker_task.h"

#include <QSemaphore>
#include <QThreadPool>

#include <array>

namespace zarv::test {

class WorkerPoolGate {
public:
  WorkerPoolGate() : m_pools{&workerPool(), QThreadPool::globalInstance()} {
    for (QThreadPool *pool : m_pools) {
      const int threads = pool->maxThreadCount();
      m_threads += threads;
      for (int i = 0; i < threads; ++i) {
        pool->start([this] { m_open.acquire(); });
      }
    }
  }
  // A gate never released would leave the pools held for the tests after it.
  ~WorkerPoolGate() {
    if (!m_released) {
      release();
    }
  }
  WorkerPoolGate(const WorkerPoolGate &) = delete;
  WorkerPoolGate &operator=(const WorkerPoolGate &) = delete;

  void release() {
    m_released = true;
    m_open.release(m_threads);
    for (QThreadPool *pool : m_pools) {
      pool->waitForDone();
    }
  }

private:
  std::array<QThreadPool *, 2> m_pools;
  int m_threads = 0;
  QSemaphore m_open;
  bool m_released = false;
};

} // namespace zarv::test
