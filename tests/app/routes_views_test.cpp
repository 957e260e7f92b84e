// Routes, the leave guard of the policies page, page changes and the window
// buttons of the shell, driven the way a person would: through the sidebar.
#include "support/event_wait.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_sequential_page_transition.h"
#include "app/desktop_shell.h"
#include "app/app_routes.h"
#include "app/route_error_page.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n.h"
#include "base/storage/box_names.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/box_store.h"
#include "app/sidebar.h"
#include "app/sidebar_nav_item.h"
#include "app/sidebar_status_card.h"
#include "base/async/completion.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/page_building.h"
#include "shared/widgets/placeholder_screen.h"
#include "base/base_providers.h"
#include "features/policy/policy_providers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QCoroTask>
#include <QStackedWidget>
#include <QPointer>
#include <QResizeEvent>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QThread>

#include <functional>
#include <utility>
#include <QVariantAnimation>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

using namespace zarv;
using namespace zarv::test;

namespace {

// The policy editor's answer, given by the test while the guard waits.
class ScriptedPolicyEditor : public PolicyEditorActions {
public:
  int asked = 0;
  std::shared_ptr<Completion> answered = std::make_shared<Completion>();
  bool answer = false;
  bool fail = false;

  QCoro::Task<bool> confirmDiscard(QObject *) override {
    ++asked;
    auto done = answered;
    co_await done->wait();
    if (fail) {
      throw std::runtime_error("editor gone");
    }
    co_return answer;
  }
  void respond(bool value) {
    answer = value;
    answered->finish();
  }
};

} // namespace

class RoutesViews : public ShellViewsTest {
protected:
  SidebarNavItem *navItem(const QString &path) {
    for (SidebarNavItem *item : app().shell()->sidebar()->navItems()) {
      if (item->entry().path == path) {
        return item;
      }
    }
    return nullptr;
  }
  QStringList selectedPaths() {
    QStringList paths;
    for (SidebarNavItem *item : app().shell()->sidebar()->navItems()) {
      if (item->isSelected()) {
        paths << item->entry().path;
      }
    }
    return paths;
  }
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  QString shownPageText() {
    QWidget *current = app().shell()->currentPage();
    auto *page = qobject_cast<PlaceholderScreen *>(current);
    // The nodes page holds its placeholder below the free-import banner.
    if (page == nullptr && current != nullptr) {
      page = current->findChild<PlaceholderScreen *>();
    }
    if (page != nullptr) {
      return page->text();
    }
    // A built page names itself in its toolbar.
    auto *toolbar = current != nullptr ? current->findChild<DesktopToolbar *>() : nullptr;
    return toolbar != nullptr ? toolbar->title() : QString();
  }
};

TEST_F(RoutesViews, StartsAtHomeWithHomeHighlighted) {
  EXPECT_EQ(app().router().location(), QStringLiteral("/home"));
  EXPECT_EQ(selectedPaths(), QStringList{QStringLiteral("/home")});
  EXPECT_EQ(shownPageText(), QStringLiteral("Home"));
  EXPECT_EQ(app().shell()->pageTransition(), nullptr);
}

// Start-up builds the first page in one turn and shows it in the next; a
// location changed in between shows its own page, never the one built before.
TEST_F(RoutesViews, TheFirstPageIsBuiltThenShownUnlessTheLocationMovedOn) {
  struct Case {
    const char *name;
    bool prepare;
    const char *goBeforeShow;
    const char *page;
  };
  const Case cases[] = {
      {"built, then shown", true, nullptr, "Home"},
      {"shown at once", false, nullptr, "Home"},
      {"built, then the location changed", true, "/settings", "Settings"},
      {"the location changed first", false, "/settings", "Settings"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_app = std::make_unique<Quab4App>(*m_container, nullptr, Quab4App::FirstPage::Later);
    m_app->resize(1280, 800);
    EXPECT_EQ(app().shell()->currentPage(), nullptr);
    QPointer<QWidget> prepared;
    if (c.prepare) {
      const auto pagesBuilt = [this] {
        return app().shell()->pageArea()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
      };
      const QList<QWidget *> before = pagesBuilt();
      app().prepareFirstPage();
      app().prepareFirstPage();
      // Built once, not shown: the page area shows nothing yet.
      EXPECT_EQ(app().shell()->currentPage(), nullptr);
      QList<QWidget *> built = pagesBuilt();
      built.removeIf([&before](QWidget *w) { return before.contains(w); });
      ASSERT_EQ(built.size(), 1);
      prepared = built.first();
      EXPECT_FALSE(prepared->isVisibleTo(app().shell()->pageArea()));
    }
    if (c.goBeforeShow != nullptr) {
      app().router().go(QString::fromLatin1(c.goBeforeShow));
    }
    app().showFirstPage();
    app().show();
    finishPageChange();
    settle();
    EXPECT_EQ(shownPageText(), QString::fromLatin1(c.page));
    EXPECT_EQ(app().shell()->pageArea()->count(), 1);
    if (c.prepare && c.goBeforeShow == nullptr) {
      EXPECT_EQ(app().shell()->currentPage(), prepared.data());
    } else if (c.prepare) {
      EXPECT_TRUE(prepared.isNull());
    }
    // Showing it again changes nothing.
    QWidget *shown = app().shell()->currentPage();
    app().showFirstPage();
    EXPECT_EQ(app().shell()->currentPage(), shown);
    m_app.reset();
    settle();
  }
}

TEST_F(RoutesViews, EverySidebarEntryLeadsToItsRoute) {
  struct Case {
    const char *path;
    const char *label;
  };
  const Case cases[] = {
      {"/nodes", "Nodes"},           {"/policy", "Routing Policy"},   {"/node-groups", "Node Groups"},
      {"/process-rules", "Process routing"}, {"/connections", "Connections"}, {"/traffic", "Traffic"},
      {"/deployment", "Deployment"}, {"/promotion", "Promotions"},         {"/settings", "Settings"},
      {"/home", "Home"},
  };
  ASSERT_EQ(Sidebar::entries().size(), 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    SidebarNavItem *item = navItem(path);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->label(), path == QStringLiteral("/promotion") ? QStringLiteral("Promo") : QString::fromLatin1(c.label));
    EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);
    click(item);
    finishPageChange();
    EXPECT_EQ(app().router().location(), path);
    EXPECT_EQ(app().shell()->location(), path);
    EXPECT_EQ(selectedPaths(), QStringList{path});
    if (path == QStringLiteral("/policy")) {
      EXPECT_EQ(app().shell()->currentPage()->objectName(), QStringLiteral("policy-screen"));
    } else if (path == QStringLiteral("/deployment")) {
      EXPECT_EQ(app().shell()->currentPage()->objectName(), QStringLiteral("deployment-page"));
    } else if (path == QStringLiteral("/settings")) {
      // The update tab is one of the settings page's sections.
      EXPECT_EQ(shownPageText(), QStringLiteral("Settings"));
      EXPECT_NE(app().shell()->currentPage()->findChild<QWidget *>(QStringLiteral("update-tab")), nullptr);
    } else {
      EXPECT_EQ(shownPageText(), QString::fromLatin1(c.label));
    }
    // Only the page of the location is left in the shell.
    EXPECT_EQ(app().shell()->pageArea()->count(), 1);
  }
  // Every route but the logs page has an entry, in the table's order.
  QStringList sidebarPaths;
  for (const NavEntry &entry : Sidebar::entries()) {
    sidebarPaths << entry.path;
  }
  QStringList routes = AppRouter::routePaths();
  routes.removeAll(QStringLiteral("/logs"));
  EXPECT_EQ(sidebarPaths, routes);
}

