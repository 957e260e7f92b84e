/*
 * Keeps one timer cycle going: start() restores or draws a due time, arm() waits for it,
 * sendReport() sends against a time limit, and setDue() records the next due time and arms again.
 * All of it works on a shared State, which a running report keeps alive after the scheduler is
 * gone. Timers hold the state only weakly, and disposal clears `started`, which each later step
 * checks before it schedules anything. Record writes go through a serial chain, so they land in
 * the order they were queued.
 */
#include "features/auth/services/device_report_scheduler.h"

#include "base/async/async.h"
#include "base/async/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

// The range of instants a date can hold: ±100,000,000 days around 1970.
constexpr std::int64_t kLatestValidMs = 8'640'000'000'000'000;

constexpr const char *kNextAtKey = "next_at_ms";
constexpr const char *kFailuresKey = "failures";

} // namespace

struct DeviceReportScheduler::State {
  Load load;
  Send send;
  Save save;
  Clock *clock;
  Random random;

  std::optional<QDateTime> due;
  int failures = 0;
  bool started = false;
  bool disposed = false;
  bool sending = false;
  std::optional<Clock::TimerId> timer;
  SerialChain writes;
  // Timers are tied to it, so none fires once the state is gone.
  QObject timerContext;
};

namespace {

using State = DeviceReportScheduler::State;

// The record is taken by value so that it lives in this coroutine while `save`, which receives it
// by reference, is suspended.
QCoro::Task<void> saveRecord(DeviceReportScheduler::Save save, OrderedJson record) {
  try {
    co_await save(record);
  } catch (...) {
    // A lost record only means the next start falls back to a short delay.
  }
}

void arm(const std::shared_ptr<State> &state);

// Needs `failures` to be up to date already, because the record stores both values together.
void setDue(const std::shared_ptr<State> &state, const QDateTime &due) {
  state->due = due;
  OrderedJson record = OrderedJson::object();
  record[kNextAtKey] = due.toMSecsSinceEpoch();
  record[kFailuresKey] = state->failures;
  // The queued write works on copies, so a failure count that changes before the write runs does
  // not alter this record.
  auto save = state->save;
  runDetached(state->writes.enqueue<void>([save, record]() { return saveRecord(save, record); }),
              QStringLiteral("Device report schedule save"));
  arm(state);
}

// One report against its time limit: `done` finishes at whichever comes
// first, `succeeded` tells how (a result arriving after the limit is ignored).
struct SendRace {
  Completion done;
  bool succeeded = false;
};

// Turns the outcome of `send` into a flag and lets no exception out, since nobody awaits this
// task. `send` is a copy, which keeps the callable alive even if the report runs on past its
// limit.
QCoro::Task<void> runSend(DeviceReportScheduler::Send send, std::shared_ptr<SendRace> race) {
  bool ok = false;
  try {
    co_await send();
    ok = true;
  } catch (...) {
  }
  if (!race->done.isDone()) {
    race->succeeded = ok;
    race->done.finish();
  }
}

// Holds the state by shared_ptr across the wait, so the lines after it may touch the state even
// when the scheduler was destroyed meanwhile.
QCoro::Task<void> sendReport(std::shared_ptr<State> state) {
  if (!state->started || state->sending) {
    co_return;
  }
  state->sending = true;

  auto race = std::make_shared<SendRace>();
  // Started without being awaited: the task runs at once and carries on by itself, while this
  // coroutine waits for the race instead.
  runSend(state->send, race);
  // The timer belongs to the race's Completion, so it must not own the race.
  std::weak_ptr<SendRace> weakRace = race;
  const Clock::TimerId limit = state->clock->startTimer(DeviceReportScheduler::kSendLimit, &race->done, [weakRace] {
    if (const auto live = weakRace.lock()) {
      live->done.finish();
    }
  });
  co_await race->done.wait();
  state->clock->cancelTimer(limit);

  // Must be cleared before setDue(), because arm() refuses to start a timer while a report is
  // being sent.
  state->sending = false;
  // Disposed during the wait: the result is dropped and the failure count stays as it was.
  if (!state->started) {
    co_return;
  }
  // One success clears the count; a failure after the sixth leaves it at 6.
  state->failures = race->succeeded ? 0 : std::min(state->failures + 1, DeviceReportScheduler::kMaxFailures);
  const auto delay = DeviceReportScheduler::nextDelay(state->failures, state->random());
  setDue(state, state->clock->nowUtc().addMSecs(delay.count()));
}

// Replaces the pending timer instead of adding one, which keeps at most one alive. A due time
// already past gives a wait of 0, so the report goes out on the next timer event.
void arm(const std::shared_ptr<State> &state) {
  if (state->timer) {
    state->clock->cancelTimer(*state->timer);
    state->timer.reset();
  }
  if (!state->started || !state->due || state->sending) {
    return;
  }
  const std::int64_t wait = std::max<std::int64_t>(0, state->clock->nowUtc().msecsTo(*state->due));
  std::weak_ptr<State> weak = state;
  state->timer = state->clock->startTimer(std::chrono::milliseconds(wait), &state->timerContext, [weak] {
    if (const auto live = weak.lock()) {
      // This timer has fired, so its id is dropped before a later arm() could try to cancel it.
      live->timer.reset();
      runDetached(sendReport(live), QStringLiteral("Device report"));
    }
  });
}

} // namespace

