#include "app/app_providers.h"
#include "app/app_lifecycle.h"
#include "app/free_onboarding_host.h"
#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/container/app_container.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "support/desktop_fakes.h"
#include "support/event_wait.h"
#include "support/held_box_lock.h"
#include "support/held_work.h"
#include "support/worker_pool_gate.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/deployment/services/deployment_service.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/node_groups/models/node_group.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/nodes_providers.h"
#include "features/policy/models/policy.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/nodes/services/nodes_service.h"
#include "base/storage/nodes_cache.h"
#include "support/node_cache_seed.h"
#include "support/fake_sharing_runtime.h"
#include "support/mihomo_standin_env.h"
#include "features/tray/services/tray_service.h"
#include "features/policy/models/rule.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "platform/linux/system_proxy.h"
#include "base/base_providers.h"
#include "features/connect/connect_providers.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/tray/tray_providers.h"
#include "mihomo/mihomo_providers.h"
#include "platform/platform_providers.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <atomic>

#include <signal.h>

using namespace zarv;
using namespace zarv::test;

namespace {

// Stands in for connection control: an overridden call writes its name and argument to the shared
// list, and the activate calls also keep the object they were given, so that a test can compare it
// whole. The record is made before a requested failure is thrown, so a failing call still shows in
// the list. The list is held by reference and must outlive the controller.
class RecordingController : public DesktopConnectionController {
public:
  explicit RecordingController(QStringList &events) : m_events(events) {}
  bool failConnect = false;
  bool failSelect = false; // a node or a group chosen fails
  std::optional<Policy> activated; // the last policy activated
  std::optional<Node> activatedNode;
  std::optional<NodeGroup> activatedGroup;

  // A QCoro task starts running when it is called, so the record is there before the caller awaits
  // anything. The exception is kept in the task and reaches whoever awaits it.
  QCoro::Task<void> connect() override {
    m_events << QStringLiteral("connect");
    if (failConnect) {
      throw StateError(QStringLiteral("no route"));
    }
    co_return;
  }
  QCoro::Task<void> disconnect() override {
    m_events << QStringLiteral("disconnect");
    co_return;
  }
  QCoro::Task<void> selectNode(OrderedJson node) override {
    m_events << QStringLiteral("selectNode %1").arg(node["id"].get<int>());
    co_return;
  }
  QCoro::Task<void> selectNodeGroup(OrderedJson group) override {
    m_events << QStringLiteral("selectNodeGroup %1").arg(group["id"].get<int>());
    co_return;
  }
  QCoro::Task<void> selectPolicy(OrderedJson policy) override {
    m_events << QStringLiteral("selectPolicy %1").arg(policy["id"].get<int>());
    co_return;
  }
  QCoro::Task<void> activatePolicy(Policy policy) override {
    // The id is read here, before the policy is moved away below. A policy without an id is
    // recorded as -1.
    m_events << QStringLiteral("activatePolicy %1").arg(policy.id.value_or(-1));
    activated = std::move(policy);
    co_return;
  }
  QCoro::Task<void> activateNode(Node node) override {
    m_events << QStringLiteral("activateNode %1").arg(node.id);
    activatedNode = std::move(node);
    if (failSelect) {
      throw StateError(QStringLiteral("no route"));
    }
    co_return;
  }
  QCoro::Task<void> activateNodeGroup(NodeGroup group) override {
    m_events << QStringLiteral("activateNodeGroup %1").arg(group.id.value_or(-1));
    activatedGroup = std::move(group);
    if (failSelect) {
      throw StateError(QStringLiteral("no route"));
    }
    co_return;
  }
  QCoro::Task<void> setSystemProxyEnabled(bool enabled) override {
    m_events << QStringLiteral("setSystemProxyEnabled %1").arg(enabled ? "true" : "false");
    co_return;
  }
  QCoro::Task<void> reconfigureIfConnected() override {
    m_events << QStringLiteral("reconfigureIfConnected");
    co_return;
  }

private:
  QStringList &m_events;
};

// The container owns this object, so its destructor marks the moment the providers go. That puts
// the disposal in the same list as the shutdown's steps, where its place among them can be
// checked.
class RecordingSystemProxy : public SystemProxy {
public:
  explicit RecordingSystemProxy(QStringList &events) : m_events(events) {}
  ~RecordingSystemProxy() override { m_events << QStringLiteral("providers disposed"); }
  bool failDisable = false;
  QCoro::Task<void> enable(QString, int) override { co_return; }
  QCoro::Task<void> disable() override {
    m_events << QStringLiteral("system proxy disabled");
    if (failDisable) {
      throw StateError(QStringLiteral("gsettings refused"));
    }
    co_return;
  }
  QCoro::Task<void> recoverStaleProxy() override { co_return; }

private:
  QStringList &m_events;
};

// The real service over a runtime without processes, recording its shutdown.
class RecordingSharing : public NetworkSharingService {
public:
  RecordingSharing(QStringList &events, DeploymentService &deployment)
      : NetworkSharingService(deployment, std::make_shared<test::FakeSharingRuntime>(), {}, QStringLiteral("host")),
        m_events(events) {}
  bool fail = false;
  // The record comes first, so a failing stop is still seen to have been tried. With fail set the
  // real service's shutdown is not reached.
  QCoro::Task<void> shutdown() override {
    m_events << QStringLiteral("sharing stopped");
    if (fail) {
      throw StateError(QStringLiteral("sharing stuck"));
    }
    co_await NetworkSharingService::shutdown();
  }

private:
  QStringList &m_events;
};

class LifecycleTest : public ::testing::Test {
protected:
  void SetUp() override {
    boxes = std::make_unique<BoxStore>(dir.path());
    for (const QLatin1String name :
         {box_names::settings, box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
      boxes->openBox(name);
    }
    container = createAppContainer(*boxes);
    auto ownedController = std::make_unique<RecordingController>(events);
    // Taken before ownership moves into the container, since the unique_ptr is empty afterwards.
    // The proxy, the sharing service and the tray backend are handled the same way.
    controller = ownedController.get();
    container->overrideProvider<DesktopConnectionControllerProviderKey>(std::move(ownedController));
    auto ownedProxy = std::make_unique<RecordingSystemProxy>(events);
    systemProxy = ownedProxy.get();
    container->overrideProvider<SystemProxyProviderKey>(std::move(ownedProxy));
    auto ownedSharing = std::make_unique<RecordingSharing>(events, sharingDeployment);
    sharing = ownedSharing.get();
    container->overrideProvider<NetworkSharingProviderKey>(std::move(ownedSharing));
    // A virtual call, made here and not in a constructor, so that a derived fixture's answer is
    // the one used.
    setTrayHost(hasTrayHost());

    hooks.stopProxyCore = [this]() -> QCoro::Task<void> {
      // Waits on a completion that nothing completes. The hang comes before the record, so a stop
      // that hangs leaves no "core stopped" in the list.
      if (coreStopHangs) {
        co_await Completion().wait(); // never finished
      }
      events << QStringLiteral("core stopped");
      if (failCoreStop) {
        throw StateError(QStringLiteral("core would not stop"));
      }
      co_return;
    };
    hooks.coreIsActive = [this] { return coreActive; };
    hooks.loadNode = [](qint64 id) -> QCoro::Task<std::optional<Node>> {
      std::optional<Node> node;
      // Nodes 5 and 7 exist here, and below group 3 and policy 9. For another id the optional
      // stays empty, as for an item deleted after the tray menu was built.
      if (id == 5 || id == 7) {
        node.emplace();
        node->id = id;
      }
      co_return node;
    };
    hooks.loadNodeGroup = [](qint64 id) -> QCoro::Task<std::optional<NodeGroup>> {
      std::optional<NodeGroup> group;
      if (id == 3) {
        group.emplace();
        group->id = 3;
      }
      co_return group;
    };
    hooks.loadPolicy = [](qint64 id) -> QCoro::Task<std::optional<Policy>> {
      std::optional<Policy> policy;
      if (id == 9) {
        policy.emplace();
        policy->id = 9;
      }
      co_return policy;
    };
    // Counted instead of carried out, so the test process goes on and a second quit would be
    // noticed.
    hooks.quitApplication = [this] { ++quits; };
    fake.windowManager.preventClose = true;
  }

  virtual bool hasTrayHost() const { return true; }

  // The backend gets the event list before it is handed over, and the pointer kept in tray lets a
  // test click menu keys. With available false the tray's initialisation fails, as on a desktop
  // without a tray.
  void setTrayHost(bool available) {
    auto backend = std::make_unique<FakeTrayBackend>(available);
    backend->events = &events;
    tray = backend.get();
    container->overrideProvider<TrayServiceProviderKey>(std::make_unique<TrayService>(std::move(backend)));
  }

  // Starts the shutdown; `done` is set when it has ended.
  void startShutdown(bool &done) {
    // The coroutine takes what it needs as parameters and captures nothing: the lambda is a
    // temporary that is gone after this statement, while parameters live in the coroutine's frame.
    // The flag is passed by reference, so the caller's variable must outlive the shutdown.
    runDetached(
        [](AppLifecycle &lifecycle, bool &done) -> QCoro::Task<void> {
          co_await lifecycle.shutdown();
          done = true;
        }(lifecycle(), done),
        QStringLiteral("shutdown"));
  }
  // Created on first use, so that a test can still change hooks and providers. It is also
  // registered as the window's listener only here, so a close simulated before the first call
  // would not reach it; the tests that close the window call initTray first.
  AppLifecycle &lifecycle() {
    if (!m_lifecycle) {
      m_lifecycle = std::make_unique<AppLifecycle>(
          *container, fake.platform, [this](const QString &location) { locations << location; }, hooks);
      fake.windowManager.addListener(m_lifecycle.get());
    }
    return *m_lifecycle;
  }

  void initTray() { waitForTask(lifecycle().init()); }
  // A few turns of the event loop, enough for results that are already queued. It does not wait
  // for work on another thread; where that matters the tests use qWaitFor or waitForTask.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
    }
  }
  bool shutDown() const { return fake.windowManager.destroyed; }

