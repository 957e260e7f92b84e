#pragma once

// Keeps the subscriptions in use up to date without the user's help: once a
// minute (and whenever it is activated) it refreshes each subscription whose
// automatic update interval has passed, one after the other, and waits
// 1, 2, 5, 15 and then 30 minutes after failures in a row. It is given the
// entries and the refresh action; the back-off lives in memory only.

#include "base/async/async.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zarv {

class Clock;

struct SubscriptionRefreshEntry {
  QString id;                         // the subscription id in decimal
  qint64 interval = 0;                // seconds; 0 or less: never automatic
  std::optional<QDateTime> updatedAt; // none: never updated
};

class SubscriptionRefreshScheduler : public QObject {
  Q_OBJECT
public:
  using EntriesFunction = std::function<QCoro::Task<QList<SubscriptionRefreshEntry>>()>;
  using RefreshFunction = std::function<QCoro::Task<void>(QString id)>;

  static constexpr std::chrono::seconds kTickInterval{60};

  SubscriptionRefreshScheduler(EntriesFunction entries, RefreshFunction refresh, Clock &clock,
                               QObject *parent = nullptr);
  ~SubscriptionRefreshScheduler() override;

  // Starts the minute timer unless it runs, then runs a pass.
  void start();
  // One pass; while a pass runs every caller shares it.
  QCoro::Task<void> tick();
  // Activating runs a pass.
  void setActive(bool active);
  bool isActive() const { return m_active; }
  // No pass starts afterwards, and a running one stops before its next entry.
  void dispose();

  // The wait after the given number of failures in a row (1 or more).
  static std::chrono::minutes backoff(int failures);

private:
  QCoro::Task<void> runPass();
  void armTimer();

  EntriesFunction m_entries;
  RefreshFunction m_refresh;
  Clock &m_clock;
  QHash<QString, QDateTime> m_nextTry;
  QHash<QString, int> m_failures;
  std::optional<std::uint64_t> m_timer;
  SingleFlight<void> m_pass;
  bool m_active = true;
  bool m_disposed = false;
};

} // namespace zarv