TEST_F(RoutesViews, LogsRouteShowsItsPlaceholderWithNothingHighlighted) {
  app().router().go(QStringLiteral("/logs"));
  finishPageChange();
  EXPECT_EQ(shownPageText(), QStringLiteral("Logs — Coming soon"));
  EXPECT_TRUE(selectedPaths().isEmpty());
  EXPECT_TRUE(app().shell()->isAncestorOf(app().shell()->currentPage()));
  setLanguage(QStringLiteral("zh"));
  EXPECT_EQ(shownPageText(), QStringLiteral("日志 — 待后续实现"));
}

TEST_F(RoutesViews, QueryParametersStayInTheLocationAndPathDecidesTheEntry) {
  app().router().go(QStringLiteral("/nodes?tab=subscriptions"));
  finishPageChange();
  EXPECT_EQ(app().router().location(), QStringLiteral("/nodes?tab=subscriptions"));
  EXPECT_EQ(app().router().path(), QStringLiteral("/nodes"));
  EXPECT_EQ(app().router().queryParameter(QStringLiteral("tab")), QStringLiteral("subscriptions"));
  EXPECT_EQ(app().router().queryParameter(QStringLiteral("missing")), QString());
  EXPECT_EQ(selectedPaths(), QStringList{QStringLiteral("/nodes")});
  EXPECT_EQ(app().shell()->currentPage()->property("routePath").toString(), QStringLiteral("/nodes"));
  // Clicking the entry goes to the plain path, a new page of the same route.
  click(navItem(QStringLiteral("/nodes")));
  finishPageChange();
  EXPECT_EQ(app().router().location(), QStringLiteral("/nodes"));
}

TEST_F(RoutesViews, UnknownLocationShowsTheNotFoundPage) {
  app().router().go(QStringLiteral("/nowhere"));
  finishPageChange();
  EXPECT_EQ(shownPageText(), QStringLiteral("Page not found"));
  EXPECT_TRUE(selectedPaths().isEmpty());
}

// A page whose construction throws gives its error page in the shell, with
// the reason in the user's words (no exception class) and a line in the log.
TEST_F(RoutesViews, APageThatFailsToBuildShowsItsErrorPageAndIsLogged) {
  struct Case {
    const char *name;
    AppRoute::PageFactory factory;
    QString reason;
  } cases[] = {
      {"format", [](const AppRoute &, AppContainer &, QWidget *) -> QWidget * { throw FormatException(QStringLiteral("\"enabled\" is not a boolean")); },
       // The reader's words, in plain words of the interface language.
       QStringLiteral("The data is damaged: “enabled” should be on or off and is not.")},
      {"state", [](const AppRoute &, AppContainer &, QWidget *) -> QWidget * { throw StateError(QStringLiteral("The list is unreadable")); },
       QStringLiteral("The list is unreadable")},
      {"standard", [](const AppRoute &, AppContainer &, QWidget *) -> QWidget * { throw std::runtime_error("out of range"); },
       QStringLiteral("out of range")},
      {"anything", [](const AppRoute &, AppContainer &, QWidget *) -> QWidget * { throw 42; }, QString()},
  };
  app();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const AppRoute route{"/broken", SidebarSection::none, {.en = "Broken page", .zh = "损坏的页面"}, 0, c.factory};
    std::unique_ptr<QWidget> page(buildPageOfRoute(route, QStringLiteral("/broken?tab=x"), *m_container));
    auto *error = qobject_cast<RouteErrorPage *>(page.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(page->property("routePath").toString(), QStringLiteral("/broken"));
    EXPECT_EQ(error->reason(), c.reason);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("route-error-title"))->text(), QStringLiteral("Broken page"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("route-error-headline"))->text(),
              QStringLiteral("This page could not be opened."));
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("route-error-reason"))->text().contains(QStringLiteral("Exception")));
    EXPECT_TRUE(ConnectionLog::instance().text().contains(QStringLiteral("The page /broken could not be built")));
  }
  // In the shell, in the interface language of the view.
  setLanguage(QStringLiteral("zh"));
  settle();
  app().shell()->showPage(QStringLiteral("/broken"), buildPageOfRoute(AppRoute{"/broken", SidebarSection::none,
                                                                               {.en = "Broken page", .zh = "损坏的页面"}, 0,
                                                                               cases[0].factory},
                                                                      QStringLiteral("/broken"), *m_container));
  finishPageChange();
  auto *shown = qobject_cast<RouteErrorPage *>(app().shell()->currentPage());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->findChild<QLabel *>(QStringLiteral("route-error-title"))->text(), QStringLiteral("损坏的页面"));
  EXPECT_EQ(shown->findChild<QLabel *>(QStringLiteral("route-error-headline"))->text(), QStringLiteral("此页面无法打开。"));
}

