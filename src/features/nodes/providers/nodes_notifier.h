#pragma once

// The published node list and the one entry through which pages add,
// import, edit, delete, reorder and record tests of nodes. The store is the
// source of truth: every change is handed to its one writer (NodesService),
// which makes it over what the store holds, on a worker, and the list it
// leaves is what is published. Missing countries are filled in the
// background, 16 lookups at a time, shown as they come and written once at
// the end.

#include "base/async/async.h"
#include "features/nodes/models/node.h"
#include "features/nodes/providers/node_list_view.h"
#include "features/nodes/services/nodes_service.h"

#include <QCoroFwd>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace zarv {

class AppStorage;
class NodesCache;
struct NodeTestResult;

enum class NodeTestMode { ping, connection, both };

// Forgets the front proxies chosen for the deleted nodes `nodeIds` and, when
// given, for the deleted subscription with the id `subscription`: a node or
// subscription made later under the same id must not find them. A failure to
// write is logged; the deletion stands. Nothing without a store.
void forgetDeletedFrontProxies(AppStorage *storage, const QSet<qint64> &nodeIds,
                               std::optional<qint64> subscription = std::nullopt);

struct NodeTestProgress {
  int total = 0;
  int pingCompleted = 0;
  int connectionCompleted = 0;
  bool isRunning = false;
  NodeTestMode mode = NodeTestMode::both;

  // Completed tests over all tests of the run, 0 .. 1.
  double fraction() const;
  bool operator==(const NodeTestProgress &other) const = default;
};

// The selected node id; starts from the stored last node id.
class CurrentNodeId : public QObject {
  Q_OBJECT
public:
  explicit CurrentNodeId(std::optional<qint64> initial, QObject *parent = nullptr)
      : QObject(parent), m_id(initial) {}
  std::optional<qint64> id() const { return m_id; }
  void set(std::optional<qint64> id);

Q_SIGNALS:
  void changed();

private:
  std::optional<qint64> m_id;
};

class NodesNotifier : public QObject {
  Q_OBJECT
public:
  enum class Phase { loading, data, error };
  static constexpr int kCountryBatch = 16;
  static constexpr int kCountryPublishEvery = 128;
  // How long answers that come at once are taken in before the event loop
  // gets a turn.
  static constexpr int kEnrichmentSliceMs = 8;
  // From this many nodes on, a list is prepared for its readers on a worker.
  static constexpr qsizetype kViewOnWorkerFrom = 2000;

  // `storage` and `current` may be null (no stored last node id to clear).
  NodesNotifier(NodesService &service, NodesCache &cache, AppStorage *storage, CurrentNodeId *current,
                QObject *parent = nullptr);
  ~NodesNotifier() override;

  Phase phase() const { return m_phase; }
  bool hasList() const { return m_hasList; }
  // The settings the list's choices are kept in; null without one.
  AppStorage *storage() const { return m_storage; }
  // The published list; empty while none is published.
  const QList<Node> &nodes() const { return m_view->nodes(); }
  // The published list with what its readers look up in it.
  const std::shared_ptr<const NodeListView> &view() const { return m_view; }
  const QString &errorText() const { return m_error; }
  const NodeTestProgress &testProgress() const { return m_progress; }

  // The first load; its failure leaves the error state.
  QCoro::Task<void> build();
  QCoro::Task<void> refresh();
  QCoro::Task<void> addNode(QString link, QString name);
  // The number of nodes added.
  QCoro::Task<int> importNodes(QString text, QString name);
  QCoro::Task<void> updateNode(qint64 id, QString link, QString name);
  QCoro::Task<void> deleteNodes(QSet<qint64> ids);
  QCoro::Task<void> deleteNode(qint64 id);
  // The given nodes take the places the same nodes held, in the new order.
  QCoro::Task<void> reorderNodes(QList<qint64> ids);
  // Real-connection results measured elsewhere, stored and published when
  // the task ends. With keys, a node whose connection changed since is left
  // alone. An empty url means the default probe URL.
  QCoro::Task<void> recordConnectionTestResults(QHash<qint64, int> latencies,
                                                std::optional<QHash<qint64, QString>> connectionKeys = std::nullopt,
                                                QString url = QString());

