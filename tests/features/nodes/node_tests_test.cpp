// Node tests: `ping` through the stand-in ping on PATH, and the real
// connection through the stand-in core started as the private test instance.

#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/i18n/user_message.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/nodes/services/node_ping_tester.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_exception.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"
#include "platform/linux/process_runner.h"
#include "support/held_process_runner.h"
#include "support/held_work.h"
#include "support/ping_standin.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <signal.h>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// The stand-in core's scenario for the private instances of one test (they
// inherit the environment), its start records, and a temporary folder of
// their own so that leftovers would show.
class PrivateCoreScope {
public:
  explicit PrivateCoreScope(OrderedJson scenario = OrderedJson::object())
      : m_dir(QDir(scratchDir()).filePath(QStringLiteral("private-core-XXXXXX"))) {
    QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    scenario["recordFile"] = recordPath().toStdString();
    m_oldScenario = qgetenv(kStandinScenarioVariable);
    m_oldTmp = qgetenv("TMPDIR");
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    qputenv(kStandinScenarioVariable,
            QFile::encodeName(writeStandinScenario(QDir(m_dir.path()).filePath(QStringLiteral("scenario.json")),
                                                   scenario)));
    qputenv("TMPDIR", QFile::encodeName(tmpDir()));
  }
  ~PrivateCoreScope() {
    qputenv(kStandinScenarioVariable, m_oldScenario);
    qputenv("TMPDIR", m_oldTmp);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
  }
  QString tmpDir() const { return QDir(m_dir.path()).filePath(QStringLiteral("tmp")); }
  QString runtimeDir() const { return QDir(m_dir.path()).filePath(QStringLiteral("runtime")); }
  // Where the instances' folders go: the user's runtime folder, not the
  // shared temporary one.
  QString probeRoot() const { return QDir(runtimeDir()).filePath(QStringLiteral("zarv-node-probes")); }
  QString recordPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("starts.jsonl")); }
  std::vector<OrderedJson> starts() const {
    std::vector<OrderedJson> lines;
    QFile file(recordPath());
    if (file.open(QIODevice::ReadOnly)) {
      for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
          lines.push_back(json::parse(line));
        }
      }
    }
    return lines;
  }
  // Entries left in the temporary folder and among the instances' folders.
  QStringList leftovers() const {
    const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    return QDir(tmpDir()).entryList(all) + QDir(probeRoot()).entryList(all);
  }

private:
  QTemporaryDir m_dir;
  QByteArray m_oldScenario;
  QByteArray m_oldTmp;
  QByteArray m_oldRuntime;
};

Node nodeOn(qint64 id, int server) {
  Node node = storedNode(id, trojanLink(server));
  node.server = QStringLiteral("192.0.2.%1").arg(server);
  return node;
}

QList<Node> nodesOn(int count) {
  QList<Node> nodes;
  for (int i = 1; i <= count; ++i) {
    nodes.append(nodeOn(i, i));
  }
  return nodes;
}


NodeConnectivityTester::Settings testerSettings() {
  NodeConnectivityTester::Settings settings;
  settings.executablePath = mihomoStandinPath();
  settings.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
  return settings;
}

class NodeTestsTest : public NodesServiceTest {
protected:
  NodesService::Options options(std::optional<QString> executable = mihomoStandinPath(),
                                std::chrono::milliseconds pingRunLimit = NodePingTester::kRunLimit) {
    NodesService::Options result;
    result.mixedPort = 0;
    result.coreExecutable = [executable] { return executable; };
    result.pingRunLimit = pingRunLimit;
    return result;
  }
};

} // namespace

TEST(NodePingTester, ArgumentsAndReplyTimes) {
  EXPECT_EQ(NodePingTester::pingArguments(QStringLiteral("2001:db8::1")),
            (QStringList{"-6", "-c", "1", "-W", "3", "2001:db8::1"}));
  EXPECT_EQ(NodePingTester::pingArguments(QStringLiteral("node.example")),
            (QStringList{"-c", "1", "-W", "3", "node.example"}));
  EXPECT_EQ(NodePingTester::pingArguments(QStringLiteral("192.0.2.1")), (QStringList{"-c", "1", "-W", "3", "192.0.2.1"}));
  // A server text that would be read as an option is no host.
  EXPECT_TRUE(NodePingTester::pingArguments(QStringLiteral("-fI")).isEmpty());
  EXPECT_TRUE(NodePingTester::pingArguments(QString()).isEmpty());

  const struct {
    const char *output;
    int latency;
  } cases[] = {
      {"64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.045 ms", 1},
      {"来自 192.0.2.1 的回复: 字节=32 时间=12,5 ms TTL=52", 13},
      {"64 bytes: time=23.4 ms", 24},
      {"64 bytes: TIME<1ms", 1},
      {"64 bytes: time=70000 ms", 60000},
      {"64 bytes: time=12 ms\n64 bytes: time=90 ms", 12},
      {"1 packets transmitted, 0 received, 100% packet loss", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NodePingTester::parsePingLatency(QString::fromUtf8(c.output)), c.latency) << c.output;
  }
}

TEST_F(NodeTestsTest, PingRunsTheStandInOnPathWithATimeLimitAndReapsEveryRun) {
  PingStandin ping;
  ping.replyTime(QStringLiteral("192.0.2.1"), QStringLiteral("12.3"));
  ping.reply(QStringLiteral("192.0.2.2"), "no answer\n", 1);
  ping.replyTime(QStringLiteral("2001:db8::7"), QStringLiteral("7"));
  ping.hang(QStringLiteral("192.0.2.4"), 30);
  Node v6 = storedNode(3, trojanLink(3));
  v6.server = QStringLiteral(" 2001:db8::7 ");
  Node option = storedNode(5, trojanLink(5));
  option.server = QStringLiteral("-f");
  Node unknown = storedNode(6, trojanLink(6));
  unknown.server = QStringLiteral("unknown.invalid");
  storeNodes({nodeOn(1, 1), nodeOn(2, 2), v6, nodeOn(4, 4), option, unknown});
  makeService(options(mihomoStandinPath(), std::chrono::milliseconds(1500)));

  QList<std::pair<int, int>> reports;
  const QHash<qint64, int> results = waitForTask(m_service->testPingNodes(
      {6, 5, 4, 3, 2, 1, 99}, [&reports](int completed, int total) { reports.append({completed, total}); }));
  EXPECT_EQ(results, (QHash<qint64, int>{{1, 13}, {2, 0}, {3, 7}, {4, 0}, {5, 0}, {6, 0}}));
  ASSERT_EQ(reports.size(), 6);
  EXPECT_EQ(reports.last(), std::make_pair(6, 6));

  QStringList calls = ping.calls();
  calls.sort();
  EXPECT_EQ(calls, (QStringList{"-6 -c 1 -W 3 2001:db8::7", "-c 1 -W 3 192.0.2.1", "-c 1 -W 3 192.0.2.2",
                                "-c 1 -W 3 192.0.2.4", "-c 1 -W 3 unknown.invalid"}));
  // The hanging run was ended at its limit and, like every other, reaped.
  EXPECT_TRUE(childProcesses().isEmpty()) << childProcesses().join(QLatin1Char('\n')).toStdString();
}

