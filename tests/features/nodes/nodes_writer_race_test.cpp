// Writers of the node list that start from the same state: each of the
// program's writers is held by the moment of its commit while another
// writer, on the interface thread or on a worker, writes the box. The held
// writer must find the box changed, run again over the new state, and leave
// a list that holds both changes.

#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/storage/box.h"
#include "platform/linux/process_runner.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/nodes_state.h"
#include "support/event_wait.h"
#include "support/maker_api_standin.h"
#include "support/worker_pool_gate.h"
#include "support/node_cache_seed.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace zarv;
using namespace zarv::test;

namespace {

// The other writer's change: one node added to what the box holds.
const qint64 kOtherId = 100;

class NodesWriterRaceTest : public NodesServiceTest {
protected:
  enum class Other { interfaceThread, worker };

  void SetUp() override {
    NodesServiceTest::SetUp();
    remake();
  }
  void TearDown() override {
    m_notifier.reset();
    NodesServiceTest::TearDown();
  }

  // The service and the notifier, with the first write held until `other`
  // has written the box.
  void remake() {
    m_notifier.reset();
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.retryPause = std::chrono::milliseconds(20);
    options.beforeWrite = [this] { beforeWrite(); };
    makeService(options);
    m_notifier = std::make_unique<NodesNotifier>(*m_service, *m_cache, nullptr, nullptr);
  }

  void arm(Other other) {
    m_other = other;
    m_armed = true;
    m_writes = 0;
  }

  // On the held writer's worker.
  void beforeWrite() {
    ++m_writes;
    if (!m_armed.exchange(false)) {
      return;
    }
    if (m_other == Other::worker) {
      // Another worker reads what the box holds and writes it with one node
      // more; it sees the same generation the held writer saw.
      std::thread([this] { writeOtherOnWorker(); }).join();
    } else {
      QSemaphore done;
      QMetaObject::invokeMethod(
          qApp,
          [this, &done] {
            QList<Node> nodes = storedNodes();
            nodes.append(storedNode(kOtherId, trojanLink(kOtherId)));
            std::vector<OrderedJson> maps;
            for (const Node &node : nodes) {
              maps.push_back(node.toJson());
            }
            test::seedNodeList(*m_cache, maps);
            done.release();
          },
          Qt::QueuedConnection);
      done.acquire();
    }
  }

  void writeOtherOnWorker() {
    QList<Node> nodes;
    std::optional<OrderedJson> order;
    std::vector<OrderedJson> subscriptions;
    quint64 generation = 0;
    NodesCache::readNodes(
        m_location, [&nodes](OrderedJson &&map) { nodes.append(Node::fromJson(map)); }, &order, &subscriptions,
        &generation);
    nodes.append(storedNode(kOtherId, trojanLink(kOtherId)));
    std::vector<qint64> ids;
    const bool wrote = writeBoxTexts(m_location, generation, NodesCache::nodeListTexts(nodesJson(nodes, ids), ids, order));
    EXPECT_TRUE(wrote);
  }

  bool storedHas(const QString &link) const {
    for (const Node &node : storedNodes()) {
      if (node.link == link) {
        return true;
      }
    }
    return false;
  }

  QString url(const QString &path) const { return m_server.origin().toString() + path; }
  void serve(const QString &path, const QStringList &links) {
    m_server.reply("GET", path, MakerApiStandin::raw(200, "text/plain", links.join(QLatin1Char('\n')).toUtf8()));
  }

  MakerApiStandin m_server;
  std::unique_ptr<NodesNotifier> m_notifier;
  BoxLocation m_location;
  std::atomic<bool> m_armed{false};
  std::atomic<int> m_writes{0};
  Other m_other = Other::worker;
};

} // namespace

