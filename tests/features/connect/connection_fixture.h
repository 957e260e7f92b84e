#pragma once

// A state container as the application builds it, over real settings boxes
// in a temporary folder: the real core runtime starting the stand-in core
// (found through QUAB4_MIHOMO_PATH), the real desktop proxy on the keyfile
// GSettings backend (through desktopCommands), free controller and mixed
// ports. Node tests (unless
// realNodeTests) and node groups are scripted by the test; the interface
// language is English.

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/application_support.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/platform_providers.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    static int counter = 0;
    root = QDir(scratchDir()).filePath(QStringLiteral("connect-%1").arg(++counter));
    QDir().mkpath(root);
    scenarioPath = QDir(root).filePath(QStringLiteral("scenario.json"));
    setScenario(OrderedJson::object());
    qputenv("QUAB4_MIHOMO_PATH", mihomoStandinPath().toUtf8());
    qputenv(kStandinScenarioVariable, scenarioPath.toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    controllerPort = freeLocalPort();
    do {
      mixedPort = freeLocalPort();
    } while (mixedPort == controllerPort);
    store = std::make_unique<BoxStore>(QDir(root).filePath(QStringLiteral("boxes")));
    Box *settings = store->openBox(box_names::settings);
    settings->put(QStringLiteral("locale"), "en");
    settings->put(QStringLiteral("mihomo_api_port"), static_cast<int>(controllerPort));
    settings->put(QStringLiteral("mihomo_mixed_port"), static_cast<int>(mixedPort));
    store->openBox(box_names::nodesCache);
    store->openBox(box_names::subscriptions);
    store->openBox(box_names::processRules);
    makeContainer();
  }

  void TearDown() override {
    if (container) {
      if (MihomoBridge *bridge = container->find<MihomoBridgeProviderKey>()) {
        try {
          waitForTask(bridge->stop());
        } catch (...) {
        }
      }
      container.reset();
    }
    qunsetenv("QUAB4_MIHOMO_PATH");
    qunsetenv(kStandinScenarioVariable);
  }

  void makeContainer() {
    container = std::make_unique<AppContainer>(*store);
    registerBaseProviders(*container);
    registerPlatformProviders(*container);
    registerMihomoProviders(*container);
    registerNodesProviders(*container);
    registerNodeGroupsProviders(*container);
    registerProcessRulesProviders(*container);
    registerPolicyProviders(*container);
    registerConnectProviders(*container);
    registerTrafficProviders(*container);
    registerDashboardProviders(*container);
    container->overrideProvider<SystemProxyProviderKey>(
        std::make_unique<LinuxSystemProxy>(*desktopCommands, &applicationSupportDirectory));
    container->overrideProvider<ConnectionNodeGroupsProviderKey>(
        std::make_unique<std::function<QList<NodeGroup>()>>([this] { return groups; }));
    if (realNodeTests) {
      return overrideListenerChecks();
    }
    container->overrideProvider<ConnectionNodeTesterProviderKey>(std::make_unique<ConnectionNodeTester>(
        [this](QList<qint64> ids, QString url, std::function<void(int, int)> progress)
            -> QCoro::Task<QHash<qint64, int>> {
          // The lambda goes with its container, which a test may dispose
          // while the gate holds the test: the fixture is reached through
          // the frame's own copy.
          ConnectionTest *fixture = this;
          fixture->testCalls.append(ids);
          fixture->testUrls.append(url);
          if (fixture->testGate) {
            std::shared_ptr<Completion> gate = fixture->testGate;
            co_await gate->wait();
          }
          QHash<qint64, int> results;
          int done = 0;
          for (qint64 id : ids) {
            results.insert(id, fixture->testDelays.value(id, 0));
            if (progress) {
              progress(++done, static_cast<int>(ids.size()));
            }
          }
          co_return results;
        }));
    overrideListenerChecks();
  }

  void overrideListenerChecks() {
    container->overrideProvider<LanProxyAddressLoaderProviderKey>(
        std::make_unique<std::function<QCoro::Task<std::vector<LanProxyAddress>>()>>(
            [this]() -> QCoro::Task<std::vector<LanProxyAddress>> {
              std::vector<LanProxyAddress> copy = lanAddresses; // co_return of a member would move it out
              co_return copy;
            }));
    // The LAN address is not really bound here: the test binds the same port
    // on loopback, which fails in the same way when the port is taken.
    container->overrideProvider<LanProxyBindingCheckProviderKey>(
        std::make_unique<std::function<QCoro::Task<void>(QString, int)>>(
            [this](QString address, int port) -> QCoro::Task<void> {
              bindChecks.append(address);
              co_await LanProxyAddress::checkBinding(QStringLiteral("127.0.0.1"), port);
            }));
  }

  void setScenario(OrderedJson scenario) { writeStandinScenario(scenarioPath, scenario); }

  CoreConnectionController &controller() { return coreConnectionControllerProvider(*container); }
  MihomoBridge &bridge() { return mihomoBridgeProvider(*container); }
  AppStorage &storage() { return appStorageProvider(*container); }
  NodesNotifier &nodes() {
    NodesNotifier &notifier = nodesProvider(*container);
    if (!notifier.hasList()) {
      waitForTask(notifier.build());
    }
    return notifier;
  }
  MihomoStatus status() { return bridge().state().status; }

  Node addNode(const QString &link, const QString &name) {
    waitForTask(nodes().addNode(link, name));
    return nodes().nodes().last();
  }
  // A loopback socks5 node; the stand-in never dials it.
  Node addLoopbackNode(const QString &name, int port) {
    return addNode(QStringLiteral("socks5://u:p@127.0.0.1:%1#%2").arg(port).arg(name), name);
  }

  OrderedJson activeDocument() { return json::parse(bridge().activeConfig().value_or(QString())); }
  QString proxyNow() {
    const OrderedJson proxies = waitForTask(bridge().getProxies());
    return QString::fromStdString(proxies["Proxy"].value("now", std::string()));
  }

  // `gsettings get` under the environment the desktop proxy uses.
  QString gsettings(const QString &schema, const QString &key) {
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    EXPECT_TRUE(process.waitForFinished(kEventWaitMs));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  QString root;
  QString scenarioPath;
  quint16 controllerPort = 0;
  quint16 mixedPort = 0;
  std::unique_ptr<BoxStore> store;
  // The desktop proxy's commands run for real, with a loaded machine's time,
  // unless a test hands the next container a runner of its own.
  ScriptedProcessRunner realDesktopCommands;
  ProcessRunner *desktopCommands = &realDesktopCommands;
  std::unique_ptr<AppContainer> container;
  QList<NodeGroup> groups;
  QHash<qint64, int> testDelays;
  QList<QList<qint64>> testCalls;
  QStringList testUrls;
  // When set, every node test waits for it.
  std::shared_ptr<Completion> testGate;
  // The application's own node tests (private stand-in cores) instead of
  // the scripted ones, from the next container on.
  bool realNodeTests = false;
  std::vector<LanProxyAddress> lanAddresses;
  QStringList bindChecks;
};

} // namespace zarv::test
