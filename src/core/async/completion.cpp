/*
 * A one-time event for coroutines: once it has finished, waits return without suspending.
 */
#include "core/async/completion.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>

namespace zarv {

void Completion::finish() {
  if (m_done) {
    return;
  }
  // Set before the signal, so a slot that calls finish() again returns early.
  m_done = true;
  Q_EMIT finished();
}

QCoro::Task<void> Completion::wait() {
  if (m_done) {
    co_return;
  }
  co_await qCoro(this, &Completion::finished);
}

QCoro::Task<bool> Completion::waitFor(std::chrono::milliseconds limit) {
  if (m_done) {
    co_return true;
  }
  // The object may be destroyed during the wait, so m_done is read afterwards only through this
  // pointer.
  QPointer<Completion> self(this);
  const auto result = co_await qCoro(this, &Completion::finished, limit);
  co_return result.has_value() || (self && self->m_done);
}

} // namespace zarv