TEST_F(NodesWriterRaceTest, AWriterHeldAtItsCommitRunsAgainOverTheOtherWritersChange) {
  struct Case {
    const char *label;
    // Before the race: the store as the writer finds it.
    std::function<void()> prepare;
    // The held writer.
    std::function<void()> write;
    // Its change is in the stored list.
    std::function<bool()> holds;
  };
  const QString japan = QStringLiteral("🇯🇵 Tokyo 01");
  const std::vector<Case> cases{
      {"import", [] {}, [&] { waitForTask(m_notifier->importNodes(trojanLink(50), QString())); },
       [&] { return storedHas(trojanLink(50)); }},
      {"subscription add",
       [&] { serve(QStringLiteral("/add"), {trojanLink(60), trojanLink(61)}); },
       [&] { EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url(QStringLiteral("/add")))), 2); },
       [&] {
         const std::vector<OrderedJson> subscriptions = m_cache->readSubscriptions();
         return storedHas(trojanLink(60)) && storedHas(trojanLink(61)) && subscriptions.size() == 1 &&
                subscriptions[0]["node_ids"].size() == 2;
       }},
      {"subscription refresh",
       [&] {
         serve(QStringLiteral("/refresh"), {trojanLink(70)});
         waitForTask(m_service->addSubscription(3600, QStringLiteral("R"), url(QStringLiteral("/refresh"))));
         serve(QStringLiteral("/refresh"), {trojanLink(70), trojanLink(71)});
       },
       [&] { waitForTask(m_service->refreshSubscription(m_cache->readSubscriptions()[0]["id"].get<qint64>())); },
       [&] {
         return storedHas(trojanLink(71)) && m_cache->readSubscriptions()[0]["node_ids"].size() == 2;
       }},
      {"test results", [] {}, [&] { waitForTask(m_notifier->recordConnectionTestResults({{2, 85}})); },
       [&] { return storedNodes()[1].latencyMs == 85; }},
      {"countries",
       [&] {
         Node named = storedNode(3, trojanLink(3));
         named.name = japan;
         storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), named});
       },
       [&] {
         waitForTask(m_notifier->build());
         EXPECT_TRUE(QTest::qWaitFor([&] { return !m_notifier->enriching(); }, kEventWaitMs));
       },
       [&] { return storedNodes()[2].country == QStringLiteral("JP"); }},
      {"clean-up of a stored repeat",
       [&] {
         storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3)),
                     storedNode(4, trojanLink(1))});
       },
       [&] { waitForTask(m_service->readNodeList()); }, [&] { return !storedHas(trojanLink(4)) && storedNodes().size() == 4; }},
      {"delete", [] {}, [&] { waitForTask(m_notifier->deleteNode(2)); },
       [&] { return ids(storedNodes()) == QList<qint64>({1, 3, kOtherId}); }},
  };
  for (const Other other : {Other::interfaceThread, Other::worker}) {
    for (const Case &c : cases) {
      const std::string label = std::string(c.label) + (other == Other::worker ? ", other writer on a worker"
                                                                                : ", other writer on this thread");
      m_box->remove(QStringLiteral("subscriptions"));
      storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3))});
      remake();
      waitForTask(m_service->readNodeList());
      c.prepare();
      m_location = m_box->location();
      arm(other);
      c.write();

      EXPECT_FALSE(m_armed) << label << ": the writer was never held";
      EXPECT_GE(m_writes.load(), 2) << label << ": the held writer did not run again";
      EXPECT_TRUE(c.holds()) << label << ": the held writer's change is lost";
      const QList<Node> stored = storedNodes();
      EXPECT_TRUE(ids(stored).contains(kOtherId)) << label << ": the other writer's node is lost";
      // What the service keeps and what it hands out are the store's.
      EXPECT_EQ(waitForTask(m_service->listNodes()), stored) << label;
    }
  }
}

namespace {

// The service closed while its worker runs: what the worker hands back
// finds a closed service and touches nothing of it. (Run under
// AddressSanitizer, a touch is a use after free.)
class NodesServiceClosedTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.beforeWrite = [this] {
      ++m_held;
      m_release.acquire();
    };
    makeService(options);
    storeNodes({storedNode(1, trojanLink(1))});
  }
  QString url(const QString &path) const { return m_server.origin().toString() + path; }

  MakerApiStandin m_server;
  std::atomic<int> m_held{0};
  QSemaphore m_release;
};

} // namespace

