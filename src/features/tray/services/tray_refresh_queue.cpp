#include "features/tray/services/tray_refresh_queue.h"

#include "base/async/async.h"
#include "base/async/completion.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

namespace zarv {

// The completion all callers of one round wait for, with its outcome.
struct TrayRefreshQueue::Shared {
  Completion done;
  std::exception_ptr error;
};

TrayRefreshQueue::TrayRefreshQueue(Worker worker, QObject *parent) : QObject(parent), m_worker(std::move(worker)) {}

TrayRefreshQueue::~TrayRefreshQueue() { dispose(); }

QCoro::Task<void> TrayRefreshQueue::request() {
  if (m_disposed) {
    co_return;
  }
  m_pending = true;
  if (!m_shared) {
    m_shared = std::make_shared<Shared>();
  }
  if (!m_running && !m_timerSet) {
    m_timerSet = true;
    QTimer::singleShot(0, this, [this] {
      m_timerSet = false;
      runDetached(drain(), QStringLiteral("Tray refresh"), [](const QString &) {});
    });
  }
  std::shared_ptr<Shared> shared = m_shared;
  co_await shared->done.wait();
  if (shared->error) {
    std::rethrow_exception(shared->error);
  }
}

QCoro::Task<void> TrayRefreshQueue::drain() {
  if (m_disposed || !m_shared) {
    co_return;
  }
  std::shared_ptr<Shared> shared = m_shared;
  QPointer<TrayRefreshQueue> self(this);
  m_running = true;
  try {
    while (m_pending && !m_disposed) {
      m_pending = false;
      ++m_runs;
      co_await m_worker();
      // A rebuild waits for its menu from a worker: a queue destroyed
      // meanwhile was disposed, which let its waiters go.
      if (!self) {
        co_return;
      }
    }
  } catch (...) {
    if (!self) {
      co_return;
    }
    shared->error = std::current_exception();
  }
  // The queue may be gone by now only if it was disposed first, which
  // completed the waiters already; the flags below are then not read again.
  if (!m_disposed) {
    m_running = false;
    m_pending = false;
    if (m_shared == shared) {
      m_shared.reset();
    }
  }
  if (!shared->done.isDone()) {
    shared->done.finish();
  }
}

void TrayRefreshQueue::dispose() {
  if (m_disposed) {
    return;
  }
  m_disposed = true;
  m_pending = false;
  if (m_shared) {
    std::shared_ptr<Shared> shared = std::move(m_shared);
    shared->done.finish();
  }
}

} // namespace zarv
