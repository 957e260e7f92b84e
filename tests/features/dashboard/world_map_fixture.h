#pragma once

// The world map's surroundings as the application builds them, over real
// settings boxes in a temporary folder: the stand-in core (its controller
// answers /proxies and /connections, its mixed port relays the exit samples
// to loopback), the public-services stand-in in place of the trace, echo,
// geolocation and DNS services, and a connected core state. The test sets
// the node selection.

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/services/outlet_geo_service.h"
#include "features/dashboard/services/speed_test_service.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "platform/platform_providers.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"
#include "support/public_services_standin.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

class WorldMapFixture : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    static int counter = 0;
    root = QDir(scratchDir()).filePath(QStringLiteral("world-map-%1").arg(++counter));
    QDir().mkpath(root);
    store = std::make_unique<BoxStore>(QDir(root).filePath(QStringLiteral("boxes")));
    Box *settings = store->openBox(box_names::settings);
    settings->put(QStringLiteral("locale"), "en");
    const auto origin = [](const QUrl &url) { return OrderedJson(url.toString().toStdString()); };
    settings->put(setting::outletTraceOrigin.key(), origin(services.traceOrigin()));
    settings->put(setting::outletIpEchoOrigin.key(), origin(services.echoOrigin()));
    settings->put(setting::outletGeolocationOrigin.key(), origin(services.geoOrigin()));
    settings->put(setting::outletDnsOverHttpsOrigin.key(), origin(services.dnsOrigin()));
    settings->put(setting::speedTestCloudflareOrigin.key(), origin(services.cloudflareOrigin()));
    settings->put(setting::speedTestLibreSpeedOrigin.key(), origin(services.libreSpeedOrigin()));
    store->openBox(box_names::nodesCache);
    store->openBox(box_names::subscriptions);
    store->openBox(box_names::processRules);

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
    container->overrideProvider<ConnectionNodeGroupsProviderKey>(
        std::make_unique<std::function<QList<NodeGroup>()>>([this] { return groups; }));

    // Where the user is, and the places of the servers and exits.
    services.setSelf(PublicServicesStandin::place(QStringLiteral("203.0.113.1"), QStringLiteral("Shanghai"), 31.2,
                                                  121.5, QStringLiteral("CN"), QStringLiteral("SH")));
    place("198.51.100.10", "Tokyo", 35.68, 139.69, "JP");
    place("198.51.100.11", "Osaka", 34.69, 135.5, "JP");
    place("198.51.100.30", "Los Angeles", 34.05, -118.24, "US");
    place("198.51.100.31", "Seattle", 47.6, -122.3, "US");
    place("198.51.100.12", "Hong Kong", 22.3, 114.2, "HK");
  }

  void TearDown() override {
    container.reset();
    core.reset();
  }

  void place(const char *ip, const char *city, double lat, double lon, const char *country) {
    services.setGeo(QString::fromLatin1(ip),
                    PublicServicesStandin::place(QString::fromLatin1(ip), QString::fromLatin1(city), lat, lon,
                                                 QString::fromLatin1(country)));
  }

  // Starts the stand-in core with these proxies and groups, points the
  // controller client at it and publishes its mixed port as both auxiliary
  // listeners.
  void startCore(const OrderedJson &proxies, const OrderedJson &proxyGroups, const OrderedJson &scenario = {}) {
    core = std::make_unique<MihomoStandinEnv>();
    core->config()["proxies"] = proxies;
    core->config()["proxy-groups"] = proxyGroups;
    if (scenario.is_object()) {
      core->scenario() = scenario;
    }
    ASSERT_TRUE(core->startAndWaitReady());
    container->overrideProvider<MihomoControllerApiProviderKey>(
        std::make_unique<MihomoControllerApi>(core->controllerPort(), core->secret()));
    speedTestProxyPortProvider(*container).setValue(int(core->mixedPort()));
    sourceGeoProxyPortProvider(*container).setValue(int(core->mixedPort()));
  }

  static OrderedJson socks(const char *name, const char *server) {
    return {{"name", name}, {"type", "socks5"}, {"server", server}, {"port", 1080}};
  }

  Node addNode(const QString &name, const QString &server) {
    NodesNotifier &notifier = nodesProvider(*container);
    if (!notifier.hasList()) {
      waitForTask(notifier.build());
    }
    waitForTask(notifier.addNode(QStringLiteral("socks5://u:p@%1:1080#%2").arg(server, name), name));
    return notifier.nodes().last();
  }

  void setStatus(MihomoStatus status) {
    MihomoState state = mihomoStateProvider(*container).value();
    state.status = status;
    mihomoStateProvider(*container).setValue(state);
  }

  void select(std::optional<Node> node, std::optional<DashboardNodeGroup> group = std::nullopt) {
    DashboardSelection selection = dashboardSelectionProvider(*container).value();
    selection.node = std::move(node);
    selection.group = std::move(group);
    selection.nodes = nodesProvider(*container).view();
    dashboardSelectionProvider(*container).setValue(selection);
  }

  template <typename Predicate> bool waitFor(Predicate predicate, int ms = kEventWaitMs) {
    return QTest::qWaitFor(predicate, ms);
  }

  QString root;
  PublicServicesStandin services;
  std::unique_ptr<BoxStore> store;
  std::unique_ptr<AppContainer> container;
  std::unique_ptr<MihomoStandinEnv> core;
  QList<NodeGroup> groups;
};

} // namespace zarv::test
