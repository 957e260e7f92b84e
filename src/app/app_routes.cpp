/*
 * Holds the static route table and turns a location into a page widget. buildRoutePage() strips
 * the query, looks the path up with findRoute() and passes the row to buildPageOfRoute(), which
 * calls the row's factory and puts an error page in its place if that throws. The factories also
 * wire pages to services of other features, through adapters and callbacks that refer to the
 * container, so the container has to outlive the pages. Pages built either way carry their path in
 * the "routePath" property.
 */
#include "app/app_routes.h"

#include "base/i18n/user_message.h"

#include "app/app_router.h"
#include "app/controller_nodes_connection.h"
#include "app/controller_policy_connection.h"
#include "app/route_error_page.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "features/dashboard/widgets/outlet_world_map.h"
#include "features/nodes/widgets/add_node_dialog.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "features/dashboard/widgets/speed_test_card.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/deployment/screens/deployment_screen.h"
#include "features/home/screens/dashboard_screen.h"
#include "features/node_groups/screens/node_groups_screen.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/policy/screens/policy_screen.h"
#include "features/process_rules/screens/process_rules_screen.h"
#include "features/traffic/screens/connections_screen.h"
#include "features/traffic/screens/traffic_screen.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/placeholder_screen.h"
#include "features/promotions/screens/promotion_screen.h"
#include "features/settings/screens/settings_screen.h"


#include <QCoroTask>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// The label is copied into the callback, so the text can be asked for again in another language.
// The copy holds bare pointers, which is enough for string literals, as they live as long as the
// program.
PlaceholderScreen *labelled(const RouteLabel &label, QWidget *parent) {
  return new PlaceholderScreen([label](const DesktopI18nContext &i18n) { return label.text(i18n); }, parent);
}


QWidget *nodesPage(const AppRoute &, AppContainer &container, QWidget *parent) {
  NodesScreen::Dialogs dialogs;
  // Both callbacks refer to the container, not to this function's locals, as they run after the
  // page is built.
  dialogs.addNodeMenu = [&container](QWidget *parent) -> QWidget * { return new AddNodeMenu(container, parent); };
  dialogs.editNode = [&container](QWidget *context, Node node) {
    return showEditNodeDialog(context, container, std::move(node));
  };
  return new NodesScreen(container, std::make_shared<ControllerNodesConnection>(container), std::move(dialogs), parent);
}

QWidget *settingsPage(const AppRoute &, AppContainer &container, QWidget *parent) { return new SettingsScreen(container, parent); }

QWidget *promotionPage(const AppRoute &, AppContainer &container, QWidget *parent) { return new PromotionScreen(container, parent); }

QWidget *homePage(const AppRoute &, AppContainer &container, QWidget *parent) {
  auto *screen = new DashboardScreen(container, parent);
  screen->setMapCard(new OutletWorldMap(container));
  screen->setSpeedTestCard(new SpeedTestCard(container));
  return screen;
}

QWidget *deploymentPage(const AppRoute &, AppContainer &container, QWidget *parent) { return new DeploymentScreen(container, parent); }

QWidget *policyPage(const AppRoute &, AppContainer &container, QWidget *parent) {
  // The controller is looked up while the page is being built, so a failure to make it ends in the
  // route's error page.
  return new PolicyScreen(container,
                          std::make_shared<ControllerPolicyConnection>(desktopConnectionControllerProvider(container)), parent);
}

QWidget *processRulesPage(const AppRoute &, AppContainer &container, QWidget *parent) {
  // Here the controller is looked up when the callback runs, not when the page is built.
  return new ProcessRulesScreen(container,
                                [&container] { return desktopConnectionControllerProvider(container).reconfigureIfConnected(); },
                                parent);
}

QWidget *logsPage(const AppRoute &, AppContainer &, QWidget *parent) {
  return labelled(RouteLabel{.en = "Logs — Coming soon", .zh = "日志 — 待后续实现"}, parent);
}

QWidget *connectionsPage(const AppRoute &, AppContainer &container, QWidget *parent) { return new ConnectionsScreen(container, parent); }

QWidget *trafficPage(const AppRoute &, AppContainer &container, QWidget *parent) { return new TrafficScreen(container, parent); }

QWidget *nodeGroupsPage(const AppRoute &, AppContainer &container, QWidget *parent) {
  // The group is handed over as JSON made at the moment of the choice, so the controller gets the
  // values the group had then.
  return new NodeGroupsScreen(container, [&container](const NodeGroup &group) {
    return desktopConnectionControllerProvider(container).selectNodeGroup(group.toJson());
  }, parent);
}

using Section = SidebarSection;