  // Test runs. One run at a time: a request while the progress shows a run
  // is ignored. Ids without a stored node are ignored; results reach only
  // nodes whose connection is unchanged since the run began.
  // Ping, then real connection (progress mode both).
  QCoro::Task<void> testNodes(QList<qint64> ids);
  // testNodes of the published list.
  QCoro::Task<void> testAll();
  QCoro::Task<void> testPingNodes(QList<qint64> ids);
  QCoro::Task<void> testConnectionNodes(QList<qint64> ids);
  // One node, without progress; "Node not found" for an unknown id.
  QCoro::Task<void> testNode(qint64 id);
  // True from the moment countries are to be filled in until that pass ends.
  bool enriching() const { return m_enriching > 0; }
  // Completes when every IP-information lookup queued so far has ended.
  QCoro::Task<void> drainIPInfoLookups();

  static constexpr int kIPInfoBackoffHours = 6;

  // Which progress reports of a run are published: every one in runs of up
  // to 50 nodes, about 50 per phase beyond, at most every 64th, and the last.
  static bool shouldPublishTestProgress(int completed, int total);
  // Runs of more nodes than this, whose reports would grow with the list,
  // show their progress at most once per kTestProgressEveryMs; each phase's
  // last report is shown at once.
  static constexpr int kTimedTestProgressFrom = 3200;
  static constexpr int kTestProgressEveryMs = 150;
  void setTestProgress(const NodeTestProgress &progress);

Q_SIGNALS:
  void changed();
  void testProgressChanged();

private:
  QCoro::Task<void> runTests(QList<qint64> ids, NodeTestMode mode);
  QCoro::Task<void> applyTestResults(QHash<qint64, NodeTestResult> results, QHash<qint64, QString> keys);
  // Queues IP-information lookups for the nodes that answered (none where
  // no lookup can find anything); completes once they are queued.
  QCoro::Task<void> scheduleIPInfoLookup(QHash<qint64, int> latencies, std::optional<QHash<qint64, QString>> keys);
  QCoro::Task<void> lookupIPInfoLinks(QStringList links, QDateTime now);
  QCoro::Task<void> lookupIPInfo(QString link);
  // A report of the running test that passed the publication rule: shown at
  // once, or, in a long run, together with those that follow it within
  // kTestProgressEveryMs.
  void reportTestProgress(NodeTestPhase phase, int completed, int total);
  void publish(std::shared_ptr<const NodeListView> view);
  // Prepares a list the store's writer left for its readers and publishes
  // it, unless a newer one is shown or on its way.
  QCoro::Task<void> publishStored(NodesService::NodeList list);
  // Hands `change` to the store's writer and publishes what it left.
  QCoro::Task<void> applyChange(NodesChange change);
  // After an edit of the service: the list read afresh, published.
  QCoro::Task<void> applyListAfterEdit(bool enrich);
  void scheduleEnrichment(QList<Node> nodes);
  QCoro::Task<void> enrich(std::uint64_t generation, QList<Node> nodes);
  QCoro::Task<void> enrichCounted(std::uint64_t generation, QList<Node> nodes);

  NodesService &m_service;
  NodesCache &m_cache;
  AppStorage *m_storage;
  CurrentNodeId *m_current;
  Phase m_phase = Phase::loading;
  bool m_hasList = false;
  std::shared_ptr<const NodeListView> m_view = NodeListView::empty();
  // The store's generation of the newest list taken for publication (the
  // list shown may be ahead of it by countries not yet written).
  std::optional<quint64> m_publishedWrites;
  // Each list taken for publication; a list prepared after a newer one was
  // taken is not shown.
  GenerationCounter m_publications;
  QString m_error;
  NodeTestProgress m_progress;
  // A run's targets are being made on a worker.
  bool m_preparingRun = false;
  // A report of a long run waiting for its turn to be shown, and when the
  // last one was shown.
  std::optional<NodeTestProgress> m_heldProgress;
  QElapsedTimer m_progressShown;
  QTimer *m_progressTimer = nullptr;
  GenerationCounter m_enrichment;
  // Country passes scheduled or running.
  int m_enriching = 0;
  // IP-information lookups run one after another; a link is not looked up
  // again before its time here.
  SerialChain m_lookups;
  QHash<QString, QDateTime> m_lookupBackoff;
};

} // namespace zarv
