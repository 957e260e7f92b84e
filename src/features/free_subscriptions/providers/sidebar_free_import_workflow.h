#pragma once

// Tests the nodes of subscriptions just imported from the sidebar's free
// prompt and recommends the subscription that holds the fastest node. The
// node store is reached through the functions its host supplies, so this
// module does not depend on the node pages' logic.

#include "base/state/value_notifier.h"
#include "features/free_subscriptions/models/sidebar_free_import.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QSet>

#include <chrono>
#include <functional>

namespace zarv {

class Clock;

class SidebarFreeImportWorkflow : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxWaits = 600;
  static constexpr std::chrono::milliseconds kWaitStep{200};

  struct SubscriptionMembers {
    qint64 id = 0;
    QList<qint64> nodeIds;
    QString name;
  };
  struct Functions {
    // The current subscription list, in its order.
    std::function<QList<SubscriptionMembers>()> subscriptions;
    // Whether a node test is running.
    std::function<bool()> testRunning;
    // Runs the ping and real-connection tests of the nodes and waits for them.
    std::function<QCoro::Task<void>(QSet<qint64>)> testNodes;
    // Connection latency by node id of the current node list (empty when
    // not loaded).
    std::function<QHash<qint64, int>()> latencies;
  };

  SidebarFreeImportWorkflow(Functions functions, Clock &clock, QObject *parent = nullptr);

  const SidebarFreeImportStatus &state() const { return m_state; }
  // Never fails; completes in `complete` or `failed`.
  QCoro::Task<void> start(SidebarFreeImportRequest request);
  void clear();
  // The name of a subscription of the current list (empty when gone).
  QString subscriptionName(qint64 id) const;

Q_SIGNALS:
  void changed();

private:
  void publish(SidebarFreeImportStatus status);

  Functions m_functions;
  Clock &m_clock;
  SidebarFreeImportStatus m_state;
};

} // namespace zarv
