#pragma once

// The connections monitor's poll of the core's connection list: one fetch at
// once, every second from the first start until the object goes, skipped while
// paused. Three failed fetches in a row turn the state to an error: an empty
// list would tell the user that nothing is connected when in fact nothing
// answered. The next fetch that succeeds brings the list back.
//
// While the core is not running nothing is asked of the controller and the
// state is notConnected: a user who has not connected sees that, not an
// alarm. Only a running core that stops answering leads to the error state.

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
  enum class Phase { loading, data, error, notConnected };
  using Fetch = std::function<QCoro::Task<ConnectionsSnapshot>()>;
  static constexpr int kFailuresBeforeError = 3;
  static constexpr std::chrono::milliseconds kPeriod{1000};

  // `coreRunning` says whether the core is up; without it the controller is
  // always asked.
  ConnectionsPoller(Fetch fetch, ValueNotifier<bool> &paused, Clock &clock, std::function<bool()> coreRunning = {},
                    QObject *parent = nullptr);
  ~ConnectionsPoller() override;

  // The first tick now, then one every second. Later calls do nothing.
  void start();
  bool isStarted() const { return m_started; }
  // A fetch now (after the one running, if any) and the period anew, as
  // after closing every connection.
  void restart();
  // The core's state changed: a stopped core shows notConnected at once, a
  // core that came up is asked at once.
  void coreStateChanged();

  Phase phase() const { return m_phase; }
  // The latest list; empty while loading, not connected and in the error state.
  const ConnectionsSnapshot &snapshot() const { return m_snapshot; }
  // The last failure's text, shown by the error state.
  QString errorText() const { return m_errorText; }
  // Whether the error is the core's answer itself: the core responds, but
  // what it sends is too large or never ends.
  bool answersUnreadable() const { return m_answersUnreadable; }
  int consecutiveFailures() const { return m_failures; }
  bool isFetching() const { return m_fetching; }

Q_SIGNALS:
  // Phase, list or error text changed.
  void changed();

private:
  void schedule();
  QCoro::Task<void> tick();
  bool coreRunning() const { return !m_coreRunning || m_coreRunning(); }
  // To notConnected, clearing the list; tells only on a change.
  void showNotConnected();

  Fetch m_fetch;
  std::function<bool()> m_coreRunning;
  ValueNotifier<bool> &m_paused;
  Clock &m_clock;
  Clock::TimerId m_timer = 0;
  bool m_started = false;
  bool m_fetching = false;
  bool m_tickAgain = false;
  Phase m_phase = Phase::loading;
  ConnectionsSnapshot m_snapshot;
  QString m_errorText;
  bool m_answersUnreadable = false;
  int m_failures = 0;
  std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

} // namespace zarv