// A stored process rule the reader refuses: the page opens from the sidebar
// and shows the rules that read (the one refused is set aside and named),
// and the rest of the application goes on.
TEST_F(RoutesViews, AnUnreadableStoredProcessRuleIsSetAsideAndThePageShowsTheOthers) {
  SetAsideValues::instance().clear();
  m_store->openBox(box_names::processRules)
      ->put(QStringLiteral("rules"), OrderedJson::parse(R"([{"id": "r1", "app_name": "Firefox", "match_type": "process_name",
                                                             "match_value": "firefox", "action": "proxy", "enabled": "yes"},
                                                            {"id": "r2", "app_name": "Mail", "match_type": "process_name",
                                                             "match_value": "thunderbird", "action": "direct"}])"));
  click(navItem(QStringLiteral("/process-rules")));
  finishPageChange();
  EXPECT_EQ(app().router().path(), QStringLiteral("/process-rules"));
  QWidget *page = app().shell()->currentPage();
  ASSERT_NE(page, nullptr);
  auto *failure = page->findChild<QWidget *>(QStringLiteral("process-rules-failure"));
  ASSERT_NE(failure, nullptr);
  EXPECT_FALSE(failure->isVisible());
  auto *list = page->findChild<QWidget *>(QStringLiteral("process-rules-list"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("process-rule-name")).size(), 1);
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_TRUE(setAside.front().entries);
  SetAsideValues::instance().clear();
  click(navItem(QStringLiteral("/home")));
  finishPageChange();
  EXPECT_EQ(shownPageText(), QStringLiteral("Home"));
}

TEST_F(RoutesViews, LeavingPoliciesWaitsForTheEditorAndStaysWhenRefused) {
  auto editor = std::make_unique<ScriptedPolicyEditor>();
  ScriptedPolicyEditor *guard = editor.get();
  m_container->overrideProvider<PolicyEditorActionsProviderKey>(std::move(editor));
  click(navItem(QStringLiteral("/policy")));
  finishPageChange();
  ASSERT_EQ(app().router().location(), QStringLiteral("/policy"));
  EXPECT_EQ(guard->asked, 0);

  click(navItem(QStringLiteral("/traffic")));
  EXPECT_EQ(guard->asked, 1);
  EXPECT_TRUE(app().router().isAskingLeaveGuard());
  // A second click while the editor asks changes the target, not the question.
  click(navItem(QStringLiteral("/home")));
  EXPECT_EQ(guard->asked, 1);
  EXPECT_EQ(app().router().location(), QStringLiteral("/policy"));
  guard->respond(false);
  settle();
  EXPECT_EQ(app().router().location(), QStringLiteral("/policy"));
  EXPECT_EQ(selectedPaths(), QStringList{QStringLiteral("/policy")});

  guard->answered = std::make_shared<Completion>();
  click(navItem(QStringLiteral("/home")));
  EXPECT_EQ(guard->asked, 2);
  guard->respond(true);
  settle();
  EXPECT_EQ(app().router().location(), QStringLiteral("/home"));

  // Elsewhere navigation never asks.
  click(navItem(QStringLiteral("/traffic")));
  click(navItem(QStringLiteral("/nodes")));
  EXPECT_EQ(guard->asked, 2);
  EXPECT_EQ(app().router().location(), QStringLiteral("/nodes"));
}

TEST_F(RoutesViews, PolicyQueryChangeIsNotALeaveAndAFailingGuardKeepsThePage) {
  auto editor = std::make_unique<ScriptedPolicyEditor>();
  ScriptedPolicyEditor *guard = editor.get();
  m_container->overrideProvider<PolicyEditorActionsProviderKey>(std::move(editor));
  app().router().go(QStringLiteral("/policy"));
  app().router().go(QStringLiteral("/policy?id=3"));
  EXPECT_EQ(guard->asked, 0);
  EXPECT_EQ(app().router().location(), QStringLiteral("/policy?id=3"));

  guard->fail = true;
  app().router().go(QStringLiteral("/home"));
  guard->respond(true);
  settle();
  EXPECT_EQ(app().router().location(), QStringLiteral("/policy?id=3"));
  EXPECT_FALSE(app().router().isAskingLeaveGuard());
}

TEST_F(RoutesViews, SequentialFadeCurve) {
  struct Case {
    double animation;
    double covering;
    double opacity;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0}, {0.25, 0.0, 0.0}, {0.5, 0.0, 0.0}, {0.75, 0.0, 0.875}, {1.0, 0.0, 1.0},
      {1.0, 0.25, 0.875}, {1.0, 0.5, 0.0}, {1.0, 0.9, 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(desktopSequentialPageOpacity(c.animation, c.covering), c.opacity, 1e-9)
        << c.animation << " / " << c.covering;
  }
}

// The change just begun, stopped where it is: the tests below step through
// its frames by hand.
QVariantAnimation *pausedChange(DesktopShell *shell) {
  QVariantAnimation *transition = shell->pageTransition();
  if (transition != nullptr) {
    transition->pause();
  }
  return transition;
}

