#include "app/app_routes.h"

#include "app/app_router.h"
#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/placeholder_screen.h"

namespace zarv {

namespace {

PlaceholderScreen *keyed(const QString &key) {
  return new PlaceholderScreen([key](const DesktopI18nContext &i18n) { return i18n.trKey(key); });
}

PlaceholderScreen *paired(const QString &en, const QString &zh) {
  return new PlaceholderScreen([en, zh](const DesktopI18nContext &i18n) { return i18n.tr(en, zh); });
}

} // namespace

QWidget *buildRoutePage(const QString &location, AppContainer &) {
  const QString path = AppRouter::pathOf(location);
  QWidget *page = nullptr;
  if (path == QLatin1String("/home")) {
    page = keyed(QStringLiteral("nav.dashboard"));
  } else if (path == QLatin1String("/nodes")) {
    page = keyed(QStringLiteral("nav.nodes"));
  } else if (path == QLatin1String("/policy")) {
    page = keyed(QStringLiteral("nav.policy"));
  } else if (path == QLatin1String("/node-groups")) {
    page = keyed(QStringLiteral("nav.nodeGroups"));
  } else if (path == QLatin1String("/process-rules")) {
    page = keyed(QStringLiteral("nav.processRules"));
  } else if (path == QLatin1String("/connections")) {
    page = keyed(QStringLiteral("nav.connections"));
  } else if (path == QLatin1String("/traffic")) {
    page = keyed(QStringLiteral("nav.traffic"));
  } else if (path == QLatin1String("/logs")) {
    page = paired(QStringLiteral("Logs — Coming soon"), QStringLiteral("日志 — 待后续实现"));
  } else if (path == QLatin1String("/deployment")) {
    page = paired(QStringLiteral("Deployment"), QStringLiteral("部署"));
  } else if (path == QLatin1String("/promotion")) {
    page = keyed(QStringLiteral("nav.promo"));
  } else if (path == QLatin1String("/settings")) {
    page = keyed(QStringLiteral("nav.profile"));
  } else {
    // No location of the application leads here; a typed or stale one might.
    page = paired(QStringLiteral("Page not found"), QStringLiteral("页面不存在"));
  }
  page->setProperty("routePath", path);
  return page;
}

} // namespace zarv