// Records when each run starts and ends. The runs of the first batch wait
// until all of it has started, then each takes a little while, as a reply
// does.
class TimedPingRunner final : public ProcessRunner {
public:
  struct Run {
    qint64 startedMs = 0;
    qint64 endedMs = -1;
  };
  explicit TimedPingRunner(std::size_t firstBatch) : m_firstBatch(firstBatch) { m_clock.start(); }

  QCoro::Task<ProcessResult> run(const QString &, const QStringList &, const ProcessOptions &) override {
    const std::size_t index = runs.size();
    runs.push_back({m_clock.elapsed(), -1});
    ++m_running;
    mostAtOnce = std::max(mostAtOnce, m_running);
    if (runs.size() == m_firstBatch) {
      m_firstBatchStarted->finish();
    }
    const std::shared_ptr<Completion> started = m_firstBatchStarted;
    co_await started->wait();
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(20));
    --m_running;
    runs[index].endedMs = m_clock.elapsed();
    co_return exited(0, "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=5 ms\n");
  }

  std::vector<Run> runs;
  int mostAtOnce = 0;

private:
  std::size_t m_firstBatch;
  std::shared_ptr<Completion> m_firstBatchStarted = std::make_shared<Completion>();
  QElapsedTimer m_clock;
  int m_running = 0;
};

TEST(NodePingTester, StartsABatchOfTwentyFourSpacedApartAndTheNextOnlyOnceItHasEnded) {
  PingStandin ping; // a `ping` to find on PATH; the runner answers instead of it
  TimedPingRunner runner(NodePingTester::kBatchSize);
  NodePingTester tester(&runner);
  const QList<Node> nodes = nodesOn(30);
  const QHash<qint64, int> results = waitForTask(tester.test(nodes));

  ASSERT_EQ(results.size(), 30);
  for (const Node &node : nodes) {
    EXPECT_EQ(results.value(node.id), 5) << node.id;
  }
  ASSERT_EQ(runner.runs.size(), 30U);
  EXPECT_EQ(runner.mostAtOnce, NodePingTester::kBatchSize);
  // Within a batch no two starts come together: starting a program costs a
  // processor 10-15 ms, so they come at least 5 ms apart (the spacing, less
  // a millisecond a timer may come early).
  const qint64 spacing = std::max<qint64>(NodePingTester::kStartSpacing.count() - 1, 5);
  for (std::size_t i = 1; i < runner.runs.size(); ++i) {
    if (i % NodePingTester::kBatchSize != 0) {
      EXPECT_GE(runner.runs[i].startedMs - runner.runs[i - 1].startedMs, spacing) << i;
    }
  }
  // The second batch starts after every run of the first has ended.
  qint64 firstBatchEnd = 0;
  for (int i = 0; i < NodePingTester::kBatchSize; ++i) {
    firstBatchEnd = std::max(firstBatchEnd, runner.runs[static_cast<std::size_t>(i)].endedMs);
  }
  EXPECT_GE(runner.runs[static_cast<std::size_t>(NodePingTester::kBatchSize)].startedMs, firstBatchEnd);
}

TEST(NodeProbePlan, DocumentOfTheTestInstanceAndOfTheIPLookup) {
  Node broken = storedNode(9, QStringLiteral("vmess://not-base64-json"));
  NodeProbePlanPorts ports;
  ports.controller = 4000;
  ports.secret = QStringLiteral("s3cret");
  NodeProbePlan plan = buildNodeProbePlan({nodeOn(7, 1), broken, nodeOn(3, 2)}, ports);
  EXPECT_EQ(plan.withoutEntry, QSet<qint64>{9});
  EXPECT_EQ(plan.probeNames, (QList<QPair<qint64, QString>>{{7, "zarv-probe-7-0"}, {3, "zarv-probe-3-2"}}));
  OrderedJson document = json::parse(plan.document);
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"external-controller", "secret", "mode", "log-level", "ipv6",
                                            "tcp-concurrent", "unified-delay", "proxies", "proxy-groups", "rules"}));
  EXPECT_EQ(document["external-controller"], "127.0.0.1:4000");
  EXPECT_EQ(document["proxies"].size(), 2u);
  EXPECT_EQ(document["proxies"][1]["name"], "zarv-probe-3-2");
  EXPECT_EQ(document["proxies"][1]["server"], "192.0.2.2");
  EXPECT_EQ(document["proxy-groups"][0]["proxies"], OrderedJson::array({"zarv-probe-7-0", "zarv-probe-3-2"}));
  EXPECT_EQ(document["rules"], OrderedJson::array({"MATCH,ZARV-PROBE"}));
  EXPECT_TRUE(plan.document.contains(QStringLiteral("\n  \"mode\"")));

  ports.browserProxyPort = 4001;
  ports.browserProxyPassword = QStringLiteral("pw");
  plan = buildNodeProbePlan({broken}, ports);
  document = json::parse(plan.document);
  EXPECT_EQ(document["mixed-port"], 4001);
  EXPECT_EQ(document["bind-address"], "127.0.0.1");
  EXPECT_EQ(document["authentication"], OrderedJson::array({"zarv:pw"}));
  EXPECT_TRUE(document["proxies"].empty());
  EXPECT_FALSE(document.contains("proxy-groups"));
}