// The turns a page takes after the one that made it to make the rest of
// itself, as they come before a real frame lays it out.
bool letThePageBeWhole(DesktopShell *shell) {
  QPointer<QWidget> page(shell->currentPage());
  return QTest::qWaitFor([&] { return page.isNull() || !isPageBuilding(page); }, kEventWaitMs);
}

// The same, once the memory of its pictures is there, the turn that
// built the new page is over and the page is whole, as it is when the first
// real frame comes.
QVariantAnimation *pausedChangeWithItsMemory(DesktopShell *shell, QWidget *leaving) {
  QVariantAnimation *transition = pausedChange(shell);
  if (transition == nullptr) {
    return nullptr;
  }
  PageFadeCover *cover = shell->pageFadeCover();
  if (!QTest::qWaitFor([&] { return !cover->awaitsSpareFor(leaving); }, kEventWaitMs)) {
    return nullptr;
  }
  QCoreApplication::processEvents();
  if (!letThePageBeWhole(shell)) {
    return nullptr;
  }
  return transition;
}

// A picture of a page takes a frame per part of it: the frames at `ms`
// less one, two… and the last at `ms`, which shows the picture. Answers
// whether every frame before the last left `page`'s picture out of the
// cover.
bool drawPictureFrames(QVariantAnimation *transition, int ms, const QWidget *page, const PageFadeCover *cover) {
  bool partsHidden = true;
  for (int before = PageFadeCover::pictureParts(page) - 1; before > 0; --before) {
    transition->setCurrentTime(ms - before);
    partsHidden = partsHidden && cover->picturedPage() != page;
  }
  transition->setCurrentTime(ms);
  return partsHidden;
}

// A page whose every row looks different: a picture put together from
// parts in the wrong places, or with a part left out, differs from it.
class StripedPage : public QWidget {
protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    for (int y = 0; y < height(); y += 7) {
      painter.fillRect(QRect(0, y, width(), 7), QColor::fromHsv((y * 3) % 360, 200, 120 + (y % 100)));
    }
  }
};

TEST(PageFadeCoverParts, APictureDrawnInPartsIsThePageAndStartsAgainWhenThePageChanges) {
  PageFadeCover cover;
  StripedPage page;
  page.resize(500, 800);
  StripedPage other;
  other.resize(500, 800);
  const int parts = PageFadeCover::pictureParts(&page);
  ASSERT_EQ(parts, 3);
  // Each part drawn once, the picture with the last.
  for (int part = 1; part < parts; ++part) {
    EXPECT_TRUE(cover.picturePartOf(&page).isNull()) << part;
  }
  QPixmap whole = cover.picturePartOf(&page);
  ASSERT_FALSE(whole.isNull());
  EXPECT_EQ(whole.toImage(), page.grab().toImage());

  struct Case {
    const char *name;
    std::function<void()> between;
  };
  const Case cases[] = {
      {"the page resized", [&] { page.resize(500, 760); }},
      {"another page's part", [&] { EXPECT_TRUE(cover.picturePartOf(&other).isNull()); }},
      {"the picture dropped", [&] { cover.dropPartialPicture(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(cover.picturePartOf(&page).isNull());
    c.between();
    // A picture begun again takes all its parts again.
    for (int part = 1; part < PageFadeCover::pictureParts(&page); ++part) {
      EXPECT_TRUE(cover.picturePartOf(&page).isNull()) << part;
    }
    whole = cover.picturePartOf(&page);
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.toImage(), page.grab().toImage());
  }
  // A page of a few lines takes one frame.
  page.resize(500, 200);
  EXPECT_EQ(PageFadeCover::pictureParts(&page), 1);
  EXPECT_EQ(cover.picturePartOf(&page).toImage(), page.grab().toImage());
}

TEST_F(RoutesViews, PageChangeShowsOldPageThenNewPageNeverBoth) {
  QWidget *home = app().shell()->currentPage();
  app().router().go(QStringLiteral("/traffic"));
  ASSERT_NE(app().shell()->pageTransition(), nullptr);
  EXPECT_EQ(app().shell()->pageTransition()->duration(), 220);
  QVariantAnimation *transition = pausedChangeWithItsMemory(app().shell(), home);
  ASSERT_NE(transition, nullptr);
  QPointer<QWidget> old(home);
  QWidget *traffic = app().shell()->currentPage();
  ASSERT_NE(traffic, home);
  PageFadeCover *cover = app().shell()->pageFadeCover();

  // The first frame lays the new page out at the size of the place it
  // takes; nothing of it shows yet, nor of the change.
  transition->setCurrentTime(40);
  EXPECT_EQ(traffic->size(), app().shell()->pageArea()->size());
  EXPECT_FALSE(traffic->isVisible());
  EXPECT_FALSE(cover->isVisible());
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), home);

  // The old page's picture, a part per frame: the page itself shows until
  // the picture is whole.
  ASSERT_GT(PageFadeCover::pictureParts(home), 1);
  for (int part = 1; part < PageFadeCover::pictureParts(home); ++part) {
    transition->setCurrentTime(44 + part);
    EXPECT_FALSE(cover->isVisible()) << part;
    EXPECT_EQ(app().shell()->pageArea()->currentWidget(), home) << part;
  }
  transition->setCurrentTime(55);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), home);
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(cover->geometry(), app().shell()->pageArea()->geometry());
  EXPECT_EQ(cover->picturedPage(), home);
  EXPECT_GT(cover->opacity(), 0.0);
  EXPECT_LT(cover->opacity(), 1.0);

  // One step a frame: the new page shows under the cover at the middle, its
  // picture comes with the next frame.
  transition->setCurrentTime(112);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), traffic);
  EXPECT_EQ(cover->picturedPage(), home);
  EXPECT_EQ(cover->opacity(), 0.0);
  EXPECT_TRUE(drawPictureFrames(transition, 130, traffic, cover));
  EXPECT_EQ(cover->picturedPage(), traffic);
  transition->setCurrentTime(165);
  EXPECT_GT(cover->opacity(), 0.0);
  EXPECT_LT(cover->opacity(), 1.0);

  transition->setCurrentTime(220);
  settle();
  EXPECT_FALSE(cover->isVisible());
  EXPECT_TRUE(traffic->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, kEventWaitMs));
  EXPECT_EQ(app().shell()->pageArea()->count(), 1);
}

