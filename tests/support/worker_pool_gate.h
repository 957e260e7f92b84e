#pragma once

// Holds every thread of the global worker pool, so that work handed to it
// waits until release() and then runs to its end before release() returns;
// the interface thread has then not yet seen its result.

#include <QSemaphore>
#include <QThreadPool>

namespace zarv::test {

class WorkerPoolGate {
public:
  WorkerPoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int i = 0; i < m_threads; ++i) {
      QThreadPool::globalInstance()->start([this] { m_open.acquire(); });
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
    QThreadPool::globalInstance()->waitForDone();
  }

private:
  int m_threads;
  QSemaphore m_open;
  bool m_released = false;
};

} // namespace zarv::test