TEST(ForEachNodeProbe, AtMostTenAtATimeAndNoNewWorkAfterAFailure) {
  int running = 0;
  int most = 0;
  QList<qsizetype> done;
  waitForTask(forEachNodeProbe(25, [&](qsizetype index) -> QCoro::Task<void> {
    return [](int &running, int &most, QList<qsizetype> &done, qsizetype index) -> QCoro::Task<void> {
      most = std::max(most, ++running);
      co_await sleepFor(Clock::system(), std::chrono::milliseconds(5));
      --running;
      done.append(index);
    }(running, most, done, index);
  }));
  EXPECT_EQ(most, 10);
  EXPECT_EQ(done.size(), 25);

  QList<qsizetype> started;
  EXPECT_THROW(waitForTask(forEachNodeProbe(
                   30,
                   [&](qsizetype index) -> QCoro::Task<void> {
                     return [](QList<qsizetype> &started, qsizetype index) -> QCoro::Task<void> {
                       started.append(index);
                       co_await sleepFor(Clock::system(), std::chrono::milliseconds(5));
                       if (index == 3) {
                         throw StateError(QStringLiteral("probe failed"));
                       }
                     }(started, index);
                   },
                   4)),
               StateError);
  EXPECT_LT(started.size(), 30);
}

TEST(NodeConnectivityTester, SplitsABatchTheCoreRefusesUntilTheBadNodeIsFound) {
  PrivateCoreScope scope({{"exitWhenProxy", OrderedJson::array({"192.0.2.4"})},
                          {"delays", {{"192.0.2.1", 40}, {"192.0.2.2", {{"status", 503}}}, {"192.0.2.3", 75}}}});
  NodeConnectivityTester tester(testerSettings());
  QList<qint64> reported;
  const QHash<qint64, int> results =
      waitForTask(tester.test(nodesOn(4), [&reported](qint64 id, int) { reported.append(id); }));
  EXPECT_EQ(results, (QHash<qint64, int>{{1, 40}, {2, 0}, {3, 75}, {4, 0}}));
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (QList<qint64>{1, 2, 3, 4}));

  // 4 fails, 2 + 2: the first half is measured, the second splits into 1 + 1.
  const std::vector<OrderedJson> starts = scope.starts();
  ASSERT_EQ(starts.size(), 5u);
  for (const OrderedJson &start : starts) {
    // argv[0] is the program.
    const QString dir = QString::fromStdString(start["argv"][2].get<std::string>());
    EXPECT_TRUE(dir.startsWith(scope.probeRoot() + QStringLiteral("/zarv-node-probe-"))) << dir.toStdString();
    EXPECT_EQ(start["argv"][1], "-d");
    EXPECT_EQ(start["argv"][3], "-f");
    EXPECT_EQ(start["argv"][4], (dir + QStringLiteral("/config.json")).toStdString());
    EXPECT_EQ(start["cwd"], dir.toStdString());
    EXPECT_EQ(start["cwdMode"], "700");
    // The document holds the controller secret and the nodes' passwords.
    EXPECT_EQ(start["configMode"], "600");
  }
  EXPECT_EQ(QFileInfo(scope.probeRoot()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
            QFile::Permissions());
  EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(childProcesses().isEmpty());
}

TEST(NodeConnectivityTester, FoldersLeftByAnAbnormalEndAreRemovedAndOthersKept) {
  PrivateCoreScope scope;
  QDir(scope.runtimeDir()).mkpath(QStringLiteral("zarv-node-probes"));
  const QStringList stale{QDir(scope.probeRoot()).filePath(QStringLiteral("zarv-ip-probe-AbC123")),
                          QDir(scope.probeRoot()).filePath(QStringLiteral("zarv-node-probe-XyZ789")),
                          QDir(scope.tmpDir()).filePath(QStringLiteral("zarv-ip-probe-Old111")),
                          QDir(scope.tmpDir()).filePath(QStringLiteral("zarv-node-probe-Old222"))};
  for (const QString &folder : stale) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile secret(QDir(folder).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(R"({"secret":"s"})");
  }
  const QString unrelated = QDir(scope.tmpDir()).filePath(QStringLiteral("zarv-notes"));
  ASSERT_TRUE(QDir().mkpath(unrelated));
  removeStaleNodeProbeFolders(scope.probeRoot());
  for (const QString &folder : stale) {
    EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(unrelated));
}

namespace {

// Whether the process is gone: no longer there, or a zombie (its parent, the
// system's first process here, may be slow to reap it).
bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) {
    return true;
  }
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Waits for the process to end; one still running after the wait is killed,
// so that a failing test leaves nothing behind.
bool endsWithin(qint64 pid, int milliseconds) {
  const bool gone = QTest::qWaitFor([pid] { return processGone(pid); }, milliseconds);
  if (!gone) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  return gone;
}

// The scenario of a core that comes up and never answers a delay test: the
// test stays in progress with its core running.
OrderedJson hangingDelays() { return {{"delays", {{"192.0.2.1", {{"hang", true}}}}}}; }

// Runs a test and says how it ended: "stopped", "results: N" or the failure.
QCoro::Task<void> testToTheEnd(NodeConnectivityTester &tester, QList<Node> nodes, bool &done, QString &outcome) {
  try {
    const QHash<qint64, int> results = co_await tester.test(nodes);
    outcome = QString::fromLatin1("results: ") + QString::number(results.size());
  } catch (const StateError &) {
    outcome = QString::fromLatin1("stopped");
  } catch (...) {
    outcome = describeException(std::current_exception());
  }
  done = true;
}

} // namespace

TEST(NodeConnectivityTester, APrivateCoreEndsWithItsProgramHoweverTheProgramEnds) {
  const struct {
    const char *name;
    bool killed; // else main returns while the test runs
  } cases[] = {{"normal exit", false}, {"kill -9", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PrivateCoreScope scope(hangingDelays());
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(buildPath(QStringLiteral("tests/probe_driver")), {mihomoStandinPath(), scope.probeRoot()});
    ASSERT_TRUE(driver.waitForStarted(kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scope.starts().empty(); }, kEventWaitMs)) << "the core never started";
    const OrderedJson start = scope.starts().front();
    const qint64 core = start["pid"].get<qint64>();
    EXPECT_EQ(start["ppid"].get<qint64>(), driver.processId());
    if (c.killed) {
      ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
    } else {
      driver.write("exit\n");
    }
    ASSERT_TRUE(driver.waitForFinished(kEventWaitMs));
    EXPECT_EQ(driver.exitStatus(), c.killed ? QProcess::CrashExit : QProcess::NormalExit);
    EXPECT_FALSE(driver.readAllStandardOutput().contains("done")); // it ended during the test
    EXPECT_TRUE(endsWithin(core, 10000)) << "the private core outlived its program";
    // The next start removes the folder the program left behind.
    removeStaleNodeProbeFolders(scope.probeRoot());
    EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();
  }
}

