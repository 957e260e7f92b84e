#pragma once

// Checks the running core every 30 seconds. One failed check is tolerated;
// from the second failed check in a row the core is restarted with the same
// configuration, at most three times with pauses of 10 and 20 seconds, and
// then given up. A failing exit check restarts nothing (connection control
// may fail over meanwhile) and is given up after 120 seconds.
//
// A failure that cannot pass by itself (the core process has ended) is
// checked at once and recovered from at once, without the tolerated first
// failure; the attempt limit and the pauses between attempts stay.
//
// Checks never overlap. start() and stop() move a token on, and a run begun
// under an older token drops everything it would still do.

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Clock;
class Completion;

class ConnectionHealthMonitor : public QObject {
  Q_OBJECT
public:
  using IsCurrent = std::function<bool()>;
  using Check = std::function<QCoro::Task<void>()>;
  using Recover = std::function<QCoro::Task<void>(std::exception_ptr failure, IsCurrent isCurrent)>;
  using OnFailure = std::function<void(std::exception_ptr failure)>;
  using OnHealthy = std::function<void()>;
  using OnGiveUp = std::function<QCoro::Task<void>(std::exception_ptr failure)>;

  struct Settings {
    std::chrono::milliseconds interval{30000};
    std::chrono::milliseconds backoff{5000};
    std::chrono::milliseconds egressGrace{120000};
    int maxRecoveryAttempts = 3;
  };

  ConnectionHealthMonitor(Clock &clock, Check check, Recover recover, OnFailure onFailure, OnHealthy onHealthy,
                          OnGiveUp onGiveUp, Settings settings, QObject *parent = nullptr);
  ~ConnectionHealthMonitor() override;

  // Resets the counters and checks every interval from now on; the first
  // check runs one interval after this call.
  void start();
  // Ends the periodic checks and waits for a check in progress.
  QCoro::Task<void> stop();
  // The running check, or a new one; nothing while stopped.
  QCoro::Task<void> checkNow();
  // Checks now (after a check in progress) and, when that check fails,
  // recovers at once instead of waiting for a second failure. Nothing while
  // stopped.
  void checkUrgently();

  bool isRunning() const { return m_timer.has_value(); }
  bool isCheckInFlight() const;
  int consecutiveFailures() const { return m_consecutiveFailures; }
  int recoveryAttempts() const { return m_recoveryAttempts; }

private:
  void armTimer();
  void cancelTimer();
  void resetCounters();
  QCoro::Task<void> run(std::uint64_t token);

  Clock &m_clock;
  Check m_check;
  Recover m_recover;
  OnFailure m_onFailure;
  OnHealthy m_onHealthy;
  OnGiveUp m_onGiveUp;
  Settings m_settings;

  std::optional<std::uint64_t> m_timer;
  std::shared_ptr<Completion> m_inFlight;
  std::uint64_t m_token = 0;
  bool m_urgent = false;
  int m_consecutiveFailures = 0;
  int m_recoveryAttempts = 0;
  std::optional<QDateTime> m_retryNotBefore;
  std::optional<QDateTime> m_egressFailingSince;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