TEST_F(NodesServiceClosedTest, AServiceClosedWhileItsWorkerRunsTouchesNothingAfterwards) {
  m_server.reply("GET", QStringLiteral("/sub"),
                 MakerApiStandin::raw(200, "text/plain", (trojanLink(5) + QLatin1Char('\n') + trojanLink(6)).toUtf8()));
  {
    SCOPED_TRACE("a subscription whose payload is being read");
    WorkerPoolGate gate;
    QCoro::Task<int> adding = m_service->addSubscription(3600, QStringLiteral("S"), url(QStringLiteral("/sub")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.requests(QStringLiteral("/sub")).size() == 1; }, kEventWaitMs));
    // The answer ends and its parse waits for the pool.
    QTest::qWait(200);
    m_service.reset();
    gate.release();
    EXPECT_THROW(waitForTask(std::move(adding)), SubscriptionDownloadException);
  }
  struct Case {
    const char *label;
    std::function<QCoro::Task<void>(NodesService &)> start;
  };
  const std::vector<Case> cases{
      {"an import held at its write",
       [](NodesService &service) -> QCoro::Task<void> { co_await service.importNodes(trojanLink(7), QString()); }},
      {"test results held at their write",
       [](NodesService &service) -> QCoro::Task<void> {
         const NodesChange change = [](NodesState &state) -> unsigned {
           state.nodes[0].latencyMs = 40;
           return kNodesPart;
         };
         co_await service.change(change);
       }},
      {"a refresh held at its write",
       [this](NodesService &service) -> QCoro::Task<void> {
         co_await service.refreshSubscription(m_cache->readSubscriptions()[0]["id"].get<qint64>());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    makeService(options);
    waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url(QStringLiteral("/sub"))));
    options.beforeWrite = [this] {
      ++m_held;
      m_release.acquire();
    };
    makeService(options);
    m_held = 0;
    QCoro::Task<void> running = c.start(*m_service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_held.load() == 1; }, kEventWaitMs));
    m_service.reset();
    m_release.release();
    // Written or refused as closed; either way the service is not touched.
    try {
      waitForTask(std::move(running));
    } catch (const StateError &) {
    } catch (const SubscriptionDownloadException &) {
    }
    m_box->remove(QStringLiteral("subscriptions"));
  }
}

namespace {

// A `ping` that answers only when released.
class HeldPing final : public ProcessRunner {
public:
  QCoro::Task<ProcessResult> run(const QString &, const QStringList &, const ProcessOptions &) override {
    ++started;
    co_await release.wait();
    ProcessResult result;
    result.started = true;
    result.exitCode = 0;
    result.standardOutput = "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=12 ms";
    co_return result;
  }
  int started = 0;
  Completion release;
};

// The service in memory of the test's own. Once it is gone the memory is
// overwritten, as a reused allocation would be: a touch of the service after
// its end reads garbage and crashes instead of passing unseen.
class ServiceSlot {
public:
  ServiceSlot(NodesCache &cache, NodeCountryResolver *resolver, NodesService::Options options)
      : m_service(new (m_bytes) NodesService(cache, resolver, std::move(options))) {}
  ~ServiceSlot() { end(); }
  ServiceSlot(const ServiceSlot &) = delete;
  ServiceSlot &operator=(const ServiceSlot &) = delete;
  NodesService &operator*() { return *m_service; }
  void end() {
    if (m_service != nullptr) {
      m_service->~NodesService();
      m_service = nullptr;
      std::memset(m_bytes, 0xA5, sizeof m_bytes);
    }
  }

private:
  alignas(NodesService) unsigned char m_bytes[sizeof(NodesService)];
  NodesService *m_service;
};

} // namespace