TEST(NodeConnectivityTester, TheFolderOfACoreStillRunningIsKeptAndRemovedOnceItEnds) {
  PrivateCoreScope scope(hangingDelays());
  NodeConnectivityTester::Settings settings = testerSettings();
  settings.probeTimeout = std::chrono::milliseconds(60000);
  NodeConnectivityTester tester(settings);
  bool done = false;
  QString outcome;
  runDetached(testToTheEnd(tester, {nodeOn(1, 1)}, done, outcome), QStringLiteral("node test"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scope.starts().empty(); }, kEventWaitMs));
  const QString running = QString::fromStdString(scope.starts().front()["cwd"].get<std::string>());
  const QString stale = QDir(scope.probeRoot()).filePath(QStringLiteral("zarv-node-probe-Gone42"));
  ASSERT_TRUE(QDir().mkpath(stale));
  // As another running copy of the application would at its start.
  removeStaleNodeProbeFolders(scope.probeRoot());
  EXPECT_TRUE(QFileInfo(QDir(running).filePath(QStringLiteral("config.json"))).isFile());
  EXPECT_FALSE(QFileInfo::exists(stale));

  // Shutdown's step: the core ends at once, long before its delay test would
  // have given up, and the test fails instead of reporting the node failed.
  const qint64 core = scope.starts().front()["pid"].get<qint64>();
  waitForTask(stopNodeProbeCores());
  EXPECT_TRUE(processGone(core));
  // Its folder is gone with the stop, whether or not the test's own end
  // (which the application's end may never reach) came first.
  EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_EQ(outcome, QStringLiteral("stopped"));
  EXPECT_EQ(scope.starts().size(), 1u); // no split batch started another core
  EXPECT_TRUE(scope.leftovers().isEmpty());
  EXPECT_TRUE(childProcesses().isEmpty());

  // A test begun after the stop runs as usual.
  PrivateCoreScope later(OrderedJson{{"defaultDelay", 44}});
  NodeConnectivityTester next(testerSettings());
  EXPECT_EQ(waitForTask(next.test({nodeOn(2, 2)})), (QHash<qint64, int>{{2, 44}}));
}

namespace {

// Holds the process thread just before it forks a program, until released.
std::atomic<bool> forkHeld{false};
QSemaphore forkGate;
void holdFork() {
  forkHeld.store(true);
  forkGate.acquire();
}

} // namespace

// A core still being started at shutdown: its owner waits on the thread that
// forks it and cannot resume before the application ends, so the stop itself
// removes the folder with the document in it. The start that comes after
// ends the test as stopped and leaves nothing.
TEST(NodeConnectivityTester, AStopRemovesTheFolderOfACoreStillBeingStarted) {
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 44}});
  forkHeld.store(false);
  setProcessStartObserver(&holdFork);
  // A failure on the way still lets the held fork go.
  struct Release {
    bool done = false;
    void now() {
      setProcessStartObserver(nullptr);
      if (!done) {
        done = true;
        forkGate.release();
      }
    }
    ~Release() { now(); }
  } release;
  NodeConnectivityTester tester(testerSettings());
  bool done = false;
  QString outcome;
  runDetached(testToTheEnd(tester, {nodeOn(1, 1)}, done, outcome), QStringLiteral("node test"));
  ASSERT_TRUE(QTest::qWaitFor([] { return forkHeld.load(); }, kEventWaitMs));
  const QStringList folders = QDir(scope.probeRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(folders.size(), 1);
  EXPECT_TRUE(QFileInfo(QDir(scope.probeRoot()).filePath(folders[0] + QStringLiteral("/config.json"))).isFile());

  waitForTask(stopNodeProbeCores());
  EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();

  release.now();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_EQ(outcome, QStringLiteral("stopped"));
  EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([] { return childProcesses().isEmpty(); }, kEventWaitMs));
}

// The instance's document, flushed to disk, is written by a worker: while
// the workers are held the folder is made but holds nothing and no core
// runs; once they go on the test runs to its end.
TEST(NodeConnectivityTester, TheDocumentIsWrittenOnAWorker) {
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 44}});
  NodeConnectivityTester tester(testerSettings());
  bool done = false;
  QString outcome;
  {
    WorkerPoolGate gate;
    runDetached(testToTheEnd(tester, {nodeOn(1, 1), nodeOn(2, 2)}, done, outcome), QStringLiteral("node test"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QDir(scope.probeRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 20000));
    const QString folder =
        QDir(scope.probeRoot()).filePath(QDir(scope.probeRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)[0]);
    EXPECT_TRUE(QDir(folder).isEmpty()) << "the document was written on the interface thread";
    EXPECT_TRUE(scope.starts().empty());
    EXPECT_FALSE(done);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_EQ(outcome, QStringLiteral("results: 2"));
  ASSERT_EQ(scope.starts().size(), 1u);
  EXPECT_EQ(scope.starts()[0]["configMode"], "600");
  EXPECT_TRUE(scope.leftovers().isEmpty());
}

// The instance's folder is removed by a worker once its core has ended:
// while the workers are held the core is gone, its folder still there and
// the test not over; once they go on the folder is gone and the test ends.
TEST(NodeConnectivityTester, TheFolderIsRemovedOnAWorkerBeforeTheTestGoesOn) {
  PrivateCoreScope scope(hangingDelays());
  NodeConnectivityTester::Settings settings = testerSettings();
  settings.probeTimeout = std::chrono::milliseconds(300);
  NodeConnectivityTester tester(settings);
  bool done = false;
  QString outcome;
  runDetached(testToTheEnd(tester, {nodeOn(1, 1)}, done, outcome), QStringLiteral("node test"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scope.starts().empty(); }, kEventWaitMs));
  const qint64 core = scope.starts().front()["pid"].get<qint64>();
  const QString folder = QString::fromStdString(scope.starts().front()["cwd"].get<std::string>());
  {
    WorkerPoolGate gate;
    ASSERT_TRUE(QTest::qWaitFor([&] { return processGone(core); }, kEventWaitMs));
    // Reaped: its end has been seen, and the test has gone on to the removal.
    ASSERT_TRUE(QTest::qWaitFor([] { return childProcesses().isEmpty(); }, kEventWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(folder)) << "the folder was removed on the interface thread";
    EXPECT_FALSE(done);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_EQ(outcome, QStringLiteral("results: 1"));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(scope.leftovers().isEmpty()) << scope.leftovers().join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(childProcesses().isEmpty());
}

TEST(NodeConnectivityTester, FiftyOneNodesRunTwoInstancesOneAfterTheOther) {
  PrivateCoreScope scope({{"delays", {{"192.0.2.51", {{"delay", 0}}}}}, {"defaultDelay", 30}});
  NodeConnectivityTester tester(testerSettings());
  int reports = 0;
  const QHash<qint64, int> results = waitForTask(tester.test(nodesOn(51), [&reports](qint64, int) { ++reports; }));
  EXPECT_EQ(results.size(), 51);
  EXPECT_EQ(results.value(1), 30);
  EXPECT_EQ(results.value(51), 0); // {"delay": 0}
  EXPECT_EQ(reports, 51);
  const std::vector<OrderedJson> starts = scope.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0]["pid"], starts[1]["pid"]);
  EXPECT_TRUE(scope.leftovers().isEmpty());
}

