/*
 * Tests the nodes of freshly imported subscriptions and recommends the subscription that holds the
 * fastest one. start() collects the node ids, waits for any other node check to end, runs its own
 * and publishes the outcome. Each step replaces the whole status through publish(), moving from
 * waiting to testing and then to complete or failed. A QPointer guards every use of the object
 * after an await.
 */
#include "features/free_subscriptions/providers/sidebar_free_import_workflow.h"

#include "base/async/clock.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QPointer>

#include <algorithm>

namespace zarv {

SidebarFreeImportWorkflow::SidebarFreeImportWorkflow(Functions functions, Clock &clock, QObject *parent)
    : QObject(parent), m_functions(std::move(functions)), m_clock(clock) {}

void SidebarFreeImportWorkflow::publish(SidebarFreeImportStatus status) {
  // Stored before the signal, so a listener that reads the state sees the new one.
  m_state = std::move(status);
  Q_EMIT changed();
}

void SidebarFreeImportWorkflow::clear() { publish(SidebarFreeImportStatus{}); }

QString SidebarFreeImportWorkflow::subscriptionName(qint64 id) const {
  for (const SubscriptionMembers &subscription : m_functions.subscriptions()) {
    if (subscription.id == id) {
      return subscription.name;
    }
  }
  return QString();
}

QCoro::Task<void> SidebarFreeImportWorkflow::start(SidebarFreeImportRequest request) {
  QPointer<SidebarFreeImportWorkflow> self(this);
  const QSet<qint64> requested(request.subscriptionIds.begin(), request.subscriptionIds.end());
  QList<SubscriptionMembers> subscriptions;
  // A set, so a node shared by two subscriptions is tested and counted once: nodes 1, 2 and 2, 3
  // give a total of 3.
  QSet<qint64> nodeIds;
  // An error while reading the list is not reported here. If no node was collected, the empty
  // check below turns it into a failed status.
  try {
    for (const SubscriptionMembers &subscription : m_functions.subscriptions()) {
      if (requested.contains(subscription.id)) {
        subscriptions.append(subscription);
        for (const qint64 id : subscription.nodeIds) {
          nodeIds.insert(id);
        }
      }
    }
  } catch (...) {
  }
  const int total = static_cast<int>(nodeIds.size());
  publish(SidebarFreeImportStatus{SidebarFreeImportPhase::waiting, total, 0, std::nullopt, std::nullopt});
  try {
    if (nodeIds.isEmpty()) {
      throw StateError(QStringLiteral("No nodes were imported for testing"));
    }
    int waits = 0;
    while (m_functions.testRunning()) {
      // Checked before each sleep, so there are at most kMaxWaits sleeps of kWaitStep before the
      // run gives up.
      if (waits >= kMaxWaits) {
        throw StateError(QStringLiteral("Another node check is still running"));
      }
      co_await sleepFor(m_clock, kWaitStep);
      if (!self) {
        co_return;
      }
      ++waits;
    }
    publish(SidebarFreeImportStatus{SidebarFreeImportPhase::testing, total, 0, std::nullopt, std::nullopt});
    co_await m_functions.testNodes(nodeIds);
    if (!self) {
      co_return;
    }
    const QHash<qint64, int> latencies = m_functions.latencies();
    std::optional<qint64> fastest;
    int best = 0;
    int reachable = 0;
    for (const qint64 id : nodeIds) {
      // A node without a result reads as -1, and only values above 0 count as reachable. Latencies
      // of 80, -1 and 45 give two reachable nodes, with 45 as the best.
      const int latency = latencies.value(id, -1);
      if (latency > 0) {
        ++reachable;
        if (!fastest || latency < best) {
          fastest = id;
          best = latency;
        }
      }
    }
    // Stays empty when no node answered; the run still ends as complete, with 0 reachable. The
    // list is read again below, so a subscription removed during the test is not recommended.
    std::optional<qint64> recommended;
    if (fastest) {
      // The subscription list's order decides between two that share the node.
      for (const SubscriptionMembers &subscription : m_functions.subscriptions()) {
        if (requested.contains(subscription.id) && subscription.nodeIds.contains(*fastest)) {
          recommended = subscription.id;
          break;
        }
      }
    }
    publish(SidebarFreeImportStatus{SidebarFreeImportPhase::complete, total, reachable, recommended, std::nullopt});
  } catch (const ZarvException &error) {
    // The total is kept so the failure can still be shown against the number of nodes found.
    if (self) {
      publish(SidebarFreeImportStatus{SidebarFreeImportPhase::failed, total, 0, std::nullopt, error.toString()});
    }
  } catch (const std::exception &error) {
    if (self) {
      publish(SidebarFreeImportStatus{SidebarFreeImportPhase::failed, total, 0, std::nullopt,
                                      QString::fromUtf8(error.what())});
    }
  }
}

} // namespace zarv
