/*
 * Keeps the latest connection list by running a coroutine tick from a timer that renews itself.
 * The fetching flag lets one fetch run at a time, and a restart during a fetch leaves a mark that
 * the running tick honours when it ends. Each result is turned into phase, list and error text
 * together before changed is emitted, so listeners read a consistent state.
 */
#include "features/traffic/providers/connections_poller.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "mihomo/mihomo_exception.h"

#include <QCoroTask>

namespace zarv {

ConnectionsPoller::ConnectionsPoller(Fetch fetch, ValueNotifier<bool> &paused, Clock &clock,
                                     std::function<bool()> coreRunning, QObject *parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_coreRunning(std::move(coreRunning)), m_paused(paused),
      m_clock(clock) {}

ConnectionsPoller::~ConnectionsPoller() {
  *m_disposed = true;
  if (m_timer != 0) {
    m_clock.cancelTimer(m_timer);
  }
}

void ConnectionsPoller::start() {
  if (m_started) {
    return;
  }
  m_started = true;
  runDetached(tick(), QStringLiteral("Connections poll"));
  schedule();
}

void ConnectionsPoller::restart() {
  if (!m_started) {
    start();
    return;
  }
  // Without cancelling, the old timer chain would go on beside the new one and ticks would come
  // twice per period.
  if (m_timer != 0) {
    m_clock.cancelTimer(m_timer);
  }
  if (m_fetching) {
    // Fetches never overlap: this one follows the running one.
    m_tickAgain = true;
  } else {
    runDetached(tick(), QStringLiteral("Connections poll"));
  }
  schedule();
}

void ConnectionsPoller::showNotConnected() {
  // Reset even when the phase stays, so failures from before a stop don't count against the next
  // run.
  m_failures = 0;
  if (m_phase == Phase::notConnected) {
    return;
  }
  m_phase = Phase::notConnected;
  m_snapshot = ConnectionsSnapshot::empty();
  m_errorText.clear();
  m_answersUnreadable = false;
  Q_EMIT changed();
}

void ConnectionsPoller::coreStateChanged() {
  if (!coreRunning()) {
    showNotConnected();
    return;
  }
  if (m_phase == Phase::notConnected) {
    m_phase = Phase::loading;
    Q_EMIT changed();
    if (m_started) {
      restart();
    }
  }
}

void ConnectionsPoller::schedule() {
  // The next timer is armed before the tick runs, so the beat depends neither on the fetch's
  // length nor on its outcome.
  m_timer = m_clock.startTimer(kPeriod, this, [this] {
    schedule();
    runDetached(tick(), QStringLiteral("Connections poll"));
  });
}

QCoro::Task<void> ConnectionsPoller::tick() {
  // A tick that finds a fetch running is dropped, not queued.
  if (m_fetching || m_paused.value()) {
    co_return;
  }
  if (!coreRunning()) {
    showNotConnected();
    co_return;
  }
  m_fetching = true;
  // The coroutine holds its own copy of the pointer, since the member is gone once the poller is
  // destroyed.
  const std::shared_ptr<bool> disposed = m_disposed;
  std::optional<ConnectionsSnapshot> fetched;
  QString failure;
  bool unreadable = false;
  try {
    // The local copy keeps the callable alive in the coroutine while its task is awaited.
    const Fetch fetch = m_fetch;
    fetched = co_await fetch();
  } catch (const ControllerAnswerUnreadableException &error) {
    failure = describeException(error);
    unreadable = true;
  } catch (const std::exception &error) {
    failure = describeException(error);
  } catch (...) {
    failure = QStringLiteral("Unknown error");
  }
  // This must precede any use of a member after the await.
  if (*disposed) {
    co_return;
  }
  m_fetching = false;
  if (!coreRunning()) {
    // The core stopped while its answer was on the way.
    showNotConnected();
  } else if (fetched) {
    m_failures = 0;
    m_phase = Phase::data;
    m_snapshot = std::move(*fetched);
    m_errorText.clear();
    m_answersUnreadable = false;
    Q_EMIT changed();
  } else {
    ++m_failures;
    // One or two failures keep what is shown: a single slow answer should not
    // blank the list.
    if (m_failures >= kFailuresBeforeError) {
      const bool wasError = m_phase == Phase::error;
      m_phase = Phase::error;
      m_snapshot = ConnectionsSnapshot::empty();
      // Failures one and two emit nothing; the third shows the error, and later ones emit only if
      // text or kind differs.
      if (!wasError || m_errorText != failure || m_answersUnreadable != unreadable) {
        m_errorText = failure;
        m_answersUnreadable = unreadable;
        Q_EMIT changed();
      }
    }
  }
  if (m_tickAgain) {
    m_tickAgain = false;
    runDetached(tick(), QStringLiteral("Connections poll"));
  }
}

} // namespace zarv