TEST(NodeConnectivityTester, FailuresOfTheInstanceAndOfItsInput) {
  Node broken = storedNode(9, QStringLiteral("vmess://not-base64-json"));
  {
    // Nothing to put in a document: no instance at all.
    PrivateCoreScope scope;
    NodeConnectivityTester tester(testerSettings());
    EXPECT_EQ(waitForTask(tester.test({broken})), (QHash<qint64, int>{{9, 0}}));
    EXPECT_TRUE(scope.starts().empty());
  }
  {
    // An instance that ends before it is ready, every time: each node alone
    // is tried once more before it counts as failed.
    PrivateCoreScope scope({{"exitAfterMs", 0}, {"exitCode", 7}});
    NodeConnectivityTester tester(testerSettings());
    EXPECT_EQ(waitForTask(tester.test(nodesOn(2))), (QHash<qint64, int>{{1, 0}, {2, 0}}));
    EXPECT_EQ(scope.starts().size(), 3u);
    EXPECT_TRUE(scope.leftovers().isEmpty());
  }
  {
    // Never ready and deaf to SIGTERM: ended the hard way and reaped.
    PrivateCoreScope scope({{"neverReady", true}, {"ignoreSigterm", true}});
    NodeConnectivityTester::Settings settings = testerSettings();
    settings.readinessTries = 5;
    NodeConnectivityTester tester(settings);
    EXPECT_EQ(waitForTask(tester.test({nodeOn(1, 1)})), (QHash<qint64, int>{{1, 0}}));
    // (On a loaded machine the wait may end before the stand-in has even
    // recorded its start.)
    EXPECT_LE(scope.starts().size(), 1u);
    EXPECT_TRUE(scope.leftovers().isEmpty());
    EXPECT_TRUE(childProcesses().isEmpty()) << childProcesses().join(QLatin1Char('\n')).toStdString();
  }
  {
    NodeConnectivityTester::Settings settings = testerSettings();
    settings.executablePath = QDir(scratchDir()).filePath(QStringLiteral("no-such-core"));
    NodeConnectivityTester tester(settings);
    try {
      waitForTask(tester.test({nodeOn(1, 1)}));
      ADD_FAILURE() << "no failure";
    } catch (const MihomoUnavailableException &error) {
      EXPECT_EQ(error.message(), QStringLiteral("未找到 Mihomo 内核，无法执行真连接检测。"));
    }
  }
  {
    // A file that cannot be run: the failure reaches the caller.
    const QString notExecutable = QDir(scratchDir()).filePath(QStringLiteral("core-not-executable"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    PrivateCoreScope scope;
    NodeConnectivityTester::Settings settings = testerSettings();
    settings.executablePath = notExecutable;
    NodeConnectivityTester tester(settings);
    EXPECT_THROW(waitForTask(tester.test({nodeOn(1, 1)})), MihomoUnavailableException);
    EXPECT_TRUE(scope.leftovers().isEmpty());
  }
}

// An instance that cannot open its controller's port (another program took
// it after it was found free) is no node's failure: the test ends at once
// with the port's reason, the batch is not split and no node is measured.
TEST(NodeConnectivityTester, AListenerTheInstanceCannotOpenFailsTheTestAndMeasuresNoNode) {
  PrivateCoreScope scope(OrderedJson{{"portConflict", "controller"}});
  NodeConnectivityTester::Settings settings = testerSettings();
  settings.readinessTries = 5;
  NodeConnectivityTester tester(settings);
  QList<qint64> reported;
  try {
    waitForTask(tester.test(nodesOn(4), [&reported](qint64 id, int) { reported.append(id); }));
    ADD_FAILURE() << "the nodes were measured";
  } catch (const CoreListenerException &error) {
    const QString shown = userMessage(error.message(), QStringLiteral("en"));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Controller port ")) &&
                shown.contains(QStringLiteral("is already in use")))
        << shown.toStdString();
  }
  EXPECT_TRUE(reported.isEmpty());
  EXPECT_EQ(scope.starts().size(), 1u) << "one instance, not one per half";
  EXPECT_TRUE(scope.leftovers().isEmpty());
  EXPECT_TRUE(childProcesses().isEmpty()) << childProcesses().join(QLatin1Char('\n')).toStdString();
}

// No lookup here can find anything: an IP lookup gives none at once and
// starts no private instance for it.
TEST(NodeConnectivityTester, AnIPLookupThatCanFindNothingStartsNoPrivateInstance) {
  ASSERT_FALSE(NodeIPBrowser::canLookUp());
  PrivateCoreScope scope;
  NodeConnectivityTester tester(testerSettings());
  EXPECT_FALSE(waitForTask(tester.lookupIPInfo(nodeOn(1, 1))).has_value());
  EXPECT_TRUE(scope.starts().empty());
  EXPECT_TRUE(scope.leftovers().isEmpty());
  EXPECT_TRUE(childProcesses().isEmpty());
}

namespace {

std::atomic<QThread *> coreStartedOn{nullptr};
void noteCoreStart() { coreStartedOn.store(QThread::currentThread()); }

} // namespace

// The private instance is forked on the process thread, and its output and
// end still reach the tester on this one.
TEST(NodeConnectivityTester, ThePrivateInstanceIsStartedOnTheProcessThread) {
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 44}});
  coreStartedOn.store(nullptr);
  setProcessStartObserver(&noteCoreStart);
  NodeConnectivityTester tester(testerSettings());
  const QHash<qint64, int> results = waitForTask(tester.test({nodeOn(1, 1), nodeOn(2, 2)}));
  setProcessStartObserver(nullptr);
  EXPECT_EQ(results, (QHash<qint64, int>{{1, 44}, {2, 44}}));
  EXPECT_EQ(coreStartedOn.load(), processStartThread());
  EXPECT_NE(coreStartedOn.load(), QThread::currentThread());
  EXPECT_TRUE(scope.leftovers().isEmpty());
  EXPECT_TRUE(childProcesses().isEmpty());
}

