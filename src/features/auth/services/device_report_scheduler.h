#pragma once

// Sends the device report a few times a day in the background: the first one
// 0 to 60 s after start-up, then every 4 to 8 hours; after failures the next
// try comes sooner (15 min doubling up to 6 h, each ±20 %). The schedule (due
// time and failure count) is stored through the save callback each time a new
// due time is set, so restarts neither bring the next report forward nor
// forget the failures. No failure is shown or logged.
//
// Everything runs on the event loop; at most one report is in flight and at
// most one timer is pending.

#include "base/async/clock.h"
#include "base/json/json.h"

#include <QCoroFwd>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class DeviceReportScheduler {
public:
  // The stored schedule record ({"next_at_ms", "failures"}) or nothing; called
  // once by start().
  using Load = std::function<std::optional<OrderedJson>()>;
  // Completes when a report was accepted, fails otherwise. An empty one
  // means reports are off: start() then does nothing.
  using Send = std::function<QCoro::Task<void>()>;
  // Stores a schedule record.
  using Save = std::function<QCoro::Task<void>(const OrderedJson &record)>;
  // Uniform numbers in [0, 1).
  using Random = std::function<double()>;

  static constexpr int kMaxFailures = 6;
  static constexpr std::chrono::milliseconds kStartupSpread{60'000};
  static constexpr std::chrono::milliseconds kLongestKeptWait{8 * 3'600'000};
  static constexpr std::chrono::milliseconds kSendLimit{45'000};
  static constexpr std::chrono::milliseconds kSuccessInterval{21'600'000}; // scaled by 2/3 .. 4/3
  static constexpr std::chrono::milliseconds kLongestRetry{21'600'000};

  // `random` defaults to the system's generator.
  DeviceReportScheduler(Load load, Send send, Save save, Clock &clock = Clock::system(), Random random = {});
  // Disposes.
  ~DeviceReportScheduler();
  DeviceReportScheduler(const DeviceReportScheduler &) = delete;
  DeviceReportScheduler &operator=(const DeviceReportScheduler &) = delete;

  // Loads the stored schedule and arms the first timer; later calls do nothing.
  void start();
  // Stops for good: cancels the timer; a report in flight completes but sets
  // no new due time.
  void dispose();

  std::optional<QDateTime> dueTime() const;
  int failureCount() const;
  bool isSending() const;
  // Completes when every record write queued so far has landed.
  QCoro::Task<void> writesSettled();

  // The wait before the next report: after a success (failures == 0) or
  // after `failures` failed reports in a row, for a random draw in [0, 1).
  static std::chrono::milliseconds nextDelay(int failures, double random);

  // Kept apart and shared with a running report, which may outlive the
  // scheduler.
  struct State;

private:
  std::shared_ptr<State> m_state;
};

} // namespace zarv