// Pages changed in a row draw their pictures into the memory of earlier
// ones: each picture still shows its own page, never what the memory held.
TEST_F(RoutesViews, PageChangesInARowEachPictureTheirOwnPage) {
  PageFadeCover *cover = app().shell()->pageFadeCover();
  for (const char *location : {"/settings", "/policy", "/settings", "/policy", "/settings"}) {
    SCOPED_TRACE(location);
    QWidget *leaving = app().shell()->currentPage();
    app().router().go(QString::fromLatin1(location));
    QVariantAnimation *transition = pausedChangeWithItsMemory(app().shell(), leaving);
    ASSERT_NE(transition, nullptr);
    const QImage leavingLooks = leaving->grab().toImage();
    QWidget *entering = app().shell()->currentPage();
    ASSERT_NE(entering, leaving);
    transition->setCurrentTime(40);
    EXPECT_TRUE(drawPictureFrames(transition, 55, leaving, cover));
    ASSERT_EQ(cover->picturedPage(), leaving);
    EXPECT_EQ(cover->picture().toImage(), leavingLooks);
    transition->setCurrentTime(112);
    EXPECT_TRUE(drawPictureFrames(transition, 130, entering, cover));
    ASSERT_EQ(cover->picturedPage(), entering);
    EXPECT_EQ(cover->picture().toImage(), entering->grab().toImage());
    transition->setCurrentTime(220);
    settle();
  }
}

// Counts the paint events that a widget and everything in it receive.
class PaintCount : public QObject {
public:
  explicit PaintCount(QWidget *root) {
    root->installEventFilter(this);
    for (QWidget *child : root->findChildren<QWidget *>()) {
      child->installEventFilter(this);
    }
  }
  int paints = 0;

protected:
  bool eventFilter(QObject *, QEvent *event) override {
    paints += event->type() == QEvent::Paint ? 1 : 0;
    return false;
  }
};

// The memory of a change's two pictures is made on a worker as the change
// begins, before its first frame; the pictures are drawn into it, each of
// its own page.
TEST_F(RoutesViews, APageChangeMakesThePicturesMemoryBeforeItsFirstFrame) {
  PageFadeCover *cover = app().shell()->pageFadeCover();
  ASSERT_EQ(cover->spareCount(), 0);
  QWidget *home = app().shell()->currentPage();
  app().router().go(QStringLiteral("/traffic"));
  QVariantAnimation *transition = pausedChange(app().shell());
  ASSERT_NE(transition, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 2; }, kEventWaitMs));
  // A worker quick enough hands the memory over before the change's first
  // call returns; the turn that built the new page ends all the same before
  // a real frame comes.
  QCoreApplication::processEvents();
  QWidget *traffic = app().shell()->currentPage();
  // Home's live figures may have moved while the memory was made.
  const QImage homeLooks = home->grab().toImage();

  transition->setCurrentTime(40);
  drawPictureFrames(transition, 55, home, cover);
  EXPECT_EQ(cover->spareCount(), 1);
  EXPECT_EQ(cover->picture().toImage(), homeLooks);
  transition->setCurrentTime(112);
  drawPictureFrames(transition, 130, traffic, cover);
  ASSERT_EQ(cover->picturedPage(), traffic);
  EXPECT_EQ(cover->picture().toImage(), traffic->grab().toImage());
  transition->setCurrentTime(220);
  settle();
  EXPECT_EQ(app().shell()->pageArea()->count(), 1);
}

// On a busy machine the memory may come after the first frames: they wait
// for it (the old page shows as it is), rather than make a page-sized
// picture in new memory on the window's thread. A change whose memory
// comes after its middle takes no picture of the old page at all.
TEST_F(RoutesViews, FramesBeforeThePicturesMemoryWaitForIt) {
  PageFadeCover *cover = app().shell()->pageFadeCover();
  ASSERT_EQ(cover->spareCount(), 0);
  QWidget *home = app().shell()->currentPage();
  // The workers are all busy: the memory waits for one of them.
  auto busy = std::make_unique<WorkerPoolGate>();
  app().router().go(QStringLiteral("/traffic"));
  QVariantAnimation *transition = pausedChange(app().shell());
  ASSERT_NE(transition, nullptr);
  QWidget *traffic = app().shell()->currentPage();
  // The turn that built the new page ends; the memory cannot come yet.
  QCoreApplication::processEvents();
  ASSERT_TRUE(cover->awaitsSpareFor(home));

  for (const int ms : {20, 40}) {
    transition->setCurrentTime(ms);
    EXPECT_FALSE(cover->isVisible()) << ms;
    EXPECT_EQ(cover->picturedPage(), nullptr) << ms;
    EXPECT_EQ(app().shell()->pageArea()->currentWidget(), home) << ms;
  }
  busy->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 2; }, kEventWaitMs));
  drawPictureFrames(transition, 55, home, cover);
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(cover->picturedPage(), home);
  // Drawn into the memory made for it.
  EXPECT_EQ(cover->spareCount(), 1);
  transition->setCurrentTime(220);
  settle();
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), traffic);

  // Spares are kept for a while: a window left alone gives them back, and
  // the next change makes them again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 0; }, kEventWaitMs));
  busy = std::make_unique<WorkerPoolGate>();
  app().router().go(QStringLiteral("/settings"));
  transition = pausedChange(app().shell());
  ASSERT_NE(transition, nullptr);
  QWidget *settings = app().shell()->currentPage();
  ASSERT_TRUE(cover->awaitsSpareFor(traffic));
  // The building turn ends; a frame lays the new page out.
  QCoreApplication::processEvents();
  ASSERT_TRUE(letThePageBeWhole(app().shell()));
  transition->setCurrentTime(115);
  transition->setCurrentTime(120);
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), traffic);
  transition->setCurrentTime(130);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), settings);
  transition->setCurrentTime(140);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_EQ(cover->opacity(), 0.0);
  busy->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 2; }, kEventWaitMs));
  EXPECT_TRUE(drawPictureFrames(transition, 150, settings, cover));
  EXPECT_EQ(cover->picturedPage(), settings);
  EXPECT_EQ(cover->spareCount(), 1);
  EXPECT_EQ(cover->picture().toImage(), settings->grab().toImage());
  EXPECT_GT(cover->opacity(), 0.0);
  transition->setCurrentTime(220);
  settle();
  EXPECT_FALSE(cover->isVisible());
  EXPECT_TRUE(settings->isVisible());
}