// A step that waits on the network or on `ping` finds its service closed
// or gone when the wait ends, and goes no further: no write, no country, no
// real-connection phase after the ping phase.
TEST_F(NodesServiceClosedTest, AnEditOrATestWaitingWhenTheServiceEndsGoesNoFurther) {
  MakerApiStandin countries;
  countries.route("GET", QStringLiteral("/203.0.113.7"),
                  [](const MakerApiStandin::Request &) { return MakerApiStandin::hang(); });
  NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(400)});
  enum class Waits { countryLookup, ping };
  struct Case {
    const char *label;
    Waits waits;
    bool gone; // destroyed, else closed
    std::function<QCoro::Task<void>(NodesService &)> start;
  };
  const auto add = [](NodesService &service) -> QCoro::Task<void> {
    co_await service.addNode(QStringLiteral("trojan://pw@203.0.113.7:443#plain"), QString());
  };
  const auto test = [](NodesService &service) -> QCoro::Task<void> {
    QList<qint64> first;
    first.append(1);
    co_await service.testNodes(first);
  };
  const std::vector<Case> cases{
      {"a node added, gone during its country lookup", Waits::countryLookup, true, add},
      {"a test run closed in its ping phase", Waits::ping, false, test},
      {"a test run gone in its ping phase", Waits::ping, true, test},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    storeNodes({storedNode(1, trojanLink(1))});
    m_service.reset();
    HeldPing ping;
    bool coreAsked = false;
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.processRunner = &ping;
    options.pingRunLimit = std::chrono::milliseconds(60000);
    options.coreExecutable = [&coreAsked]() -> std::optional<QString> {
      coreAsked = true;
      return std::nullopt;
    };
    auto slot = std::make_unique<ServiceSlot>(*m_cache, &resolver, options);
    const quint64 writes = m_box->writeCount();
    const qsizetype lookups = countries.requests(QStringLiteral("/203.0.113.7")).size();
    bool ended = false;
    QString failure;
    runDetached(
        [](QCoro::Task<void> task, bool &ended, QString &failure) -> QCoro::Task<void> {
          failure = co_await failureOf(std::move(task));
          ended = true;
        }(c.start(**slot), ended, failure),
        QStringLiteral("closed service"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return c.waits == Waits::ping ? ping.started == 1
                                        : countries.requests(QStringLiteral("/203.0.113.7")).size() > lookups;
        },
        kEventWaitMs));
    if (c.gone) {
      slot->end();
    } else {
      (**slot).dispose();
    }
    // The lookup gives up by itself.
    ping.release.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    EXPECT_EQ(failure.toStdString(), "Bad state: The node store was closed");
    EXPECT_FALSE(coreAsked) << "the real-connection phase began";
    EXPECT_EQ(m_box->writeCount(), writes);
    EXPECT_EQ(ids(storedNodes()), QList<qint64>{1});
  }
}

namespace {

class NodesShutdownWaitTest : public NodesServiceTest {
protected:
  void TearDown() override {
    setBoxSnapshotReadHook({});
    NodesServiceTest::TearDown();
  }
};

QCoro::Task<void> markWhenDone(QCoro::Task<void> task, std::shared_ptr<bool> done) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
  *done = true;
}

} // namespace

// What the shutdown waits for before the store closes: a change, also one
// queued behind a read, is written first; a read of the list under way (the
// start's, which a store of hundreds of megabytes makes long) is not waited
// for.
TEST_F(NodesShutdownWaitTest, AnEditIsWaitedForButAReadUnderWayIsNot) {
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2))});
  auto reading = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Let go however the test ends.
  const std::shared_ptr<void> letGo(nullptr, [release](void *) { *release = true; });
  setBoxSnapshotReadHook([reading, release] {
    *reading = true;
    while (!*release) {
      QThread::msleep(1);
    }
  });
  auto readDone = std::make_shared<bool>(false);
  runDetached(markWhenDone([](NodesService &service) -> QCoro::Task<void> { co_await service.readNodeList(); }(*m_service),
                           readDone),
              QStringLiteral("read"));
  ASSERT_TRUE(QTest::qWaitFor([&reading] { return reading->load(); }, kEventWaitMs));

  auto idle = std::make_shared<bool>(false);
  runDetached(markWhenDone(m_service->whenEditsDone(), idle), QStringLiteral("wait"));
  EXPECT_TRUE(QTest::qWaitFor([&idle] { return *idle; }, kEventWaitMs)) << "a read is not waited for";
  EXPECT_FALSE(*readDone);

  auto deleted = std::make_shared<bool>(false);
  runDetached(markWhenDone(m_service->deleteNodes({1}), deleted), QStringLiteral("delete"));
  auto edited = std::make_shared<bool>(false);
  runDetached(markWhenDone(m_service->whenEditsDone(), edited), QStringLiteral("wait for the edit"));
  // Behind the held read, the edit cannot be done: the wait goes on.
  QTest::qWait(200);
  EXPECT_FALSE(*edited);
  *release = true;
  ASSERT_TRUE(QTest::qWaitFor([&edited] { return *edited; }, kEventWaitMs));
  EXPECT_TRUE(*deleted) << "written before the wait ended";
  EXPECT_EQ(ids(storedNodes()), QList<qint64>{2});
}
