#pragma once

// The one store of nodes and subscriptions over the node cache, and the one
// writer of its box: the cleaned node list, node edits, test results,
// countries, subscription download, add and refresh.
//
// Every change runs as one step of a serial chain: the step takes the state
// the box holds (kept from the last step while the box's generation is
// unchanged, read on a worker otherwise), changes and writes it on a worker,
// and the write checks, in its own transaction, that the box is still at
// that generation. A step that finds the box written by someone else runs
// again over the new state, so no change is written over one it has not
// seen. The interface thread only hands changes over and takes the results.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/http_get.h"
#include "features/nodes/services/node_ping_tester.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QSet>
#include <QPair>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace zarv {

class NodeCountryResolver;
class NodesCache;
class ProcessRunner;
struct NodeIPBrowserResult;
struct ParsedNodeLink;

// One request of the maker's free-subscription transport, performed by the
// downloader with the client of the current attempt, and its answer.
struct ManagedSubscriptionResponse {
  int statusCode = 0; // 0: the answer had none
  QString body;       // empty when there was none
};
using ManagedSubscriptionSender = std::function<QCoro::Task<ManagedSubscriptionResponse>(
    QByteArray method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body)>;

// What the downloader needs of the free-subscription transport (which sits
// above the node store and is bound in by the composition root).
struct ManagedSubscriptionTransport {
  std::function<bool(const QString &url)> isManagedUrl;
  // The verified payload text behind a managed URL; every request goes
  // through `send`. Its HTTP client errors fail the attempt; any other
  // failure ends the download.
  std::function<QCoro::Task<QString>(QString url, ManagedSubscriptionSender send)> fetchVerified;
};

// The combined result of one node's test. Latencies: 0 failed, above 0
// milliseconds.
struct NodeTestResult {
  int pingLatencyMs = 0;
  int connectionLatencyMs = 0;
  bool reachable = false; // connectionLatencyMs above 0
  bool operator==(const NodeTestResult &other) const = default;
};

// The phase a progress report of a combined test names.
enum class NodeTestPhase { ping, connection };

// Every download attempt failed. `viaProxy`: the core was connected when the
// download began, so the proxied client was tried first.
class SubscriptionDownloadException : public ZarvException {
public:
  SubscriptionDownloadException(bool viaProxy, const HttpClientException &cause, bool tooSlow = false);
  bool viaProxy() const { return m_viaProxy; }
  const HttpClientException &cause() const { return m_cause; }
  // The whole download ran past its deadline: the server was too slow.
  bool tooSlow() const { return m_tooSlow; }
  // Given up on the caller's request.
  bool cancelled() const { return m_cause.kind() == HttpClientException::Kind::cancelled; }

private:
  bool m_viaProxy;
  bool m_tooSlow;
  HttpClientException m_cause;
};

// The nodes as the stored JSON list, one map each as Node::toJson writes it;
// `ids` receives their ids in order. Usable on any thread.
QByteArray nodesJson(QList<Node> nodes, std::vector<qint64> &ids);

// What the box holds, as the writer keeps it between its steps
// (nodes_state.h).
struct NodesState;

// The parts of the state a change touched: only these are written.
inline constexpr unsigned kNodesPart = 1;
inline constexpr unsigned kSubscriptionsPart = 2;
inline constexpr unsigned kOrderPart = 4;
// A change of the state, run on a worker over its own copy: returns the
// parts it changed (none: nothing is written). It may run more than once,
// each time over a newer state, so it captures what it needs by value and
// hands results back through what it captured. A throw fails the change.
using NodesChange = std::function<unsigned(NodesState &state)>;

class NodesService {
public:
  // A real subscription is a few megabytes at most (10,000 links are about
  // 2 MiB); anything beyond this is not a subscription.
  static constexpr qint64 kMaxSubscriptionBytes = 16LL * 1024 * 1024;