  // Declared first: the stand-ins in the container record into them until the end.
  QStringList events;
  QStringList locations;
  QTemporaryDir dir;
  // Its first callback has no stored value to give and its second drops what it gets. It is
  // declared before the container because the sharing service in there was built with a reference
  // to it.
  DeploymentService sharingDeployment{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                                      [](QString) -> QCoro::Task<void> { co_return; }};
  // Members are destroyed in reverse order: the lifecycle goes first, then the container it refers
  // to, then the stores the container was built on. Moving these declarations would let one of
  // them outlive what it uses.
  std::unique_ptr<BoxStore> boxes;
  std::unique_ptr<AppContainer> container;
  FakePlatform fake;
  RecordingController *controller = nullptr;
  RecordingSystemProxy *systemProxy = nullptr;
  RecordingSharing *sharing = nullptr;
  FakeTrayBackend *tray = nullptr;
  AppLifecycle::Hooks hooks;
  bool failCoreStop = false;
  bool coreStopHangs = false;
  bool coreActive = false;
  int quits = 0;
  LogCapture log;

private:
  std::unique_ptr<AppLifecycle> m_lifecycle;
};

} // namespace

// With close-to-tray off a user's close starts the shutdown. The expected lists fix the whole
// order: core, sharing, proxy and tray before the providers, and for the window, hiding it first
// and destroying it last.
TEST_F(LifecycleTest, ShutdownRunsItsStepsOnceInOrderAndEndsTheApplication) {
  initTray();
  appStorageProvider(*container).setCloseToTray(false);
  // Drops the calls made while starting, so that the exact comparison below sees just those of the
  // close.
  fake.windowManager.calls.clear();
  fake.windowManager.userCloses();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shutDown(); }, kEventWaitMs));

  EXPECT_EQ(events, (QStringList{"core stopped", "sharing stopped", "system proxy disabled", "tray removed",
                                 "providers disposed"}));
  EXPECT_TRUE(container->isDisposed());
  EXPECT_FALSE(boxes->isOpen(box_names::settings));
  EXPECT_EQ(fake.windowManager.calls,
            (QStringList{"userCloses", "hide", "setSkipTaskbar(true)", "setPreventClose(false)", "destroy"}));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(log.lines(QStringLiteral("shutdown")).isEmpty());

  // A second close, a tray quit and a direct call all share the one run.
  fake.windowManager.userCloses();
  // Goes to the lifecycle directly, because the tray backend was destroyed together with the
  // container.
  lifecycle().handleTrayClick(QStringLiteral("quit"));
  waitForTask(lifecycle().shutdown());
  settle();
  // Still the five records of the first run; a second run would have added its own.
  EXPECT_EQ(events.size(), 5);
  EXPECT_EQ(fake.windowManager.calls.count(QStringLiteral("destroy")), 1);
  EXPECT_EQ(quits, 1);
}