TEST_F(NodeTestsTest, TestNodesPingsThenTestsTheRealConnection) {
  PingStandin ping;
  ping.replyTime(QStringLiteral("192.0.2.1"), QStringLiteral("5.2"));
  PrivateCoreScope scope({{"delays", {{"192.0.2.2", {{"status", 503}}}}}, {"defaultDelay", 61}});
  storeNodes({nodeOn(2, 2), nodeOn(1, 1)});
  makeService(options());

  EXPECT_TRUE(waitForTask(m_service->testNodes({})).isEmpty());
  EXPECT_TRUE(waitForTask(m_service->testNodes({42})).isEmpty());

  QList<std::tuple<NodeTestPhase, int, int>> reports;
  const QHash<qint64, NodeTestResult> results = waitForTask(m_service->testNodes(
      {1, 2, 42}, [&reports](NodeTestPhase phase, int done, int total) { reports.append({phase, done, total}); }));
  EXPECT_EQ(results.value(1), (NodeTestResult{6, 61, true}));
  EXPECT_EQ(results.value(2), (NodeTestResult{0, 0, false}));
  ASSERT_EQ(reports.size(), 4);
  EXPECT_EQ(reports[1], std::make_tuple(NodeTestPhase::ping, 2, 2));
  EXPECT_EQ(reports[3], std::make_tuple(NodeTestPhase::connection, 2, 2));

  EXPECT_EQ(waitForTask(m_service->testNode(1)).connectionLatencyMs, 61);
  try {
    waitForTask(m_service->testNode(42));
    ADD_FAILURE() << "no failure";
  } catch (const FormatException &error) {
    EXPECT_EQ(error.message(), QStringLiteral("Node not found"));
  }
  EXPECT_EQ(waitForTask(m_service->testGroupConnectionNodes({1}, QStringLiteral("http://127.0.0.1:9/other"))),
            (QHash<qint64, int>{{1, 61}}));

  makeService(options(std::nullopt));
  EXPECT_THROW(waitForTask(m_service->testConnectionNodes({1})), MihomoUnavailableException);
  EXPECT_FALSE(waitForTask(m_service->lookupIPInfo(nodeOn(1, 1))).has_value());
}

namespace {

class NotifierTestsTest : public NodeTestsTest {
protected:
  void makeNotifier() {
    m_notifier.reset();
    m_current = std::make_unique<CurrentNodeId>(std::nullopt);
    m_notifier = std::make_unique<NodesNotifier>(*m_service, *m_cache, nullptr, m_current.get());
    waitForTask(m_notifier->build());
  }
  void TearDown() override {
    if (m_notifier) {
      waitForTask(m_notifier->drainIPInfoLookups());
    }
    m_notifier.reset();
    NodeTestsTest::TearDown();
  }
  Node storedById(qint64 id) const {
    for (const Node &node : storedNodes()) {
      if (node.id == id) {
        return node;
      }
    }
    ADD_FAILURE() << "no node " << id;
    return Node();
  }
  static int ipProbeStarts(const PrivateCoreScope &scope) {
    int count = 0;
    for (const OrderedJson &start : scope.starts()) {
      count += QString::fromStdString(start["cwd"].get<std::string>()).contains(QStringLiteral("/zarv-ip-probe-"));
    }
    return count;
  }

  std::unique_ptr<CurrentNodeId> m_current;
  std::unique_ptr<NodesNotifier> m_notifier;
};

} // namespace