// One row per page. The sidebar lists each section's rows in this order; a
// row without a section has a page but no sidebar entry (and needs no label).
const AppRoute kRoutes[] = {
    {"/home", Section::common, {.key = "nav.dashboard"}, lucide::house, homePage},
    {"/nodes", Section::common, {.key = "nav.nodes"}, lucide::server, nodesPage},
    {"/policy", Section::common, {.key = "nav.policy"}, lucide::split, policyPage},
    {"/node-groups", Section::common, {.key = "nav.nodeGroups"}, lucide::layers, nodeGroupsPage},
    {"/process-rules", Section::advanced, {.key = "nav.processRules"}, lucide::cpu, processRulesPage},
    {"/connections", Section::advanced, {.key = "nav.connections"}, lucide::activity, connectionsPage},
    {"/traffic", Section::monitor, {.key = "nav.traffic"}, lucide::chart, trafficPage},
    {"/logs", Section::none, {}, 0, logsPage},
    {"/deployment", Section::app, {.en = "Deployment", .zh = "部署"}, lucide::cloudUpload, deploymentPage},
    {"/promotion", Section::app, {.key = "nav.promo"}, lucide::gift, promotionPage},
    {"/settings", Section::app, {.key = "nav.profile"}, lucide::settings, settingsPage},
};

} // namespace

// Returns a translation key, not the text itself; `none` gives an empty string. The switch has no
// default, so a compiler can warn when a new section is not handled.
QString sidebarSectionTitleKey(SidebarSection section) {
  switch (section) {
  case SidebarSection::common:
    return QStringLiteral("section.common");
  case SidebarSection::advanced:
    return QStringLiteral("section.advanced");
  case SidebarSection::monitor:
    return QStringLiteral("section.monitor");
  case SidebarSection::app:
    return QStringLiteral("section.app");
  case SidebarSection::none:
    break;
  }
  return QString();
}

QString RouteLabel::text(const DesktopI18nContext &i18n) const {
  // A key wins over the English/Chinese pair, which is used only when the key is null. The pair is
  // decoded as UTF-8, since Latin-1 would garble the Chinese text.
  if (key != nullptr) {
    return i18n.trKey(QString::fromLatin1(key));
  }
  return i18n.tr(QString::fromUtf8(en), QString::fromUtf8(zh));
}

// The table is static, so the span and the pointers from findRoute() stay valid for the whole run.
std::span<const AppRoute> appRoutes() { return kRoutes; }

// Compares the whole path exactly: "/nodes" matches, "/nodes?tab=x" does not, so callers cut the
// query off first with AppRouter::pathOf().
const AppRoute *findRoute(const QString &path) {
  for (const AppRoute &route : kRoutes) {
    if (path == QLatin1String(route.path)) {
      return &route;
    }
  }
  return nullptr;
}

QWidget *buildPageOfRoute(const AppRoute &route, const QString &location, AppContainer &container,
                          QWidget *parent) {
  QWidget *page = nullptr;
  std::exception_ptr failure;
  try {
    page = route.page(route, container, parent);
    // The cast gives null for pages of other types, which are left as they are; the nodes screen
    // is handed the full location, query included.
    if (auto *nodes = qobject_cast<NodesScreen *>(page)) {
      nodes->setRouteLocation(location);
    }
  } catch (...) {
    // Kept for after the handler, where it is used twice: for the log and for the user's text.
    failure = std::current_exception();
  }
  if (failure) {
    // Null when the factory itself threw, and then this does nothing. When setRouteLocation()
    // threw, the finished page is still there and would otherwise stay in `parent` next to the
    // error page.
    delete page;
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                     QStringLiteral("The page %1 could not be built: %2")
                                         .arg(route.pathText(), describeException(failure)));
    // The user's text without the exception's kind, in the interface language.
    QString reason;
    try {
      // Thrown again to get at the exception's type. One not derived from std::exception leaves
      // `reason` empty, and the error page is shown all the same.
      std::rethrow_exception(failure);
    } catch (const std::exception &error) {
      reason = userMessage(error);
    } catch (...) {
    }
    // Copied so that the callback does not depend on the caller's `route` reference.
    const RouteLabel label = route.label;
    page = new RouteErrorPage([label](const DesktopI18nContext &i18n) { return label.text(i18n); }, reason, parent);
  }
  // Set on the error page too, so a failed route can still be told by its path. A factory must not
  // return null, since `page` is used here unchecked.
  page->setProperty("routePath", route.pathText());
  return page;
}

QWidget *buildRoutePage(const QString &location, AppContainer &container, QWidget *parent) {
  const QString path = AppRouter::pathOf(location);
  QWidget *page = nullptr;
  if (const AppRoute *route = findRoute(path)) {
    // Returns directly, as buildPageOfRoute() sets "routePath" itself. The lines below serve
    // unknown paths: "/nope?x=1" gets the not-found page with "routePath" set to "/nope".
    return buildPageOfRoute(*route, location, container, parent);
  } else {
    // No location of the application leads here; a typed or stale one might.
    page = labelled(RouteLabel{.en = "Page not found", .zh = "页面不存在"}, parent);
  }
  page->setProperty("routePath", path);
  return page;
}

} // namespace zarv