// A policy saved just before the quit is written on a worker, which has not
// started when the shutdown begins (the worker pool is held): the shutdown
// waits for the write before it closes the stores, since a worker's write
// after the close is refused, and the policy is stored.
TEST_F(LifecycleTest, APolicySavedJustBeforeTheQuitIsStoredBeforeTheStoresClose) {
  // Held in an optional so that reset() can open the pool at a chosen moment, after the shutdown
  // has been seen to wait.
  std::optional<WorkerPoolGate> workers;
  workers.emplace();
  Policy policy;
  policy.name = QStringLiteral("Saved at quit");
  policy.rules = {Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("corp.example"))};
  policyListProvider(*container).save(policy);
  bool done = false;
  startShutdown(done);
  // The proxy step is the last one recorded before the providers go. Waiting for it proves that
  // the shutdown has really come this far, so the store found open below is being kept open and is
  // not just early.
  ASSERT_TRUE(QTest::qWaitFor([this] { return events.contains(QStringLiteral("system proxy disabled")); },
                              kEventWaitMs));
  settle();
  EXPECT_TRUE(boxes->isOpen(box_names::settings));

  workers.reset();
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, kEventWaitMs));
  EXPECT_FALSE(boxes->isOpen(box_names::settings));
  EXPECT_TRUE(log.lines(QStringLiteral("shutdown")).isEmpty()) << log.lines(QStringLiteral("shutdown")).join('\n').toStdString();
  // A new store on the same directory reads what reached the disk, not what the first store had in
  // memory.
  BoxStore reading(dir.path());
  const std::optional<OrderedJson> stored =
      reading.openBox(box_names::settings)->get(QStringLiteral("desktop_custom_policies_v1"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(json::dumpCompact(*stored).find("Saved at quit"), std::string::npos) << json::dumpCompact(*stored);
}

// A setting changed while another program holds the settings store is held
// back when the user quits. The quit waits for it to land before the stores
// close, off the window's thread (whose timer goes on firing meanwhile), and
// once the other program lets go the setting is stored and the quit ends.
TEST_F(LifecycleTest, ASettingHeldBackByAnotherProgramsLockIsStoredByTheQuitOnceItGoes) {
  test::HeldBoxLock lock(boxes->box(box_names::settings)->path());
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();
  appStorageProvider(*container).setAutoConnectOnStart(true);
  ASSERT_TRUE(boxes->box(box_names::settings)->writesHeldBack());
  bool done = false;
  startShutdown(done);
  // The providers are already gone while the setting still waits: landing it needs the store but
  // no provider. Edits of the node list differ, and the shutdown waits for those before it
  // disposes the container.
  ASSERT_TRUE(QTest::qWaitFor([this] { return events.contains(QStringLiteral("providers disposed")); }, kEventWaitMs));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1);
  // The timer fires on this thread, so three ticks show that its event loop keeps turning during
  // the wait. A shutdown that blocked here for the lock would stop them.
  ASSERT_TRUE(QTest::qWaitFor([&ticks] { return ticks >= 3; }, kEventWaitMs));
  EXPECT_FALSE(done);
  EXPECT_TRUE(boxes->isOpen(box_names::settings));

  ASSERT_TRUE(lock.release());
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, kEventWaitMs));
  EXPECT_FALSE(boxes->isOpen(box_names::settings));
  BoxStore reading(dir.path());
  EXPECT_EQ(reading.openBox(box_names::settings)->get(QStringLiteral("auto_connect_on_start")), OrderedJson(true));
}

// The first-use offer's host lives in the window, which the shutdown takes
// down only after the providers have gone. Its offer is still pending and
// the window is hidden, so the offer is looked at again and again; those
// looks, and a change of the application's state, after the providers have
// gone find nothing pending and reach none of them (a look through the
// settings' provider read a freed object).
TEST_F(LifecycleTest, TheFirstUseOffersHostReachesNoProviderOnceTheShutdownDisposedThem) {
  appStorageProvider(*container).box()->put(QLatin1String(kFreeOnboardingKey), OrderedJson("pending"));
  QWidget window;
  // The host is given the window, a local of this test, so it is still there after the shutdown
  // has disposed the container.
  new FreeOnboardingHost(*container, new QLabel(QStringLiteral("content")), &window);
  settle();

  waitForTask(lifecycle().shutdown());
  ASSERT_TRUE(container->isDisposed());
  // Emitted by hand, since the test has no desktop to change the state. The half second that
  // follows gives the host's repeated looks time to come round, and the second signal has it react
  // once more.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  QTest::qWait(500);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();

  BoxStore reading(dir.path());
  EXPECT_EQ(reading.openBox(box_names::settings)->get(QLatin1String(kFreeOnboardingKey)), OrderedJson("pending"));
}

// Three steps are made to fail in one run. Each failure becomes a warning naming its step, and the
// steps after it still run, down to destroying the window and quitting.
TEST_F(LifecycleTest, EachFailingShutdownStepIsLoggedAndTheNextOneRuns) {
  failCoreStop = true;
  sharing->fail = true;
  // The fake window refuses a call by the text it records for it, argument included, so a
  // setPreventClose(true) would not be refused by this entry.
  fake.windowManager.failing.insert(QStringLiteral("setPreventClose(false)"));
  waitForTask(lifecycle().shutdown());

  EXPECT_EQ(log.lines(QStringLiteral("shutdown")),
            (QStringList{"[WARNING] [shutdown] proxy core failed: Bad state: core would not stop",
                         "[WARNING] [shutdown] network sharing failed: Bad state: sharing stuck",
                         "[WARNING] [shutdown] destroy window failed: Bad state: setPreventClose(false) refused"}));
  // There is no "tray removed" here because this test never initialised the tray.
  EXPECT_EQ(events, (QStringList{"core stopped", "sharing stopped", "system proxy disabled", "providers disposed"}));
  EXPECT_TRUE(fake.windowManager.destroyed); // destroyed although the first call failed
  EXPECT_EQ(quits, 1);
}

TEST_F(LifecycleTest, AProxyCoreStopThatNeverEndsIsGivenUpAfterItsLimitAndTheShutdownGoesOn) {
  coreStopHangs = true;
  bool done = false;
  // A named local, so its captures stay alive while the coroutine is suspended. Written as a
  // temporary at the call below, the captures would be gone at the first suspension.
  auto quitting = [&]() -> QCoro::Task<void> {
    co_await lifecycle().shutdown();
    done = true;
  };
  runDetached(quitting(), QStringLiteral("shutdown"));
  settle();
  EXPECT_FALSE(done);
  EXPECT_TRUE(events.isEmpty()); // the steps after it wait

  // The limit runs on the fake clock, so moving that clock forward passes it without a real wait.
  fake.clock.advance(AppLifecycle::kProxyCoreStopLimit);
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, kEventWaitMs));
  const QStringList lines = log.lines(QStringLiteral("shutdown"));
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[WARNING] [shutdown] proxy core failed: TimeoutException")))
      << lines.first().toStdString();
  // "core stopped" is missing because the hook hangs before it records; the other steps follow in
  // their usual order.
  EXPECT_EQ(events, (QStringList{"sharing stopped", "system proxy disabled", "providers disposed"}));
  EXPECT_TRUE(fake.windowManager.destroyed);
  EXPECT_EQ(quits, 1);
}

// Tests one node and sets the flag however the test ends. Being stopped may show as an exception,
// which does not matter here, so it is swallowed. The tester and the flag are references and must
// outlive the task; the node is a copy in the coroutine's own frame.
static QCoro::Task<void> testUntilStopped(NodeConnectivityTester &tester, Node node, bool &ended) {
  try {
    const QList<Node> nodes{node};
    co_await tester.test(nodes);
  } catch (...) {
  }
  ended = true;
}

