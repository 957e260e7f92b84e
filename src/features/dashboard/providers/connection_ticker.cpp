#include "features/dashboard/providers/connection_ticker.h"

#include "base/async/clock.h"

namespace zarv {

ConnectionTicker::ConnectionTicker(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) { schedule(); }

void ConnectionTicker::schedule() {
  // The timer is tied to this object, so it ends with it.
  m_clock.startTimer(std::chrono::milliseconds(1000), this, [this] {
    schedule();
    Q_EMIT ticked(m_clock.nowUtc());
  });
}

} // namespace zarv
