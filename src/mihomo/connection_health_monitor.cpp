/*
 * Runs a check on a repeating timer and turns its outcomes into callbacks. A timer tick,
 * checkNow() and checkUrgently() all meet in one shared Completion, so callers join a check in
 * progress instead of starting a second. run() holds the decisions and asks after a wait whether
 * its token and the timer still stand before it changes a counter or calls back. An armed timer is
 * what counts as running: without one checkNow() and checkUrgently() do nothing.
 */
#include "mihomo/connection_health_monitor.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "mihomo/connection_health_exception.h"

#include <QCoroTask>

#include <utility>

namespace zarv {

namespace {
bool isEgressFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionEgressException &) {
    return true;
  } catch (...) {
    return false;
  }
}
} // namespace

ConnectionHealthMonitor::ConnectionHealthMonitor(Clock &clock, Check check, Recover recover, OnFailure onFailure,
                                                 OnHealthy onHealthy, OnGiveUp onGiveUp, Settings settings,
                                                 QObject *parent)
    : QObject(parent), m_clock(clock), m_check(std::move(check)), m_recover(std::move(recover)),
      m_onFailure(std::move(onFailure)), m_onHealthy(std::move(onHealthy)), m_onGiveUp(std::move(onGiveUp)),
      m_settings(settings) {}

ConnectionHealthMonitor::~ConnectionHealthMonitor() {
  *m_alive = false;
  cancelTimer();
}

bool ConnectionHealthMonitor::isCheckInFlight() const { return m_inFlight && !m_inFlight->isDone(); }

void ConnectionHealthMonitor::resetCounters() {
  m_consecutiveFailures = 0;
  m_recoveryAttempts = 0;
  m_retryNotBefore.reset();
  m_egressFailingSince.reset();
}

void ConnectionHealthMonitor::start() {
  cancelTimer();
  ++m_token;
  m_urgent = false;
  resetCounters();
  armTimer();
}

void ConnectionHealthMonitor::armTimer() {
  // A periodic timer: each tick arms the next one before it checks, so the
  // phase stays fixed however long a check takes.
  m_timer = m_clock.startTimer(m_settings.interval, this, [this] {
    // The id that just fired is dropped and a new one set before checkNow(), which would return at
    // once without an armed timer.
    m_timer.reset();
    armTimer();
    runDetached(checkNow(), QStringLiteral("Connection health check"));
  });
}

void ConnectionHealthMonitor::cancelTimer() {
  if (m_timer) {
    m_clock.cancelTimer(*m_timer);
    m_timer.reset();
  }
}

QCoro::Task<void> ConnectionHealthMonitor::stop() {
  // The token moves first, so a run that resumes during the wait below finds itself outdated and
  // leaves counters and callbacks alone.
  ++m_token;
  m_urgent = false;
  cancelTimer();
  if (std::shared_ptr<Completion> running = m_inFlight; running && !running->isDone()) {
    co_await running->wait();
  }
}

QCoro::Task<void> ConnectionHealthMonitor::checkNow() {
  if (!m_timer) {
    co_return;
  }
  std::shared_ptr<Completion> running = m_inFlight;
  if (!running || running->isDone()) {
    running = std::make_shared<Completion>();
    m_inFlight = running;
    auto body = [this, alive = m_alive, running, token = m_token]() -> QCoro::Task<void> {
      // An urgent request that came while a check ran gets a run of its own.
      do {
        co_await run(token);
      } while (*alive && m_urgent && m_token == token && m_timer);
      running->finish();
    };
    runDetached(body(), QStringLiteral("Connection health check"));
  }
  co_await running->wait();
}

void ConnectionHealthMonitor::checkUrgently() {
  if (!m_timer) {
    return;
  }
  m_urgent = true;
  runDetached(checkNow(), QStringLiteral("Connection health check"));
}

QCoro::Task<void> ConnectionHealthMonitor::run(std::uint64_t token) {
  // Also false once the monitor has gone (with its bridge) during a check.
  const IsCurrent isCurrent = [this, alive = m_alive, token] {
    return *alive && m_token == token && m_timer.has_value();
  };
  // Taken before the check starts: a request that arrives during it sets the flag anew and is left
  // for the next turn of the loop in checkNow().
  const bool urgent = std::exchange(m_urgent, false);

  std::exception_ptr failure;
  try {
    co_await m_check();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) {
    co_return;
  }
  if (!failure) {
    resetCounters();
    m_onHealthy();
    co_return;
  }
  m_onFailure(failure);

  const QDateTime now = m_clock.nowUtc();
  if (isEgressFailure(failure)) {
    if (!m_egressFailingSince) {
      m_egressFailingSince = now;
    }
    // The first egress failure measures 0 ms and stays within the grace; at 120000 ms with the
    // default settings it is given up. Inside the grace the restart counters go back to zero.
    if (m_egressFailingSince->msecsTo(now) < m_settings.egressGrace.count()) {
      m_consecutiveFailures = 0;
      m_recoveryAttempts = 0;
      m_retryNotBefore.reset();
      co_return;
    }
    cancelTimer();
    co_await m_onGiveUp(failure);
    co_return;
  }

  m_egressFailingSince.reset();
  ++m_consecutiveFailures;
  if (m_consecutiveFailures == 1 && !urgent) {
    co_return; // one failed check is tolerated: it may pass next time
  }
  // Failures inside the pause still count but start no recovery.
  if (m_retryNotBefore && now < *m_retryNotBefore) {
    co_return;
  }

  ++m_recoveryAttempts;
  std::exception_ptr recoveryFailure;
  try {
    // Made before it is awaited: g++ 12 mishandles std::function arguments
    // inside a co_await expression.
    QCoro::Task<void> recovery = m_recover(failure, isCurrent);
    co_await std::move(recovery);
    if (!isCurrent()) {
      co_return;
    }
    // Recovery counts as successful only once a new check passes.
    co_await m_check();
  } catch (...) {
    recoveryFailure = std::current_exception();
  }
  if (!isCurrent()) {
    co_return;
  }
  if (!recoveryFailure) {
    resetCounters();
    m_onHealthy();
    co_return;
  }
  m_onFailure(recoveryFailure);
  if (m_recoveryAttempts < m_settings.maxRecoveryAttempts) {
    // With the default 5000 ms the first failed attempt gives 5000 × 2 = 10000 ms, the second 5000
    // × 4 = 20000 ms; the third reaches the limit of 3 and gives up. The pause counts from the end
    // of the attempt, not from the start of the run.
    const qint64 pause = m_settings.backoff.count() * (qint64(1) << m_recoveryAttempts);
    m_retryNotBefore = m_clock.nowUtc().addMSecs(pause);
  } else {
    cancelTimer();
    co_await m_onGiveUp(recoveryFailure);
  }
}

} // namespace zarv