TEST_F(LifecycleTest, ShutdownEndsTheCoreOfANodeTestInProgress) {
  // A private core that comes up and never answers its delay test, as during
  // "Test all" when the user closes the window.
  const QString record = dir.filePath(QStringLiteral("starts.jsonl"));
  // The environment belongs to the whole process, so the old value is kept to be put back at the
  // end for the tests that follow.
  const QByteArray oldScenario = qgetenv(kStandinScenarioVariable);
  qputenv(kStandinScenarioVariable,
          QFile::encodeName(writeStandinScenario(
              dir.filePath(QStringLiteral("scenario.json")),
              OrderedJson{{"delays", {{"192.0.2.1", {{"hang", true}}}}}, {"recordFile", record.toStdString()}})));
  NodeConnectivityTester::Settings settings;
  settings.executablePath = mihomoStandinPath();
  settings.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
  // A whole minute, so that the probe's own timeout does not end the test and the core before the
  // shutdown does.
  settings.probeTimeout = std::chrono::milliseconds(60000);
  settings.workRoot = dir.filePath(QStringLiteral("probes"));
  NodeConnectivityTester tester(settings);
  Node node;
  node.id = 1;
  node.name = QStringLiteral("N1");
  node.link = QStringLiteral("trojan://pw@192.0.2.1:443#N1");
  node.server = QStringLiteral("192.0.2.1");
  node.port = 443;
  bool testEnded = false;
  runDetached(testUntilStopped(tester, node, testEnded), QStringLiteral("node test"));
  auto corePid = [&record]() -> std::optional<qint64> {
    QFile file(record);
    const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readLine() : QByteArray();
    // A line without its line feed may still be in the middle of being written, and parsing it
    // would throw. A file that does not exist yet gives an empty line and ends here too, so the
    // caller just asks again.
    if (!line.endsWith('\n')) {
      return std::nullopt;
    }
    return json::parse(line.toStdString())["pid"].get<qint64>();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return corePid().has_value(); }, kEventWaitMs)) << "the core never started";
  const pid_t core = static_cast<pid_t>(*corePid());

  // The tester is a local and no provider of the container, so disposing the providers could not
  // stop its core; the shutdown has to do that itself.
  waitForTask(lifecycle().shutdown());
  // Signal 0 sends nothing and just asks whether the process exists. A process that has ended but
  // was not waited for still counts as existing, so an error here means it was reaped as well.
  const bool gone = ::kill(core, 0) != 0; // reaped by the stop
  // A core that survived is killed, so that a failing test leaves no process running behind it.
  if (!gone) {
    ::kill(core, SIGKILL);
  }
  EXPECT_TRUE(gone) << "the node test's core outlived the shutdown";
  EXPECT_TRUE(QTest::qWaitFor([&] { return testEnded; }, kEventWaitMs));
  qputenv(kStandinScenarioVariable, oldScenario);
}

// One combination of the setting and the desktop, with the outcome expected of a close: hidden to
// the tray, or otherwise a full shutdown.
struct CloseCase {
  const char *name;
  bool closeToTray;
  bool trayHost;
  bool hidesToTray;
};

// Answers from the case at hand, which SetUp asks for when it builds the tray backend.
class CloseToTrayTest : public LifecycleTest, public ::testing::WithParamInterface<CloseCase> {
protected:
  bool hasTrayHost() const override { return GetParam().trayHost; }
};

// Hiding needs a tray to come back from, so with the setting on but no tray host a close must shut
// the application down and not leave it running out of reach.
TEST_P(CloseToTrayTest, CloseHidesToTrayOnlyWithTheSettingOnAndTheTrayMenuReady) {
  const CloseCase &c = GetParam();
  SCOPED_TRACE(c.name);
  appStorageProvider(*container).setCloseToTray(c.closeToTray);
  initTray();
  EXPECT_EQ(tray->shown, c.trayHost);
  // Without a host the initialisation fails, but this ends as a warning in the log and the start
  // goes on.
  if (!c.trayHost) {
    EXPECT_TRUE(log.lines(QStringLiteral("startup"))
                    .contains("[WARNING] [startup] Tray initialization failed: Bad state: No system tray is "
                              "available on this desktop"));
  }
  fake.windowManager.userCloses();
  // The shutdown waits for the node list's first read, which the tray's
  // menu started, to come back from its worker.
  EXPECT_TRUE(QTest::qWaitFor([this, &c] { return shutDown() == !c.hidesToTray; }, kEventWaitMs));
  // When the window is to hide, the wait above is satisfied at once. These further turns give a
  // shutdown started by mistake time to show before the state is checked.
  settle();
  EXPECT_EQ(shutDown(), !c.hidesToTray);
  EXPECT_EQ(lifecycle().isShuttingDown(), !c.hidesToTray);
  if (c.hidesToTray) {
    EXPECT_FALSE(fake.windowManager.visible);
    EXPECT_TRUE(fake.windowManager.skipTaskbar);
    EXPECT_FALSE(container->isDisposed());
    EXPECT_EQ(quits, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseToTrayTest,
                         ::testing::Values(CloseCase{"setting on, tray installed", true, true, true},
                                           CloseCase{"setting on, no tray host", true, false, false},
                                           CloseCase{"setting off, tray installed", false, true, false}));

// Runs one click per table row against both lists. A row with two empty lists means that the key
// must do nothing that can be seen, as for an item that no longer exists.
TEST_F(LifecycleTest, TrayKeysReachTheConnectionControllerAndTheRouter) {
  struct Case {
    const char *key;
    QStringList events;
    QStringList locations;
  };
  // The open keys just navigate, while connect and disconnect act and also go to the home page.
  // The ids that are found, 7, 3 and 9, are ones the fixture's hooks know.
  const std::vector<Case> cases = {
      {"select_node:7", {"activateNode 7"}, {}},
      {"select_node:8", {}, {}},   // deleted meanwhile
      {"select_node:abc", {}, {}}, // not a node key, and nothing else matches
      {"select_node_group:3", {"activateNodeGroup 3"}, {}},
      {"select_node_group:4", {}, {}}, // deleted meanwhile
      {"select_policy:9", {"activatePolicy 9"}, {}},
      {"select_policy:8", {}, {}}, // deleted meanwhile
      {"subscription_nodes:4", {}, {}},
      {"open_nodes", {}, {"/nodes"}},
      {"open_policy", {}, {"/policy"}},
      {"open_process_rules", {}, {"/process-rules"}},
      {"connect", {"connect"}, {"/home"}},
      {"disconnect", {"disconnect"}, {"/home"}},
      {"system_proxy", {"setSystemProxyEnabled false"}, {}},
  };
  initTray();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    events.clear();
    locations.clear();
    tray->click(QString::fromLatin1(c.key));
    settle();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(locations, c.locations);
  }
  EXPECT_FALSE(lifecycle().isShuttingDown());
}

// The policies as stored, one named with megabytes: the tray's choice reaches
// connection control as that policy, whole, and no other.
TEST_F(LifecycleTest, ATrayPolicyChoiceActivatesThatStoredPolicyWithAHugeNameStored) {
  // Four million ASCII letters, so about 4 MB once stored as UTF-8.
  const QString hugeName(4 * 1000 * 1000, QLatin1Char('P'));
  // Builds a policy in the form the settings store holds, with one domain rule and a closing match
  // rule. The two rules are what the size check after each click counts.
  const auto stored = [](qint64 id, const QString &name) {
    OrderedJson rules = OrderedJson::array();
    rules.push_back({{"id", "r0"}, {"rule_type", "domain"}, {"match_value", "a.example"}, {"action", "direct"},
                     {"sort_order", 0}});
    rules.push_back({{"id", "last"}, {"rule_type", "match"}, {"action", "proxy"}, {"sort_order", 1}});
    return OrderedJson{{"id", id}, {"name", name.toStdString()}, {"emoji", "✨"}, {"is_builtin", false},
                       {"rules", rules}};
  };
  OrderedJson policies = OrderedJson::array();
  policies.push_back(stored(1001, hugeName));
  policies.push_back(stored(1002, QStringLiteral("Short")));
  boxes->box(box_names::settings)->put(QStringLiteral("desktop_custom_policies_v1"), policies);
  // Replaces the fixture's loader, which knows just policy 9, with the one that reads the stored
  // policies. It has to happen before initTray, which creates the lifecycle with these hooks.
  hooks.loadPolicy = AppLifecycle::defaultHooks(*container).loadPolicy;
  initTray();

  struct Case {
    qint64 id;
    QString name;
  };
  // The short policy is chosen both before and after the huge one, so a result left over from an
  // earlier click would show as the wrong name.
  for (const Case &c : {Case{1002, QStringLiteral("Short")}, Case{1001, hugeName}, Case{1002, QStringLiteral("Short")}}) {
    SCOPED_TRACE(c.id);
    events.clear();
    // Cleared so that the wait below ends with this click's policy and not with the previous one.
    controller->activated.reset();
    tray->click(QStringLiteral("select_policy:%1").arg(c.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->activated.has_value(); }, kEventWaitMs));
    EXPECT_EQ(events, QStringList{QStringLiteral("activatePolicy %1").arg(c.id)});
    EXPECT_EQ(controller->activated->name, c.name);
    ASSERT_EQ(controller->activated->rules.size(), 2);
    EXPECT_EQ(controller->activated->rules.first().matchValue, QStringLiteral("a.example"));
  }
  // A policy deleted since the menu was built is not chosen.
  events.clear();
  tray->click(QStringLiteral("select_policy:1003"));
  settle();
  EXPECT_TRUE(events.isEmpty());
}

