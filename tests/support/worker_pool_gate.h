#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace zarv::test {

// Holds every thread of the worker pool, so that work handed to it waits
// until release() and then runs to its end before release() returns; the
// interface thread has then not yet seen its result.
class WorkerPoolGate {
public:
  WorkerPoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int i = 0; i < m_threads; ++i) {
      QThreadPool::globalInstance()->start([this] { m_open.acquire(); });
    }
  }
  ~WorkerPoolGate() {
    if (!m_released) {
      release();
    }
  }
  void release() {
    m_released = true;
    m_open.release(m_threads);
    QThreadPool::globalInstance()->waitForDone();
  }

private:
  int m_threads;
  bool m_released = false;
  QSemaphore m_open;
};

} // namespace zarv::test
