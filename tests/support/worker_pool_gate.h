#pragma once

// Holds every thread of the program's worker pool, so that work handed to it
// waits until release() and then runs to its end before release() returns;
// the interface thread has then not yet seen its result. The toolkit's
// global pool stays free: the raster engine fills on it while the interface
// thread waits, and a page painted meanwhile would wait for ever.

#include "base/async/worker_task.h"

#include <QSemaphore>
#include <QThreadPool>

namespace zarv::test {

class WorkerPoolGate {
public:
  WorkerPoolGate() {
    m_threads = workerPool().maxThreadCount();
    for (int i = 0; i < m_threads; ++i) {
      workerPool().start([this] { m_open.acquire(); });
    }
  }
  // A gate never released would leave the pool held for the tests after it.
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
    workerPool().waitForDone();
  }

private:
  int m_threads = 0;
  QSemaphore m_open;
  bool m_released = false;
};

} // namespace zarv::test