// The nodes and groups as loaded, one group with thousands of members: the
// tray's choice reaches connection control as that node or group, whole, and
// no other; one deleted since the menu was built is not chosen.
TEST_F(LifecycleTest, ATrayNodeOrGroupChoiceSelectsThatLoadedNodeOrGroup) {
  // Enough nodes that one group can hold thousands of members, which the choice has to carry over
  // without losing one.
  constexpr int kNodes = 3000;
  std::vector<OrderedJson> nodes;
  for (int n = 1; n <= kNodes; ++n) {
    Node node;
    node.id = n;
    node.name = QStringLiteral("N%1").arg(n);
    // Keeps the last part of the address between 1 and 250: node 249 gets 250 and node 250 starts
    // again at 1. Servers therefore repeat, and nodes are told apart by id and name.
    node.server = QStringLiteral("192.0.2.%1").arg(n % 250 + 1);
    node.port = 443;
    node.link = QStringLiteral("trojan://pw@%1:443#N%2").arg(node.server).arg(n);
    nodes.push_back(node.toJson());
  }
  test::seedNodeList(nodesCacheProvider(*container), nodes);
  waitForTask(nodesProvider(*container).refresh());
  OrderedJson members = OrderedJson::array();
  for (int n = kNodes; n >= 1; --n) {
    members.push_back(n);
  }
  OrderedJson groups = OrderedJson::array();
  groups.push_back({{"id", 3}, {"name", "Work"}, {"strategy", "fallback"}, {"node_ids", {2, 1}}});
  groups.push_back({{"id", 4}, {"name", "Everything"}, {"strategy", "loadBalance"}, {"node_ids", members}});
  appStorageProvider(*container).write(SettingKey<OrderedJson>{"desktop_node_groups_v1"}, groups);
  // The groups were written straight to the settings, past the notifier, so it has to build again,
  // and the loading must have ended before a click can find them.
  nodeGroupsProvider(*container).build();
  waitForTask(nodeGroupsProvider(*container).loaded());
  ASSERT_EQ(nodeGroupsProvider(*container).groups().size(), 2);
  // Just the two loading hooks are taken from the defaults. Stopping the core and quitting stay
  // the fixture's own, so nothing real is stopped.
  const AppLifecycle::Hooks defaults = AppLifecycle::defaultHooks(*container);
  hooks.loadNode = defaults.loadNode;
  hooks.loadNodeGroup = defaults.loadNodeGroup;
  initTray();

  struct Case {
    QString key;
    QString event; // empty: nothing is chosen
  };
  const std::vector<Case> cases = {
      {QStringLiteral("select_node:2"), QStringLiteral("activateNode 2")},
      {QStringLiteral("select_node:%1").arg(kNodes), QStringLiteral("activateNode %1").arg(kNodes)},
      {QStringLiteral("select_node_group:4"), QStringLiteral("activateNodeGroup 4")},
      {QStringLiteral("select_node_group:3"), QStringLiteral("activateNodeGroup 3")},
      {QStringLiteral("select_node:%1").arg(kNodes + 1), {}}, // deleted meanwhile
      {QStringLiteral("select_node_group:5"), {}},            // deleted meanwhile
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    events.clear();
    controller->activatedNode.reset();
    controller->activatedGroup.reset();
    tray->click(c.key);
    // For a deleted item there is no event to wait for, so the loop is turned a fixed number of
    // times and the list must still be empty.
    if (c.event.isEmpty()) {
      settle();
      EXPECT_TRUE(events.isEmpty());
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(events, QStringList{c.event});
    // Takes the part after the colon: "select_node:2" gives 2.
    const qint64 id = c.key.section(QLatin1Char(':'), 1).toLongLong();
    if (c.key.startsWith(QLatin1String("select_node_group:"))) {
      ASSERT_TRUE(controller->activatedGroup.has_value());
      // Compares the whole group with the one the provider holds, so a copy that had lost members
      // or other fields would fail.
      EXPECT_EQ(*controller->activatedGroup, *nodeGroupsProvider(*container).group(id));
    } else {
      ASSERT_TRUE(controller->activatedNode.has_value());
      EXPECT_EQ(*controller->activatedNode, *nodesProvider(*container).view()->find(id));
    }
  }
  // Makes sure that the comparison above was made with a full group: two lists cut short in the
  // same way would have been equal too.
  EXPECT_EQ(nodeGroupsProvider(*container).group(4)->nodeIds.size(), kNodes);
}

TEST_F(LifecycleTest, WindowKeysShowTheHiddenWindowBeforeActing) {
  initTray();
  for (const char *key : {"show_window", "open_nodes", "connect"}) {
    SCOPED_TRACE(key);
    // Hidden and minimised again for each key, because the key before it has brought the window
    // back.
    fake.windowManager.visible = false;
    fake.windowManager.minimized = true;
    tray->click(QString::fromLatin1(key));
    settle();
    EXPECT_TRUE(fake.windowManager.visible);
    EXPECT_FALSE(fake.windowManager.minimized);
    EXPECT_FALSE(fake.windowManager.skipTaskbar);
  }
}

TEST_F(LifecycleTest, AFailingTrayActionBringsTheWindowForwardOnTheHomePage) {
  initTray();
  controller->failConnect = true;
  fake.windowManager.visible = false;
  tray->click(QStringLiteral("connect"));
  settle();
  EXPECT_EQ(events, QStringList{"connect"});
  EXPECT_TRUE(fake.windowManager.visible);
  // The first visit to the home page belongs to the connect key itself, the second to the handling
  // of its failure.
  EXPECT_EQ(locations, (QStringList{"/home", "/home"}));
  EXPECT_TRUE(log.lines(QStringLiteral("connection")).isEmpty());
}

TEST_F(LifecycleTest, AFailingTrayNodeOrGroupChoiceBringsTheWindowForwardOnTheHomePage) {
  initTray();
  controller->failSelect = true;
  for (const char *key : {"select_node:7", "select_node_group:3"}) {
    SCOPED_TRACE(key);
    events.clear();
    locations.clear();
    fake.windowManager.visible = false;
    tray->click(QString::fromLatin1(key));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !locations.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(events.size(), 1);
    EXPECT_TRUE(fake.windowManager.visible);
    // One visit and not two as for connect: choosing a node or a group opens no page of its own,
    // so this one comes from the failure.
    EXPECT_EQ(locations, QStringList{"/home"});
  }
}

TEST_F(LifecycleTest, QuitClickedTwiceShutsDownOnceAndLaterClicksAreIgnored) {
  initTray();
  tray->click(QStringLiteral("quit"));
  // The event loop has not been turned between the clicks, so this one arrives before the test has
  // seen the window destroyed. It must not start a second run.
  tray->click(QStringLiteral("quit"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shutDown(); }, kEventWaitMs));
  settle();
  EXPECT_EQ(events.count(QStringLiteral("core stopped")), 1);
  EXPECT_EQ(quits, 1);

  // Shutdown has begun: showing the window does nothing.
  fake.windowManager.calls.clear();
  waitForTask(fake.visibility.show());
  lifecycle().handleTrayClick(QStringLiteral("open_nodes"));
  settle();
  EXPECT_TRUE(fake.windowManager.calls.isEmpty());
  EXPECT_TRUE(locations.isEmpty());
}