TEST_F(NotifierTestsTest, ARunOf120NodesPublishesThrottledProgressAndKeepsANodeEditedMeanwhile) {
  PingStandin ping;
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 50}});
  QList<Node> nodes;
  for (int i = 1; i <= 120; ++i) {
    Node node = nodeOn(i, i);
    node.ipType = NodeIpType::home; // nothing to look up afterwards
    node.riskScore = 10;
    nodes.append(node);
    ping.replyTime(node.server, QStringLiteral("%1.5").arg(i));
  }
  storeNodes(nodes);
  makeService(options());
  makeNotifier();

  QSignalSpy none(m_notifier.get(), &NodesNotifier::testProgressChanged);
  waitForTask(m_notifier->testNodes({}));
  waitForTask(m_notifier->testNodes({500, 501}));
  EXPECT_EQ(none.count(), 0);

  QList<NodeTestProgress> published;
  bool edited = false;
  QObject::connect(m_notifier.get(), &NodesNotifier::testProgressChanged, m_notifier.get(), [&] {
    published.append(m_notifier->testProgress());
    if (!edited && m_notifier->testProgress().connectionCompleted > 0) {
      edited = true;
      // A second run while one runs is ignored; an edit goes through.
      waitForTask(m_notifier->testNodes({1}));
      waitForTask(m_notifier->updateNode(5, trojanLink(500), QStringLiteral("edited")));
    }
  });
  waitForTask(m_notifier->testAll());

  ASSERT_TRUE(edited);
  ASSERT_GE(published.size(), 2);
  EXPECT_EQ(published.first(), (NodeTestProgress{120, 0, 0, true, NodeTestMode::both}));
  bool halfway = false;
  for (const NodeTestProgress &progress : published) {
    EXPECT_TRUE(progress.pingCompleted % 3 == 0 || progress.pingCompleted == 120) << progress.pingCompleted;
    EXPECT_TRUE(progress.connectionCompleted % 3 == 0) << progress.connectionCompleted;
    halfway = halfway || (progress.pingCompleted == 120 && progress.connectionCompleted == 0);
    if (progress.pingCompleted == 120 && progress.connectionCompleted == 0) {
      EXPECT_DOUBLE_EQ(progress.fraction(), 0.5);
    }
  }
  EXPECT_TRUE(halfway);
  EXPECT_EQ(published.size(), 1 + 40 + 40 + 1); // start, every third of each phase, end
  EXPECT_EQ(m_notifier->testProgress(), (NodeTestProgress{120, 120, 120, false, NodeTestMode::both}));
  EXPECT_DOUBLE_EQ(m_notifier->testProgress().fraction(), 1.0);

  const Node first = storedById(1);
  EXPECT_EQ(first.pingLatencyMs, 2);
  EXPECT_EQ(first.latencyMs, 50);
  EXPECT_EQ(first.status, NodeStatus::active);
  EXPECT_EQ(first.connectionTestUrl, defaultNodeProbeUrl());
  EXPECT_TRUE(first.connectionTestedAt.has_value());
  EXPECT_EQ(storedById(120).pingLatencyMs, 121);
  // The node edited during its test keeps its new record.
  const Node editedNode = storedById(5);
  EXPECT_EQ(editedNode.link, trojanLink(500));
  EXPECT_EQ(editedNode.latencyMs, -1);
  EXPECT_EQ(editedNode.pingLatencyMs, -1);
  EXPECT_FALSE(editedNode.connectionTestedAt.has_value());
  EXPECT_EQ(m_notifier->nodes(), storedNodes());
  EXPECT_EQ(ipProbeStarts(scope), 0);
}

namespace {

QCoro::Task<void> markWhenDone(QCoro::Task<void> task, bool *done) {
  co_await std::move(task);
  *done = true;
}

} // namespace

// The targets of a run and their connection keys are made on a worker while
// the window goes on; a request meanwhile is one during the run: it does
// nothing, and the first request's run is the only one.
TEST_F(NotifierTestsTest, TargetsAreMadeOnAWorkerAndARequestMeanwhileStartsNothing) {
  PingStandin ping;
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 40}});
  QList<Node> nodes;
  for (int i = 1; i <= 3; ++i) {
    Node node = nodeOn(i, i);
    node.ipType = NodeIpType::home; // nothing to look up afterwards
    node.riskScore = 10;
    nodes.append(node);
  }
  storeNodes(nodes);
  makeService(options());
  makeNotifier();
  QList<int> totals;
  QObject::connect(m_notifier.get(), &NodesNotifier::testProgressChanged, m_notifier.get(),
                   [&] { totals.append(m_notifier->testProgress().total); });

  bool allDone = false;
  bool oneDone = false;
  {
    HeldWork targets(QStringLiteral("Node test targets"));
    runDetached(markWhenDone(m_notifier->testAll(), &allDone), QStringLiteral("test all"));
    ASSERT_TRUE(targets.isHeld());
    EXPECT_FALSE(m_notifier->testProgress().isRunning);
    runDetached(markWhenDone(m_notifier->testNodes({2}), &oneDone), QStringLiteral("test one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return oneDone; }, kEventWaitMs));
    EXPECT_TRUE(totals.isEmpty());
    EXPECT_FALSE(allDone);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return allDone; }, kEventWaitMs));

  EXPECT_EQ(ping.calls().size(), 3) << ping.calls().join(QLatin1Char('|')).toStdString();
  ASSERT_FALSE(totals.isEmpty());
  for (const int total : std::as_const(totals)) {
    EXPECT_EQ(total, 3);
  }
  for (const Node &node : storedNodes()) {
    EXPECT_EQ(node.latencyMs, 40) << node.id;
  }
  EXPECT_EQ(m_notifier->testProgress(), (NodeTestProgress{3, 3, 3, false, NodeTestMode::both}));
}

// A run of thousands of nodes shows its progress together at most every
// 150 ms, and each phase's last report at once; a shorter run keeps every
// report that passes the rule (the run of 120 above).
TEST_F(NotifierTestsTest, ALongRunShowsItsProgressInSpacedSteps) {
  constexpr int kCount = NodesNotifier::kTimedTestProgressFrom + 100;
  PingStandin ping;
  QList<Node> nodes;
  QSet<QString> slowHosts;
  for (int i = 1; i <= kCount; ++i) {
    Node node = nodeOn(i, i);
    node.server = QStringLiteral("host-%1.test").arg(i);
    nodes.append(node);
    // A pause now and then, for the held report to come out on its own.
    if (i % 600 == 0) {
      ping.hang(node.server, 1);
      slowHosts.insert(node.server);
    }
  }
  storeNodes(nodes);
  // The others answer at once; without a core the run ends after the ping
  // phase with that failure.
  ScriptedProcessRunner runner([&slowHosts](const RecordedCall &call) -> std::optional<ProcessResult> {
    if (slowHosts.contains(call.arguments.last())) {
      return std::nullopt;
    }
    return exited(0, "64 bytes from host: icmp_seq=1 ttl=57 time=12.0 ms\n");
  });
  NodesService::Options withRunner = options(std::nullopt);
  withRunner.processRunner = &runner;
  // Thousands of answers at once: started together, or the run takes half a minute.
  withRunner.pingStartSpacing = std::chrono::milliseconds(0);
  makeService(withRunner);
  makeNotifier();

  QList<QPair<qint64, NodeTestProgress>> shown;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(m_notifier.get(), &NodesNotifier::testProgressChanged, m_notifier.get(),
                   [&] { shown.append({clock.elapsed(), m_notifier->testProgress()}); });
  EXPECT_THROW(waitForTask(m_notifier->testAll()), MihomoUnavailableException);

  ASSERT_GE(shown.size(), 3);
  EXPECT_EQ(shown.first().second, (NodeTestProgress{kCount, 0, 0, true, NodeTestMode::both}));
  EXPECT_EQ(shown.last().second, (NodeTestProgress{kCount, kCount, 0, false, NodeTestMode::both}));
  int between = 0;
  for (qsizetype i = 1; i < shown.size(); ++i) {
    const NodeTestProgress &progress = shown[i].second;
    if (progress.pingCompleted == kCount) {
      continue; // the phase's last report and the end come at once
    }
    ++between;
    EXPECT_EQ(progress.pingCompleted % 64, 0) << progress.pingCompleted;
    // (A timer may fire a little early.)
    EXPECT_GE(shown[i].first - shown[i - 1].first, NodesNotifier::kTestProgressEveryMs - 15)
        << "report " << i << " at " << progress.pingCompleted;
  }
  EXPECT_GE(between, 3) << "no held report came out on its own";
}

