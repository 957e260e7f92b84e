#pragma once

// The connections monitor's poll of the core's connection list: one fetch at
// once, every second from the first start until the object goes, skipped while
// paused. Three failed fetches in a row turn the state to an error: an empty
// list would tell the user that nothing is connected when in fact nothing
// answered. The next fetch that succeeds brings the list back.

#include "base/async/clock.h"
#include "base/state/value_notifier.h"
#include "features/traffic/models/connection.h"

#include <QCoroFwd>
#include <QObject>

#include <functional>
#include <memory>

namespace zarv {

class ConnectionsPoller : public QObject {
  Q_OBJECT
public:
  enum class Phase { loading, data, error };
  using Fetch = std::function<QCoro::Task<ConnectionsSnapshot>()>;
  static constexpr int kFailuresBeforeError = 3;
  static constexpr std::chrono::milliseconds kPeriod{1000};

  ConnectionsPoller(Fetch fetch, ValueNotifier<bool> &paused, Clock &clock, QObject *parent = nullptr);
  ~ConnectionsPoller() override;

  // The first tick now, then one every second. Later calls do nothing.
  void start();
  bool isStarted() const { return m_started; }
  // A fetch now (after the one running, if any) and the period anew, as
  // after closing every connection.
  void restart();

  Phase phase() const { return m_phase; }
  // The latest list; empty while loading and in the error state.
  const ConnectionsSnapshot &snapshot() const { return m_snapshot; }
  // The last failure's text, shown by the error state.
  QString errorText() const { return m_errorText; }
  int consecutiveFailures() const { return m_failures; }
  bool isFetching() const { return m_fetching; }

Q_SIGNALS:
  // Phase, list or error text changed.
  void changed();

private:
  void schedule();
  QCoro::Task<void> tick();

  Fetch m_fetch;
  ValueNotifier<bool> &m_paused;
  Clock &m_clock;
  Clock::TimerId m_timer = 0;
  bool m_started = false;
  bool m_fetching = false;
  bool m_tickAgain = false;
  Phase m_phase = Phase::loading;
  ConnectionsSnapshot m_snapshot;
  QString m_errorText;
  int m_failures = 0;
  std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

} // namespace zarv