TEST_F(LifecycleTest, TheUpdateShutdownRecordsTheConnectionIntentFirst) {
  // Records the intent it is asked to keep and then fails, which shows both that it is asked
  // before the shutdown's steps and that its failure does not prevent them.
  class FailingResumeStore : public ConnectionResumeStore {
  public:
    explicit FailingResumeStore(QStringList &events) : m_events(events) {}
    QCoro::Task<void> preserveForInstallerShutdown(bool connected) override {
      m_events << QStringLiteral("preserve %1").arg(connected ? "connected" : "disconnected");
      throw StateError(QStringLiteral("disk full"));
      // Never reached, but it makes the function a coroutine. Without it the exception would leave
      // the call itself instead of travelling in the returned task.
      co_return;
    }

  private:
    QStringList &m_events;
  };
  container->overrideProvider<ConnectionResumeStoreProviderKey>(std::make_unique<FailingResumeStore>(events));
  // Read by the coreIsActive hook, which is why the record below says "connected".
  coreActive = true;
  // The failure of the preservation reaches the caller, after the shutdown.
  EXPECT_THROW(waitForTask(lifecycle().shutdownForUpdate()), StateError);
  EXPECT_EQ(events.first(), "preserve connected");
  EXPECT_TRUE(events.contains("core stopped"));
  EXPECT_TRUE(shutDown());
  // Once shutting down, it joins the finished run.
  waitForTask(lifecycle().shutdownForUpdate());
  // The second call records no intent again and reports no failure again; it just ends.
  EXPECT_EQ(events.count(QStringLiteral("preserve connected")), 1);
}

namespace {

// Records, when shutdown drains the connection-state queue (the last step
// before the providers are disposed), which providers exist.
class SnapshotResumeStore : public ConnectionResumeStore {
public:
  SnapshotResumeStore(AppContainer &container, std::vector<std::string> &seen) : m_container(container), m_seen(seen) {}
  QCoro::Task<void> writeQueue() override {
    // Copied at this moment because the check comes after the shutdown, when the container has
    // been disposed.
    m_seen = m_container.createdProviders();
    co_return;
  }

private:
  AppContainer &m_container;
  std::vector<std::string> &m_seen;
};

struct CoreShutdownCase {
  const char *name;
  bool coreStarted; // whether the run read the core bridge before shutting down
  bool forUpdate;
};

class CoreShutdownTest : public LifecycleTest, public ::testing::WithParamInterface<CoreShutdownCase> {};

} // namespace

// Reading a provider creates it, so a shutdown that asked for the core merely to stop it would
// first bring one into being. The list of created providers, taken just before disposal, would
// give that away.
TEST_P(CoreShutdownTest, ShutdownStopsTheCoreOnlyIfThisRunCreatedIt) {
  const CoreShutdownCase &c = GetParam();
  SCOPED_TRACE(c.name);
  std::vector<std::string> created;
  container->overrideProvider<ConnectionResumeStoreProviderKey>(std::make_unique<SnapshotResumeStore>(*container, created));
  // Here the real hooks are under test, so the fixture's are dropped altogether. Quitting alone is
  // replaced again, to be counted.
  hooks = AppLifecycle::defaultHooks(*container);
  hooks.quitApplication = [this] { ++quits; };
  if (c.coreStarted) {
    // The read is done for its effect: it creates the bridge, as a run that used the core would
    // have.
    mihomoBridgeProvider(*container);
  }
  if (c.forUpdate) {
    waitForTask(lifecycle().shutdownForUpdate());
  } else {
    waitForTask(lifecycle().shutdown());
  }

  ASSERT_TRUE(shutDown());
  EXPECT_TRUE(log.lines(QStringLiteral("shutdown")).isEmpty());
  const auto exists = [&created](const char *name) {
    return std::find(created.begin(), created.end(), name) != created.end();
  };
  // The API and the secret belong to the bridge's own needs, so the three are expected to exist
  // together or not at all.
  for (const char *name : {"mihomoBridgeProvider", "mihomoControllerApiProvider", "mihomoControllerSecretProvider"}) {
    EXPECT_EQ(exists(name), c.coreStarted) << name;
  }
  // A bridge that exists is stopped, and its stop turns the desktop proxy off
  // before the system-proxy step does it again.
  const QStringList withoutCore{"sharing stopped", "system proxy disabled", "providers disposed"};
  const QStringList withCore{"system proxy disabled", "sharing stopped", "system proxy disabled", "providers disposed"};
  EXPECT_EQ(events, c.coreStarted ? withCore : withoutCore);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreShutdownTest,
                         ::testing::Values(CoreShutdownCase{"no core, shutdown", false, false},
                                           CoreShutdownCase{"no core, update shutdown", false, true},
                                           CoreShutdownCase{"core read, shutdown", true, false},
                                           CoreShutdownCase{"core read, update shutdown", true, true}));