DeviceReportScheduler::DeviceReportScheduler(Load load, Send send, Save save, Clock &clock, Random random)
    : m_state(std::make_shared<State>()) {
  m_state->load = std::move(load);
  m_state->send = std::move(send);
  m_state->save = std::move(save);
  // Only the address is kept. The clock must outlive the scheduler and also a report still running
  // after it, which uses the clock to cancel its limit.
  m_state->clock = &clock;
  m_state->random = random ? std::move(random) : Random([] { return QRandomGenerator::global()->generateDouble(); });
}

DeviceReportScheduler::~DeviceReportScheduler() { dispose(); }

void DeviceReportScheduler::start() {
  const auto &state = m_state;
  if (state->started || state->disposed) {
    return;
  }
  // Reports are off: nothing is scheduled, stored or sent.
  if (!state->send) {
    return;
  }
  state->started = true;

  try {
    const std::optional<OrderedJson> record = state->load ? state->load() : std::nullopt;
    if (record && record->is_object()) {
      const auto next = record->find(kNextAtKey);
      // The two fields are checked separately: a missing, fractional or out-of-range due time does
      // not discard a usable failure count.
      if (next != record->end() && next->is_number_integer()) {
        const std::int64_t ms = next->get<std::int64_t>();
        if (ms >= -kLatestValidMs && ms <= kLatestValidMs) {
          state->due = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
      }
      const auto failures = record->find(kFailuresKey);
      if (failures != record->end() && failures->is_number_integer()) {
        // Clamped to 0..6, so a stored 9 becomes 6 and a stored -1 becomes 0.
        state->failures = static_cast<int>(std::clamp<std::int64_t>(failures->get<std::int64_t>(), 0, kMaxFailures));
      }
    }
  } catch (...) {
    // A record that cannot be read counts as absent.
  }

  const QDateTime now = state->clock->nowUtc();
  // A stored due time is kept only if it lies ahead by at most 8 hours: one 3 hours away is armed
  // as it is, without a new write. One that has passed, or is 9 hours away after the clock was set
  // back, is replaced by a short start-up delay.
  if (state->due && *state->due > now && now.msecsTo(*state->due) <= kLongestKeptWait.count()) {
    arm(state);
    return;
  }
  // A draw of 0.5 gives 30,000 ms.
  const auto delay = std::llround(state->random() * static_cast<double>(kStartupSpread.count()));
  setDue(state, now.addMSecs(delay));
}

// `sending` is left alone, since a running report clears it itself. `disposed` is what keeps a
// later start() from reviving the scheduler.
void DeviceReportScheduler::dispose() {
  const auto &state = m_state;
  state->started = false;
  state->disposed = true;
  if (state->timer) {
    state->clock->cancelTimer(*state->timer);
    state->timer.reset();
  }
}

std::optional<QDateTime> DeviceReportScheduler::dueTime() const { return m_state->due; }

int DeviceReportScheduler::failureCount() const { return m_state->failures; }

bool DeviceReportScheduler::isSending() const { return m_state->sending; }

QCoro::Task<void> DeviceReportScheduler::writesSettled() { return m_state->writes.drain(); }

std::chrono::milliseconds DeviceReportScheduler::nextDelay(int failures, double random) {
  if (failures <= 0) {
    // Maps the draw to 2/3..4/3 of six hours: 0 gives 4 hours, 0.5 gives 6 hours, and values near
    // 1 approach 8 hours.
    const double factor = random * 2.0 / 3.0 + 2.0 / 3.0;
    return std::chrono::milliseconds(std::llround(factor * static_cast<double>(kSuccessInterval.count())));
  }
  const int n = std::min(failures, kMaxFailures);
  // Doubles from 900 s: the third failure gives 3,600 s and the fifth 14,400 s, while the sixth
  // would give 28,800 s and is held at 21,600 s.
  const double baseSeconds = std::min(900.0 * std::pow(2.0, n - 1), 21'600.0);
  const double delay = std::round(baseSeconds * 1000.0 * (random * 0.4 + 0.8));
  // Capped again because the random factor can lift the base above six hours: 21,600 s with a draw
  // of 0.9 is multiplied by 1.16 to 25,056 s and cut back to 21,600 s.
  return std::chrono::milliseconds(std::min<std::int64_t>(static_cast<std::int64_t>(delay), kLongestRetry.count()));
}

} // namespace zarv