  struct Options {
    // The core's mixed port; the proxied client goes through
    // 127.0.0.1:<port>. Not above 0: it connects directly too.
    int mixedPort = 7890;
    // Whether the core's published status is connected now.
    std::function<bool()> coreConnected;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{60000};
    std::chrono::milliseconds retryPause{300};
    // The whole download, every attempt included: a server that sends a
    // byte now and then never trips the silence limit.
    std::chrono::milliseconds downloadDeadline{60000};
    qint64 maxSubscriptionBytes = kMaxSubscriptionBytes;
    // The core executable the node tests start privately (the runtime's
    // choice); none: real-connection tests fail, IP lookups give nothing.
    std::function<std::optional<QString>()> coreExecutable;
    // Runs `ping`; the system runner when null.
    ProcessRunner *processRunner = nullptr;
    std::chrono::milliseconds pingRunLimit{4000};
    // Between two ping starts of a batch.
    std::chrono::milliseconds pingStartSpacing = NodePingTester::kStartSpacing;
    // Managed free-subscription URLs are fetched through the maker's secure
    // transport; without it every URL is downloaded plainly.
    ManagedSubscriptionTransport managed;
    // Test seam: runs on the worker of a change right before its write.
    std::function<void()> beforeWrite;
  };

  using TestProgress = std::function<void(NodeTestPhase phase, int completed, int total)>;
  using CountProgress = std::function<void(int completed, int total)>;

  NodesService(NodesCache &cache, NodeCountryResolver *resolver, Options options);
  ~NodesService();
  NodesService(const NodesService &) = delete;
  NodesService &operator=(const NodesService &) = delete;

  // The cleaned node list in display order; writes it back when anything
  // was dropped or filled in. Read, cleaned and written back on a worker: a
  // list read before a newer write of the store is read again.
  QCoro::Task<QList<Node>> listNodes();
  // The same list with the store's generation (Box::writeCount) it is
  // current at.
  struct NodeList {
    QList<Node> nodes;
    quint64 storeWrites = 0;
  };
  QCoro::Task<NodeList> readNodeList();
  // Runs `change` as a step of the chain and writes what it changed; the
  // list after it.
  QCoro::Task<NodeList> change(NodesChange change);
  QCoro::Task<Node> addNode(QString link, QString name);
  QCoro::Task<QList<Node>> importNodes(QString text, QString name);
  QCoro::Task<Node> updateNode(qint64 id, QString link, QString name);
  QCoro::Task<void> deleteNodes(QSet<qint64> ids);
  QCoro::Task<std::vector<OrderedJson>> listSubscriptions();
  QCoro::Task<void> deleteSubscription(qint64 id);
  QCoro::Task<QString> resolveCountry(Node node);
  // Whether countries the words cannot tell are looked up on the network.
  bool looksUpCountries() const { return m_resolver != nullptr; }
  // The network lookup alone; empty without a resolver.
  QCoro::Task<QString> lookUpCountry(QString server);

  // The number of member nodes of the new subscription. Finishing `cancel`
  // stops the download at once (SubscriptionDownloadException, cancelled).
  QCoro::Task<int> addSubscription(qint64 autoUpdateInterval, QString name, QString url,
                                   std::shared_ptr<Completion> cancel = {});
  QCoro::Task<void> refreshSubscription(qint64 id);

  // Node tests, by ids of stored nodes (others are ignored), in display
  // order. Every node found is in the result, each reported once per phase.
  // Ping first, then the real connection through a private core.
  QCoro::Task<QHash<qint64, NodeTestResult>> testNodes(QList<qint64> ids, TestProgress onProgress = {});
  // FormatException "Node not found" for an id without a node.
  QCoro::Task<NodeTestResult> testNode(qint64 id);
  QCoro::Task<QHash<qint64, int>> testPingNodes(QList<qint64> ids, CountProgress onProgress = {});
  // Against the default probe URL.
  QCoro::Task<QHash<qint64, int>> testConnectionNodes(QList<qint64> ids, CountProgress onProgress = {});
  QCoro::Task<QHash<qint64, int>> testGroupConnectionNodes(QList<qint64> ids, QString probeUrl);
  // Always none on Linux, where no lookup can find anything and nothing is
  // started for one.
  QCoro::Task<std::optional<NodeIPBrowserResult>> lookupIPInfo(Node node);