namespace {

QString nodeLink(int n) { return QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(n); }

// An edit of the node list made through the program's notifiers, and how
// the store shows it once made.
struct NodeEditCase {
  const char *name;
  std::function<QCoro::Task<void>(AppContainer &)> edit;
  std::function<bool(const QList<Node> &nodes, const std::vector<OrderedJson> &subscriptions)> stored;
  // The edit's work on a worker after its write, outside the store's own
  // steps, which a test can hold there (none for an edit of a short list).
  const char *workAfterWrite = nullptr;
};

// Lets googletest print the case by its name in failure messages; a struct holding std::function
// members would otherwise be shown as raw bytes.
void PrintTo(const NodeEditCase &c, std::ostream *os) { *os << c.name; }

bool hasLink(const QList<Node> &nodes, const QString &link) {
  return std::any_of(nodes.begin(), nodes.end(), [&link](const Node &node) { return node.link == link; });
}

// The real container with its node store, nodes 1..3 and a subscription
// 10 that brought node 3; the store's writes can be held on their worker.
class NodeEditShutdownTest : public LifecycleTest, public ::testing::WithParamInterface<NodeEditCase> {
protected:
  // Adds a node service whose writes can be stopped, then fills the store. The holding flag is
  // still false at this point, so nothing here is held up.
  void SetUp() override {
    LifecycleTest::SetUp();
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.beforeWrite = [this] {
      // Runs on the worker that writes, hence the atomics. The exchange lets exactly one write
      // take the flag and wait on the semaphore; writes queued behind it find the flag false and
      // pass, so a single release() frees them all.
      if (holding.exchange(false)) {
        ++held;
        release.acquire();
      }
    };
    container->overrideProvider<NodesServiceProviderKey>(
        std::make_unique<NodesService>(nodesCacheProvider(*container), nullptr, options));
    std::vector<OrderedJson> nodes;
    for (int n = 1; n <= 3; ++n) {
      Node node;
      node.id = n;
      node.name = QStringLiteral("N%1").arg(n);
      node.server = QStringLiteral("192.0.2.%1").arg(n);
      node.port = 443;
      node.link = nodeLink(n);
      nodes.push_back(node.toJson());
    }
    // Node 3 is tied to subscription 10, so deleting that subscription must take the node along,
    // while nodes 1 and 2 belong to none.
    test::seedNodeCache(nodesCacheProvider(*container), nodes,
                        {{{"id", 10}, {"name", "S"}, {"url", "http://127.0.0.1:9/s"}, {"node_ids", {3}}}});
    waitForTask(nodesProvider(*container).refresh());
    subscriptionsProvider(*container).reload();
  }
  void TearDown() override {
    // No worker is left waiting, whatever the test did.
    release.release(16);
    // The workers use the semaphore and the atomics of this fixture, which are destroyed before
    // the members of its base. They must have finished while those still exist; the turns after it
    // handle what they posted back.
    QThreadPool::globalInstance()->waitForDone();
    settle();
  }

  // Starts the edit and returns once its write waits on its worker.
  void startHeldEdit() {
    // Set before the edit starts, since its write could otherwise pass the hook before the flag is
    // up.
    holding = true;
    runDetached(
        [](QCoro::Task<void> task, QStringList &events, QString &failure) -> QCoro::Task<void> {
          // The edit's failure is kept as text, which stays empty when it succeeds, so its end is
          // recorded either way and the test can tell the two apart.
          failure = co_await failureOf(std::move(task));
          events << QStringLiteral("edit ended");
        }(GetParam().edit(*container), events, editFailure),
        QStringLiteral("node edit"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return held.load() == 1; }, kEventWaitMs));
  }
  // The store as the box's file holds it, after the shutdown closed it.
  void expectStored() {
    BoxStore reading(dir.path());
    NodesCache cache(reading.openBox(box_names::nodesCache));
    QList<Node> nodes;
    for (const OrderedJson &map : cache.readNodes()) {
      nodes.append(Node::fromJson(map));
    }
    EXPECT_TRUE(GetParam().stored(nodes, cache.readSubscriptions()));
  }

  std::atomic<bool> holding{false};
  std::atomic<int> held{0};
  QSemaphore release;
  QString editFailure;
};

} // namespace

// Quit while an edit's write runs: the shutdown waits for it, and for what
// the edit does with the list after it, before the providers go; the edit
// reports to the notifiers that asked for it, and its change is stored.
TEST_P(NodeEditShutdownTest, AnEditWhoseWriteRunsAtQuitEndsBeforeTheProvidersGo) {
  startHeldEdit();
  // What the edit does on a worker after its write, held there: the edit
  // has written but not ended.
  std::optional<test::HeldWork> afterWrite;
  if (GetParam().workAfterWrite != nullptr) {
    // Set up while the write is still held, so that the named work cannot run before there is
    // something to stop it.
    afterWrite.emplace(QString::fromLatin1(GetParam().workAfterWrite));
  }
  bool done = false;
  startShutdown(done);
  ASSERT_TRUE(QTest::qWaitFor([this] { return events.contains(QStringLiteral("system proxy disabled")); },
                              kEventWaitMs));
  // Real time has to pass here: a shutdown that did not wait for the edit would have ended within
  // it.
  QTest::qWait(100);
  EXPECT_FALSE(done);
  EXPECT_FALSE(container->isDisposed());

  release.release();
  if (afterWrite) {
    ASSERT_TRUE(afterWrite->isHeld());
    QTest::qWait(100);
    EXPECT_FALSE(done);
    EXPECT_FALSE(container->isDisposed());
    EXPECT_FALSE(events.contains(QStringLiteral("edit ended")));
    afterWrite->release();
  }
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, kEventWaitMs));
  // "edit ended" stands before "providers disposed" because the edit reports back to notifiers
  // that are providers themselves.
  EXPECT_EQ(events, (QStringList{"core stopped", "sharing stopped", "system proxy disabled", "edit ended",
                                 "providers disposed"}));
  EXPECT_EQ(editFailure.toStdString(), "");
  EXPECT_TRUE(log.lines(QStringLiteral("shutdown")).isEmpty());
  EXPECT_EQ(quits, 1);
  expectStored();
}