// Frames that come late (a busy window) take one costly step each all the
// same: the new page laid out, the old page's picture, the new page shown,
// its picture; never two
// in one frame. Meanwhile the fade waits at its middle, where neither page
// shows, and goes on from there.
// Past the middle the old page would show at no opacity: the first of them
// takes no picture of it, the cover shows the background alone.
TEST_F(RoutesViews, ALateFrameTakesOneStepOfThePageChange) {
  QWidget *home = app().shell()->currentPage();
  app().router().go(QStringLiteral("/settings"));
  QVariantAnimation *transition = pausedChangeWithItsMemory(app().shell(), home);
  ASSERT_NE(transition, nullptr);
  QWidget *settings = app().shell()->currentPage();
  PageFadeCover *cover = app().shell()->pageFadeCover();
  PaintCount page(settings);
  const qsizetype spares = cover->spareCount();

  // (The new page laid out.)
  transition->setCurrentTime(170);
  transition->setCurrentTime(180);
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_EQ(cover->spareCount(), spares);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), home);
  EXPECT_EQ(cover->opacity(), 0.0);
  transition->setCurrentTime(190);
  EXPECT_EQ(app().shell()->pageArea()->currentWidget(), settings);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_EQ(page.paints, 0);
  EXPECT_EQ(cover->opacity(), 0.0);
  EXPECT_TRUE(drawPictureFrames(transition, 200, settings, cover));
  EXPECT_EQ(cover->picturedPage(), settings);
  EXPECT_GT(cover->opacity(), 0.0);
  transition->setCurrentTime(220);
  settle();
  EXPECT_FALSE(cover->isVisible());
  EXPECT_TRUE(settings->isVisible());
}

// A large page would cost a whole drawing of itself for every frame of the
// fade: the frames draw the picture taken once, the page is drawn when it
// shows for real.
TEST_F(RoutesViews, PageChangeFramesDrawAPictureNotThePage) {
  QWidget *home = app().shell()->currentPage();
  app().router().go(QStringLiteral("/settings"));
  QVariantAnimation *transition = pausedChangeWithItsMemory(app().shell(), home);
  ASSERT_NE(transition, nullptr);
  QWidget *settings = app().shell()->currentPage();
  PageFadeCover *cover = app().shell()->pageFadeCover();
  // The frames of the change: the new page laid out, the old page's
  // picture, the new page shown, its picture.
  transition->setCurrentTime(100);
  drawPictureFrames(transition, 106, home, cover);
  transition->setCurrentTime(112);
  drawPictureFrames(transition, 125, settings, cover);
  PaintCount page(settings);
  PaintCount frames(cover);
  for (const int ms : {130, 150, 170, 190, 210}) {
    transition->setCurrentTime(ms);
    app().shell()->window()->repaint();
  }
  EXPECT_EQ(page.paints, 0);
  EXPECT_GE(frames.paints, 5);

  transition->setCurrentTime(220);
  settle();
  app().shell()->window()->repaint();
  EXPECT_GT(page.paints, 0);
}

// The resizes a widget and everything in it receive, as they come.
class ResizeLog : public QObject {
public:
  explicit ResizeLog(QWidget *root) {
    root->installEventFilter(this);
    for (QWidget *child : root->findChildren<QWidget *>()) {
      child->installEventFilter(this);
    }
  }
  QList<std::pair<QObject *, QSize>> resizes;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Resize) {
      resizes.append({watched, static_cast<QResizeEvent *>(event)->size()});
    }
    return false;
  }
};