  // Closes both HTTP clients, cancelling downloads in flight.
  void dispose();
  // Completes once no change is queued or running, changes queued while it
  // waits included (a change that ends may start a read of the list it
  // left), and no edit holds the service (see holdEdit). Safe to await
  // across the service's end.
  QCoro::Task<void> whenIdle();
  // Completes once no edit holds the service: every change queued, and those
  // queued while it waits, has been written (or has failed). A read of the
  // list under way is not waited for: the start's, over a store of hundreds
  // of megabytes, takes long, and after the shutdown has closed the store
  // its clean-up write is refused and made again at the next start. Safe to
  // await across the service's end.
  QCoro::Task<void> whenEditsDone();
  // Held by a caller for the whole of an edit, its write and what it does
  // with the list after it (reading it back, publishing it): whenIdle waits
  // until every edit held has been let go, so that a shutdown that waits
  // for the store lets each edit end before the providers go.
  [[nodiscard]] std::shared_ptr<void> holdEdit();

  // Nodes on the same IP literal share IP type and risk score; the same
  // list when nothing was filled in.
  static QList<Node> fillMissingNodeIPMetadata(const QList<Node> &nodes, bool *changed = nullptr);
  // Stored ids are read leniently: numbers are truncated, texts parsed.
  static std::optional<qint64> toInt(const OrderedJson &value);
  static qint64 nextId(const QList<Node> &nodes);

  // A subscription's unusable node keys brought up to date with its
  // members' last real-connection results; the set after it.
  static QSet<QString> rememberUnusableNodes(OrderedJson &subscription, const QList<Node> &members);

private:
  struct Clients;
  QCoro::Task<QList<ParsedNodeLink>> downloadSubscription(QString url, std::shared_ptr<Completion> cancel = {});
  QCoro::Task<QList<Node>> nodesForIds(QList<qint64> ids);
  // A change inside a step of the chain; the service's closing meanwhile
  // fails it with `closed`.
  QCoro::Task<NodeList> changeInStep(NodesChange change, std::exception_ptr closed);
  // A subscription's change as a step of the chain, closed as a cancelled
  // download; its downloaded links are let go on a worker afterwards.
  QCoro::Task<void> changeWithLinks(NodesChange change, std::shared_ptr<QList<ParsedNodeLink>> links);
  QCoro::Task<QHash<qint64, int>> pingNodes(QList<Node> nodes, CountProgress onProgress);
  QCoro::Task<QHash<qint64, int>> connectionNodes(QList<Node> nodes, QString probeUrl, CountProgress onProgress);

  NodesCache &m_cache;
  NodeCountryResolver *m_resolver;
  Options m_options;
  std::shared_ptr<Clients> m_clients;
  SerialChain m_edits;
  // The edits held (holdEdit); shared with whenIdle, which may outlive the service.
  struct HeldEdits {
    int count = 0;
    // Finished when the count drops to none.
    std::shared_ptr<Completion> none;
    bool serviceGone = false;
  };
  std::shared_ptr<HeldEdits> m_heldEdits = std::make_shared<HeldEdits>();
  // The state the last step left, while the box is at its generation.
  std::shared_ptr<const NodesState> m_state;
  // Whether each link of the last read list parses: a read after an edit
  // parses only the links it has not met (the verdict depends on the text
  // alone). Holds the last read's links only.
  QHash<QByteArray, bool> m_linkUsable; // by the link's UTF-8 bytes, shared with the nodes
};

// A new node as the service creates it from a parsed link.
Node nodeFromParsedLink(qint64 id, const ParsedNodeLink &link, const QString &name, const QString &country);

} // namespace zarv
