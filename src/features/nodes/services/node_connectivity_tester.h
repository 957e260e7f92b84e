#pragma once

// The real-connection test: a private, short-lived instance of the proxy
// core, started directly on ports reserved for it in a temporary directory of
// its own, carries the nodes under test, and its controller measures each
// node's delay to the probe URL. It has nothing to do with the core that
// carries the user's traffic. One instance per batch of 50 nodes; a batch
// whose instance does not come up is split until the node that stops it is
// found and marked failed. The same machinery serves the IP-information
// lookup of one node.
//
// Every instance is ended and reaped and its directory removed when its
// batch ends, whatever the outcome. An instance never outlives the program:
// the system ends it when the program ends in any way, shutdown stops the
// running ones and removes their folders, and the next start removes the
// folders of those that are gone.

#include "features/nodes/models/node.h"
#include "features/nodes/services/loopback_ip_browser_proxy.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace zarv {

// The configuration document of one private instance and the names of its
// probe entries.
struct NodeProbePlan {
  QString document; // JSON text, two-space indentation
  // Node id and probe name, in node order, for the nodes with an entry.
  QList<QPair<qint64, QString>> probeNames;
  QSet<qint64> withoutEntry;
};

struct NodeProbePlanPorts {
  quint16 controller = 0;
  // The controller's bearer secret.
  QString secret;
  // For an IP-information lookup: an authenticated mixed port on 127.0.0.1.
  std::optional<quint16> browserProxyPort;
  QString browserProxyPassword;
};

NodeProbePlan buildNodeProbePlan(const QList<Node> &nodes, const NodeProbePlanPorts &ports);

// Runs `action` on the indexes 0 .. count-1, at most `concurrency` at a time,
// in order. After a failure no further index is handed out; the first failure
// is thrown once the running actions have ended.
QCoro::Task<void> forEachNodeProbe(qsizetype count, std::function<QCoro::Task<void>(qsizetype)> action,
                                   int concurrency = 10);

// The folder that holds the private instances' folders: "zarv-node-probes"
// in the user's runtime folder (readable by the user alone, gone at logout),
// not the shared temporary folder. Each instance's document holds a
// controller secret and the nodes' passwords.
QString nodeProbeWorkRoot();
// Removes instance folders left behind by a run that ended abnormally, in
// `root` and in the temporary folder where earlier versions put them (only
// the user's own). A folder whose core still runs (started by this or another
// running copy of the application) is kept. Start-up calls it.
void removeStaleNodeProbeFolders(const QString &root);

// Ends every private instance of this process (SIGTERM, then SIGKILL after
// 2 s) and removes their folders, also of those still being started, for the
// application's shutdown. A test that was running then fails and starts no
// further instance; tests begun later run as usual.
QCoro::Task<void> stopNodeProbeCores();

class NodeConnectivityTester {
public:
  struct Settings {
    // The core executable; none or a missing file: no test can run.
    std::optional<QString> executablePath;
    QString probeUrl;
    std::chrono::milliseconds probeTimeout{8000};
    int concurrency = 10;
    int batchSize = 50;
    // Tries of the readiness wait, 100 ms apart.
    int readinessTries = 50;
    // Where the instances' folders are made; nodeProbeWorkRoot() when empty.
    QString workRoot;
  };
  using OnResult = std::function<void(qint64 id, int delay)>;

  static constexpr int kKeptOutputLines = 30;

  explicit NodeConnectivityTester(Settings settings);

  // Node id to delay (0: failed) for every node, each reported once. Throws
  // MihomoUnavailableException when there is no core executable, the
  // failure to create the process when it cannot be started at all, and
  // CoreListenerException when an instance cannot open its controller's
  // port (no node is measured then: the failure is none of theirs).
  QCoro::Task<QHash<qint64, int>> test(QList<Node> nodes, OnResult onResult = {});

  // What the node's exit shows of its IP; none on any failure. Where no
  // lookup can find anything (Linux) it is none at once and starts nothing;
  // otherwise a private instance carries the lookup.
  QCoro::Task<std::optional<NodeIPBrowserResult>> lookupIPInfo(Node node);

  // A TCP port on 127.0.0.1 that the system had free a moment ago.
  static quint16 reservePort();

private:
  QCoro::Task<QHash<qint64, int>> testRecovering(QList<Node> batch, OnResult onResult);
  QCoro::Task<QHash<qint64, int>> testBatch(QList<Node> batch, OnResult onResult);
  QCoro::Task<std::optional<NodeIPBrowserResult>> lookupIPInfoNow(Node node);
  // The folder of the instances' folders, made private; the first use in a run
  // removes stale ones.
  QString workRoot() const;

  Settings m_settings;
  // The count of stopNodeProbeCores() runs when the current test began.
  quint64 m_stops = 0;
};

} // namespace zarv
