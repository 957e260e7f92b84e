#pragma once

// The route table: one row per page of the application. The router, the
// sidebar and the shell all read it, so a new page is one new row.

#include <QString>

#include <span>

class QWidget;

namespace zarv {

class AppContainer;
class DesktopI18nContext;

// The sidebar group a route's entry is listed under, in display order; none
// for a route that is only reached from inside the application.
enum class SidebarSection { none, common, advanced, monitor, app };

// The translation key of the section's title.
QString sidebarSectionTitleKey(SidebarSection section);

// A text of the interface: a translation key, or an English/Chinese pair
// (UTF-8) for a text that has no key.
struct RouteLabel {
  const char *key = nullptr;
  const char *en = nullptr;
  const char *zh = nullptr;

  // The text in the language of the view it is shown in.
  QString text(const DesktopI18nContext &i18n) const;
};

struct AppRoute {
  // The page is made inside `parent`, the page area it is shown in: a page
  // made elsewhere and moved in has every widget styled and laid out again.
  using PageFactory = QWidget *(*)(const AppRoute &route, AppContainer &container, QWidget *parent);

  const char *path;
  SidebarSection section;
  RouteLabel label;
  char32_t icon;
  // The page shown for the route; pages read their own query parameters.
  PageFactory page;

  QString pathText() const { return QString::fromLatin1(path); }
};

// Every route, in table order.
std::span<const AppRoute> appRoutes();
// The route of a path (without query), or null.
const AppRoute *findRoute(const QString &path);

// The page of a location; a location of no route shows the not-found page.
QWidget *buildRoutePage(const QString &location, AppContainer &container, QWidget *parent = nullptr);
// The page of one route at a location. A page that fails to build is logged
// and replaced by the route's error page: a failing page never takes the
// application down with it.
QWidget *buildPageOfRoute(const AppRoute &route, const QString &location, AppContainer &container,
                          QWidget *parent = nullptr);

} // namespace zarv