// Building a large page, laying it out and taking a picture of a large page
// each hold the window for a while: never two in one turn, and never taking
// the old page apart in the turn that ends the change, where the new page is
// drawn.
TEST_F(RoutesViews, TheCostlyStepsOfAPageChangeGoInTurnsOfTheirOwn) {
  PageFadeCover *cover = app().shell()->pageFadeCover();
  QWidget *home = app().shell()->currentPage();
  app().router().go(QStringLiteral("/traffic"));
  finishPageChange();
  settle();
  // The memory of the pictures is kept from the change before: only the
  // turn holds the picture back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 2; }, kEventWaitMs));
  QPointer<QWidget> traffic(app().shell()->currentPage());
  ASSERT_NE(traffic.data(), home);
  app().router().go(QStringLiteral("/settings"));
  QVariantAnimation *transition = pausedChange(app().shell());
  ASSERT_NE(transition, nullptr);
  ASSERT_FALSE(cover->awaitsSpareFor(traffic));
  QWidget *settings = app().shell()->currentPage();
  ResizeLog layout(settings);
  transition->setCurrentTime(20);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_FALSE(cover->isVisible());
  EXPECT_TRUE(layout.resizes.isEmpty());
  QCoreApplication::processEvents();
  // The settings page makes its later sections in turns of its own: frames
  // before it is whole lay nothing out.
  ASSERT_TRUE(isPageBuilding(settings));
  transition->setCurrentTime(30);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_TRUE(layout.resizes.isEmpty());
  ASSERT_TRUE(letThePageBeWhole(app().shell()));
  // The new page is laid out in a frame of its own, once, at the size of
  // the place it takes.
  transition->setCurrentTime(40);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  ASSERT_FALSE(layout.resizes.isEmpty());
  EXPECT_EQ(layout.resizes.front(), std::make_pair(static_cast<QObject *>(settings), app().shell()->pageArea()->size()));
  const qsizetype laidOut = layout.resizes.size();
  // The old page's picture lays out nothing of it (drawing any part of the
  // window sends every widget in it what it put off).
  EXPECT_TRUE(drawPictureFrames(transition, 50, traffic, cover));
  EXPECT_EQ(cover->picturedPage(), traffic.data());
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(layout.resizes.size(), laidOut);

  transition->setCurrentTime(112);
  transition->setCurrentTime(130);
  // Started before the change ends, so never later than the page left's
  // own time.
  QElapsedTimer sinceTheEnd;
  sinceTheEnd.start();
  transition->setCurrentTime(220);
  EXPECT_FALSE(cover->isVisible());
  // What was posted as the change ended (the new page's drawing among it)
  // is handled without the old page being taken apart.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(traffic.isNull());
  EXPECT_FALSE(traffic->isVisible());
  // Nor in the turn after, should the drawing's turn outlast a few
  // milliseconds. (A machine slow enough to have spent the page left's
  // time by then cannot tell.)
  QThread::msleep(5);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (sinceTheEnd.elapsed() < 40) {
    EXPECT_FALSE(traffic.isNull());
  }
  EXPECT_EQ(app().shell()->pageArea()->count(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return traffic.isNull(); }, kEventWaitMs));

  // A change replaced in the turn that began it (two clicks handled in one
  // turn) leaves the call it posted behind: it does not end the building
  // turn of the change that replaced it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->spareCount() == 2; }, kEventWaitMs));
  app().router().go(QStringLiteral("/traffic"));
  QPointer<QVariantAnimation> replaced(app().shell()->pageTransition());
  ASSERT_FALSE(replaced.isNull());
  app().router().go(QStringLiteral("/home"));
  transition = pausedChange(app().shell());
  ASSERT_NE(transition, nullptr);
  ASSERT_NE(transition, replaced.data());
  // A stopped animation is deleted later, not at once: its call comes first.
  ASSERT_FALSE(replaced.isNull());
  QCoreApplication::sendPostedEvents(replaced.data(), QEvent::MetaCall);
  // The page left by the replacing change is the one the replaced change
  // had begun to show.
  QWidget *leaving = app().shell()->pageArea()->currentWidget();
  ASSERT_FALSE(cover->awaitsSpareFor(leaving));
  transition->setCurrentTime(20);
  EXPECT_EQ(cover->picturedPage(), nullptr);
  EXPECT_FALSE(cover->isVisible());
  QCoreApplication::processEvents();
  transition->setCurrentTime(40);
  drawPictureFrames(transition, 50, leaving, cover);
  EXPECT_EQ(cover->picturedPage(), leaving);
  transition->setCurrentTime(220);
  settle();
}

TEST_F(RoutesViews, PageChangeEndsOnItsOwnWithinItsDuration) {
  app().router().go(QStringLiteral("/traffic"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return app().shell()->pageTransition() == nullptr; }, kEventWaitMs));
  EXPECT_EQ(app().shell()->pageArea()->count(), 1);
  EXPECT_TRUE(app().shell()->currentPage()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !app().shell()->pageFadeCover()->isVisible(); }, kEventWaitMs));
}

// The end of a change draws the new page for real: the cover, then showing
// it as it is, goes a part per turn, the top first, so that no turn draws
// the whole page; what is still covered shows the picture in its place. A change begun
// meanwhile, or a window resized, takes it away at once.
TEST_F(RoutesViews, TheCoverGoesAPartPerTurnOnceTheChangeHasRunItsCourse) {
  PageFadeCover *cover = app().shell()->pageFadeCover();
  const QRect area = app().shell()->pageArea()->geometry();
  for (const char *end : {"its course", "a new change", "a resize"}) {
    SCOPED_TRACE(end);
    QWidget *leaving = app().shell()->currentPage();
    app().router().go(QString::fromLatin1(app().router().location() == QLatin1String("/settings") ? "/policy"
                                                                                                 : "/settings"));
    QVariantAnimation *transition = pausedChangeWithItsMemory(app().shell(), leaving);
    ASSERT_NE(transition, nullptr);
    QWidget *entering = app().shell()->currentPage();
    const int parts = PageFadeCover::pictureParts(entering);
    ASSERT_GT(parts, 1);
    transition->setCurrentTime(40);
    drawPictureFrames(transition, 55, leaving, cover);
    transition->setCurrentTime(112);
    drawPictureFrames(transition, 130, entering, cover);
    transition->setCurrentTime(220);
    // The first part is gone; the rest is covered by the picture of it.
    EXPECT_TRUE(cover->isVisible());
    EXPECT_TRUE(cover->isUncovering());
    EXPECT_EQ(cover->picturedPage(), entering);
    EXPECT_EQ(cover->geometry().bottom(), area.bottom());
    EXPECT_EQ(cover->geometry().top(), area.top() + area.height() / parts);
    const QImage during = app().shell()->window()->grab().toImage().copy(area);
    const QImage picture = cover->picture().toImage();
    if (QLatin1String(end) == QLatin1String("a new change")) {
      app().router().go(QStringLiteral("/home"));
      EXPECT_FALSE(cover->isUncovering());
      EXPECT_EQ(cover->geometry(), area);
      finishPageChange();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !cover->isVisible(); }, kEventWaitMs));
      continue;
    }
    if (QLatin1String(end) == QLatin1String("a resize")) {
      const QSize size = app().size();
      app().resize(size + QSize(0, 40));
      QCoreApplication::processEvents();
      EXPECT_FALSE(cover->isVisible());
      EXPECT_EQ(cover->picturedPage(), nullptr);
      EXPECT_EQ(cover->geometry(), app().shell()->pageArea()->geometry());
      app().resize(size);
      settle();
      continue;
    }
    // A part per turn at most (a pass of the loop, however long it takes).
    int top = cover->geometry().top();
    for (int turn = 0; turn < 200 && cover->isVisible(); ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      if (cover->isVisible()) {
        EXPECT_LE(cover->geometry().top() - top, area.height() / parts + 1) << turn;
        top = cover->geometry().top();
      }
    }
    EXPECT_FALSE(cover->isVisible());
    EXPECT_EQ(cover->picturedPage(), nullptr);
    EXPECT_EQ(cover->geometry(), area);
    // What stayed covered showed the picture where the page lies.
    const QRect covered(0, area.height() / parts, area.width(), area.height() - area.height() / parts);
    EXPECT_EQ(during.copy(covered).convertToFormat(QImage::Format_RGB32),
              picture.copy(covered).convertToFormat(QImage::Format_RGB32));
  }
}