// Two more edits queued behind a write that takes long: the shutdown has
// no limit for them, however long they take, and all three are stored
// before the providers go.
TEST_P(NodeEditShutdownTest, EditsQueuedBehindALongWriteAtQuitAreAllStored) {
  startHeldEdit();
  // Two renames of node 2, which no edit of the table touches otherwise.
  QStringList queuedFailures;
  for (const QString name : {QStringLiteral("queued 1"), QStringLiteral("queued 2")}) {
    runDetached(
        [](QCoro::Task<void> task, QStringList &events, QStringList &failures, QString name) -> QCoro::Task<void> {
          failures << co_await failureOf(std::move(task));
          // The name is a parameter taken by value, since the loop variable it comes from is gone
          // by the time the edit ends.
          events << name + QStringLiteral(" ended");
        }(nodesProvider(*container).updateNode(2, nodeLink(2), name), events, queuedFailures, name),
        QStringLiteral("queued node edit"));
  }
  bool done = false;
  startShutdown(done);
  ASSERT_TRUE(QTest::qWaitFor([this] { return events.contains(QStringLiteral("system proxy disabled")); }, kEventWaitMs));
  settle();
  // Ten minutes on the fake clock. A time limit on this wait, like the one on stopping the core,
  // would run out here and let the providers go with edits still queued.
  fake.clock.advance(std::chrono::minutes(10));
  QTest::qWait(100);
  EXPECT_FALSE(done);
  EXPECT_FALSE(container->isDisposed());

  release.release();
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, kEventWaitMs));
  // Every edit has ended when the providers go.
  ASSERT_EQ(events.size(), 7) << events.join(QLatin1String(", ")).toStdString();
  EXPECT_EQ(events.mid(0, 3), (QStringList{"core stopped", "sharing stopped", "system proxy disabled"}));
  // The seven records are three steps, three edits and the disposal. The edits are compared as a
  // set, because the order in which they report back is left open.
  EXPECT_EQ(QSet<QString>(events.begin() + 3, events.begin() + 6),
            (QSet<QString>{"edit ended", "queued 1 ended", "queued 2 ended"}));
  EXPECT_EQ(events.last(), QStringLiteral("providers disposed"));
  EXPECT_EQ(editFailure.toStdString(), "");
  EXPECT_EQ(queuedFailures, (QStringList{QString(), QString()}));
  EXPECT_TRUE(log.lines(QStringLiteral("shutdown")).isEmpty());
  expectStored();
  BoxStore reading(dir.path());
  NodesCache cache(reading.openBox(box_names::nodesCache));
  QStringList names;
  for (const OrderedJson &map : cache.readNodes()) {
    const Node node = Node::fromJson(map);
    if (node.id == 2) {
      names << node.name;
    }
  }
  // The name of the second rename remains, so the queued writes were carried out in the order they
  // were asked for.
  EXPECT_EQ(names, QStringList{QStringLiteral("queued 2")});
}

// The desktop session ends while an edit is being written: the edit is
// stored and the desktop proxy put back before the request completes, and
// the application goes on running.
TEST_P(NodeEditShutdownTest, TheSessionsEndFinishesTheWritesAndRestoresTheProxyWithoutQuitting) {
  startHeldEdit();
  bool finished = false;
  runDetached(
      [](AppLifecycle &lifecycle, bool &finished) -> QCoro::Task<void> {
        co_await lifecycle.finishForSessionEnd();
        finished = true;
      }(lifecycle(), finished),
      QStringLiteral("session end"));
  QTest::qWait(100);
  EXPECT_FALSE(finished);

  release.release();
  ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished; }, kEventWaitMs));
  // Neither the core nor the sharing is stopped at the session's end: just the edit is awaited and
  // the proxy put back.
  EXPECT_EQ(events, (QStringList{"edit ended", "system proxy disabled"}));
  EXPECT_EQ(editFailure.toStdString(), "");
  expectStored();
  EXPECT_FALSE(container->isDisposed());
  EXPECT_FALSE(shutDown());
  EXPECT_FALSE(lifecycle().isShuttingDown());
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(log.lines(QStringLiteral("shutdown")),
            QStringList{QStringLiteral("[INFO] [shutdown] The desktop session is ending: finishing the stores' writes "
                                       "and restoring the system proxy")});
}

INSTANTIATE_TEST_SUITE_P(
    Edits, NodeEditShutdownTest,
    ::testing::Values(
        NodeEditCase{"add",
                     [](AppContainer &c) -> QCoro::Task<void> {
                       // The arguments are locals of the coroutine, so they live in its frame
                       // until the awaited edit has ended. The other edits do the same.
                       const QString link = nodeLink(4);
                       const QString name;
                       co_await nodesProvider(c).addNode(link, name);
                     },
                     [](const QList<Node> &nodes, const std::vector<OrderedJson> &) { return hasLink(nodes, nodeLink(4)); }},
        NodeEditCase{"import",
                     [](AppContainer &c) -> QCoro::Task<void> {
                       // Two links, each on a line of its own; both have to be found in the store,
                       // so an import that kept just the first would fail.
                       const QString text = nodeLink(5) + QLatin1Char('\n') + nodeLink(6);
                       const QString name;
                       co_await nodesProvider(c).importNodes(text, name);
                     },
                     [](const QList<Node> &nodes, const std::vector<OrderedJson> &) {
                       return hasLink(nodes, nodeLink(5)) && hasLink(nodes, nodeLink(6));
                     }},
        NodeEditCase{"update",
                     [](AppContainer &c) -> QCoro::Task<void> {
                       const QString link = nodeLink(7);
                       const QString name = QStringLiteral("renamed");
                       co_await nodesProvider(c).updateNode(1, link, name);
                     },
                     [](const QList<Node> &nodes, const std::vector<OrderedJson> &) {
                       // The node keeps its id and its first place in the list while its link and
                       // name change.
                       return !nodes.isEmpty() && nodes.first().id == 1 && nodes.first().name == QStringLiteral("renamed") &&
                              nodes.first().link == nodeLink(7);
                     }},
        NodeEditCase{"delete",
                     [](AppContainer &c) -> QCoro::Task<void> {
                       QSet<qint64> ids;
                       ids.insert(1);
                       co_await nodesProvider(c).deleteNodes(ids);
                     },
                     [](const QList<Node> &nodes, const std::vector<OrderedJson> &) {
                       return nodes.size() == 2 && !hasLink(nodes, nodeLink(1));
                     }},
        NodeEditCase{"subscription delete",
                     [](AppContainer &c) -> QCoro::Task<void> { co_await subscriptionsProvider(c).deleteSubscription(10); },
                     [](const QList<Node> &nodes, const std::vector<OrderedJson> &subscriptions) {
                       // The subscription is gone and its node 3 with it, which leaves nodes 1 and
                       // 2.
                       return subscriptions.empty() && nodes.size() == 2 && !hasLink(nodes, nodeLink(3));
                     },
                     // The subscriptions read back from the store after the nodes.
                     "Stored subscriptions"}),
    [](const ::testing::TestParamInfo<NodeEditCase> &info) {
      // Googletest does not accept spaces in the names of parameterized tests, so "subscription
      // delete" becomes "subscription_delete".
      QString name = QString::fromLatin1(info.param.name);
      name.replace(QLatin1Char(' '), QLatin1Char('_'));
      return name.toStdString();
    });
