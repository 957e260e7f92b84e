/*
 * Turns the first finish() into one wake-up for every waiter, early or late.
 */
#include "base/async/completion.h"
#include "base/async/first_emission.h"

#include <QCoroTask>

namespace zarv {

void Completion::finish() {
  if (m_done) {
    return;
  }
  // Set before emitting, so directly connected slots already see isDone().
  m_done = true;
  Q_EMIT finished();
}

QCoro::Task<void> Completion::wait() {
  if (m_done) {
    co_return;
  }
  co_await firstEmission(this, &Completion::finished);
}

} // namespace zarv