// A report held back in a long run comes out on its own timer, while the
// next report is still far off: the last node's ping hangs until the held
// report is shown (the test lets it go only then).
TEST_F(NotifierTestsTest, AHeldReportComesOutWhileAPingStillHangs) {
  constexpr int kCount = NodesNotifier::kTimedTestProgressFrom + 100;
  // Published at every 64th and the last: the last one before the hanging
  // node is this one.
  constexpr int kLastBeforeTheHang = (kCount - 1) / 64 * 64;
  QList<Node> nodes;
  for (int i = 1; i <= kCount; ++i) {
    Node node = nodeOn(i, i);
    node.server = QStringLiteral("host-%1.test").arg(i);
    nodes.append(node);
  }
  const QString hanging = nodes.last().server;
  storeNodes(nodes);
  HeldProcessRunner runner;
  runner.hold = [&hanging](const RecordedCall &call) { return call.arguments.last() == hanging; };
  runner.answer = [](const RecordedCall &) -> std::optional<ProcessResult> {
    return exited(0, "64 bytes from host: icmp_seq=1 ttl=57 time=12.0 ms\n");
  };
  NodesService::Options withRunner = options(std::nullopt);
  withRunner.processRunner = &runner;
  // Thousands of answers at once: started together, or the run takes half a minute.
  withRunner.pingStartSpacing = std::chrono::milliseconds(0);
  makeService(withRunner);
  makeNotifier();

  bool done = false;
  auto run = [](NodesNotifier *notifier, bool *finished) -> QCoro::Task<void> {
    try {
      co_await notifier->testAll();
    } catch (...) {
      // Without a core the run ends after the ping phase with that failure.
    }
    *finished = true;
  };
  runDetached(run(m_notifier.get(), &done), QStringLiteral("test all"));
  const bool shown = QTest::qWaitFor(
      [&] { return m_notifier->testProgress().pingCompleted >= kLastBeforeTheHang; }, kEventWaitMs);
  EXPECT_EQ(runner.held, 1) << "the last ping still hangs";
  EXPECT_TRUE(shown) << "shown: " << m_notifier->testProgress().pingCompleted;
  EXPECT_EQ(m_notifier->testProgress().pingCompleted, kLastBeforeTheHang);
  runner.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_EQ(m_notifier->testProgress().pingCompleted, kCount);
}

// Test all over reachable nodes that lack their IP data starts the cores of
// its batches and not one for an IP lookup, which could find nothing here.
TEST_F(NotifierTestsTest, TestAllStartsNoCoreForIPLookups) {
  PingStandin ping;
  PrivateCoreScope scope(OrderedJson{{"defaultDelay", 50}});
  QList<Node> nodes;
  for (int i = 1; i <= 60; ++i) {
    nodes.append(nodeOn(i, i)); // IP type unknown, no risk score
    ping.replyTime(nodes.last().server, QStringLiteral("3"));
  }
  storeNodes(nodes);
  makeService(options());
  makeNotifier();
  waitForTask(m_notifier->testAll());
  waitForTask(m_notifier->drainIPInfoLookups());
  EXPECT_EQ(storedById(60).latencyMs, 50);
  EXPECT_EQ(ipProbeStarts(scope), 0);
  EXPECT_EQ(scope.starts().size(), 2u); // the two batches' cores
  EXPECT_TRUE(scope.leftovers().isEmpty());
}

TEST_F(NotifierTestsTest, SingleKindRunsAndNoIPLookupWhereNoneCanFindAnything) {
  PingStandin ping;
  ping.replyTime(QStringLiteral("192.0.2.1"), QStringLiteral("9"));
  PrivateCoreScope scope({{"delays", {{"192.0.2.2", {{"status", 503}}}}}, {"defaultDelay", 70}});
  Node known = nodeOn(3, 3);
  known.ipType = NodeIpType::idc;
  known.riskScore = 5;
  storeNodes({nodeOn(1, 1), nodeOn(2, 2), known});
  makeService(options());
  makeNotifier();

  waitForTask(m_notifier->testPingNodes({1, 2}));
  EXPECT_EQ(storedById(1).pingLatencyMs, 9);
  EXPECT_EQ(storedById(1).latencyMs, -1);
  EXPECT_FALSE(storedById(1).connectionTestedAt.has_value());
  EXPECT_EQ(m_notifier->testProgress(), (NodeTestProgress{2, 2, 0, false, NodeTestMode::ping}));

  waitForTask(m_notifier->testConnectionNodes({1, 2, 3}));
  EXPECT_EQ(storedById(1).latencyMs, 70);
  EXPECT_EQ(storedById(1).pingLatencyMs, 9);
  EXPECT_EQ(storedById(2).status, NodeStatus::unreachable);
  EXPECT_EQ(m_notifier->testProgress(), (NodeTestProgress{3, 0, 3, false, NodeTestMode::connection}));

  // The reachable node without IP metadata would be looked up, but no
  // lookup on this platform can find anything: no private instance starts
  // for it, now or after later results.
  waitForTask(m_notifier->drainIPInfoLookups());
  EXPECT_EQ(ipProbeStarts(scope), 0);
  EXPECT_EQ(storedById(1).ipType, NodeIpType::unknown);

  waitForTask(m_notifier->testNode(1));
  waitForTask(m_notifier->recordConnectionTestResults({{1, 85}}));
  waitForTask(m_notifier->drainIPInfoLookups());
  EXPECT_EQ(ipProbeStarts(scope), 0);
  EXPECT_THROW(waitForTask(m_notifier->testNode(77)), FormatException);
  EXPECT_TRUE(scope.leftovers().isEmpty());
}