TEST_F(RoutesViews, StatusCardOpensHome) {
  app().router().go(QStringLiteral("/settings"));
  finishPageChange();
  click(app().shell()->sidebar()->statusCard());
  EXPECT_EQ(app().router().location(), QStringLiteral("/home"));
}

TEST_F(RoutesViews, WindowButtonsFollowTheCloseToTrayRule) {
  int minimized = 0;
  int hidden = 0;
  int closed = 0;
  bool trayReady = true;
  app().setWindowActions(ShellWindowActions{
      [&] { ++minimized; },
      [&] { return trayReady; },
      [&]() -> QCoro::Task<void> {
        ++hidden;
        co_return;
      },
      [&] { ++closed; },
  });
  auto *minimize = find<QAbstractButton>(QStringLiteral("desktop-window-minimize"));
  auto *close = find<QAbstractButton>(QStringLiteral("desktop-window-close"));
  ASSERT_NE(minimize, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(minimize->toolTip(), QStringLiteral("Minimize"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));

  click(minimize);
  EXPECT_EQ(minimized, 1);

  // "close_to_tray" defaults to on: with the tray ready the window hides.
  click(close);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(closed, 0);

  trayReady = false;
  click(close);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(closed, 1);

  trayReady = true;
  appStorageProvider(*m_container).setCloseToTray(false);
  click(close);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(closed, 2);

  // A value of another type reads as the default, on.
  appStorageProvider(*m_container).box()->put(QStringLiteral("close_to_tray"), json::fromQString(QStringLiteral("true")));
  click(close);
  EXPECT_EQ(hidden, 2);
  EXPECT_EQ(closed, 2);

  setLanguage(QStringLiteral("zh"));
  EXPECT_EQ(minimize->toolTip(), QStringLiteral("最小化"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("关闭"));
}

TEST_F(RoutesViews, LanguageFollowsTheSettingEverywhere) {
  setLanguage(QStringLiteral("de"));
  EXPECT_EQ(app().language(), QStringLiteral("de"));
  EXPECT_EQ(navItem(QStringLiteral("/nodes"))->label(), QStringLiteral("Knoten"));
  EXPECT_EQ(navItem(QStringLiteral("/deployment"))->label(), QStringLiteral("Bereitstellung"));
  EXPECT_EQ(app().locale().language(), QLocale::German);
  EXPECT_EQ(app().layoutDirection(), Qt::LeftToRight);
  setLanguage(QStringLiteral("la"));
  // Latin texts, the toolkit's own texts in English.
  EXPECT_EQ(navItem(QStringLiteral("/deployment"))->label(), QStringLiteral("Instructio"));
  EXPECT_EQ(app().locale().language(), QLocale::English);
  setLanguage(QStringLiteral("ar"));
  EXPECT_EQ(app().layoutDirection(), Qt::RightToLeft);
}

TEST_F(RoutesViews, ASidebarLabelCutToFitOffersItselfWholeAsATooltip) {
  struct Case {
    const char *language;
    const char *path;
    bool cut;
  };
  // The sidebar widens for the longest entries (Russian, Spanish); an entry
  // still cut, in a column narrower than its label, offers the whole label.
  const std::vector<Case> cases = {
      {"ru", "/policy", false},        {"ru", "/process-rules", false}, {"ru", "/nodes", false},
      {"es", "/process-rules", false}, {"en", "/policy", false},        {"en", "/process-rules", false},
  };
  for (const Case &testCase : cases) {
    SCOPED_TRACE(std::string(testCase.language) + " " + testCase.path);
    setLanguage(QString::fromLatin1(testCase.language));
    SidebarNavItem *item = navItem(QString::fromLatin1(testCase.path));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip(), testCase.cut ? item->label() : QString());
  }
  SidebarNavItem *item = navItem(QStringLiteral("/process-rules"));
  item->resize(120, item->height());
  EXPECT_EQ(item->toolTip(), item->label());
}

TEST_F(RoutesViews, TheTitleBarIconKeepsItsGapFromTheWindowEdgeInBothDirections) {
  for (const char *language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    setLanguage(QString::fromLatin1(language));
    auto *bar = find<QWidget>(QStringLiteral("shell-title-bar"));
    auto *icon = find<QWidget>(QStringLiteral("shell-app-icon"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(icon, nullptr);
    const QRect onBar(icon->mapTo(bar, QPoint(0, 0)), icon->size());
    const bool rtl = bar->layoutDirection() == Qt::RightToLeft;
    EXPECT_EQ(rtl, QString::fromLatin1(language) == QLatin1String("ar"));
    EXPECT_EQ(rtl ? bar->width() - 1 - onBar.right() : onBar.left(), 14);
  }
}
