#pragma once

// Holds the first piece of worker work of one name (the name its request
// gives LatestOnWorker's test seam) on its worker until release(), while
// every other piece of work goes on; the interface thread has then not yet
// seen the held work's result.

#include "base/async/latest_on_worker.h"
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <memory>

namespace zarv::test {

class HeldWork {
public:
  explicit HeldWork(const QString &name) : m_state(std::make_shared<State>()) {
    LatestOnWorker::setTestSeam([state = m_state, name](const QString &work) {
      if (work == name && !state->taken.exchange(true)) {
        state->held.release();
        state->open.acquire();
      }
    });
  }
  ~HeldWork() {
    release();
    LatestOnWorker::setTestSeam({});
  }
  HeldWork(const HeldWork &) = delete;
  HeldWork &operator=(const HeldWork &) = delete;

  // True once the work has reached its worker and waits there; the event
  // loop runs meanwhile (what leads to the work may pass through it).
  bool isHeld(int timeoutMs = kEventWaitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!m_seenHeld && clock.elapsed() < timeoutMs) {
      m_seenHeld = m_state->held.tryAcquire(1, 5);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return m_seenHeld;
  }
  // Lets the held work (or the next one of the name) go on.
  void release() {
    if (!m_released) {
      m_released = true;
      m_state->open.release();
    }
  }

private:
  struct State {
    std::atomic<bool> taken{false};
    QSemaphore held;
    QSemaphore open;
  };
  std::shared_ptr<State> m_state;
  bool m_seenHeld = false;
  bool m_released = false;
};

} // namespace zarv::test
