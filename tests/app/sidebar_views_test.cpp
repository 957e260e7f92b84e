// The sidebar's status card in every core state, its ticking duration and exit
// line, and the free-subscription prompt, driven through the dashboard model
// and the node lists.
#include "features/nodes/models/node_name.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "shell_views_fixture.h"

#include "shared/theme/app_theme.h"
#include "app/desktop_shell.h"
#include "app/sidebar.h"
#include "app/sidebar_free_import_item.h"
#include "app/sidebar_nav_item.h"
#include "app/app_router.h"
#include "base/i18n/app_language.h"
#include "app/sidebar_pulse.h"
#include "app/sidebar_pulsing_dot.h"
#include "app/sidebar_status_card.h"
#include "features/connect/services/format_duration.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "support/event_wait.h"
#include "support/fake_free_catalog.h"
#include "support/test_environment.h"
#include "base/async/async.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/widgets/country_flag.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace zarv;
using namespace zarv::test;
using std::chrono::seconds;

class SidebarViews : public ShellViewsTest {
protected:
  QString text(const char *name) {
    auto *view = find<OverflowTooltipText>(QString::fromLatin1(name));
    return view != nullptr ? view->text() : QStringLiteral("<missing>");
  }
  bool visible(const char *name) {
    QWidget *widget = find(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisible();
  }
  SidebarStatusCard *card() { return app().shell()->sidebar()->statusCard(); }

  FakeFreeCatalog m_free;
};

TEST_F(SidebarViews, StatusCardInEveryState) {
  const AppTheme theme = AppTheme::dark();
  struct Case {
    MihomoStatus status;
    const char *statusText;
    const char *title;
    QColor colour;
    bool exit; // the outlet's line
    bool hint; // "Click to connect from Home"
  };
  const Case cases[] = {
      // Connected, the large line says "Online"; in any other state it
      // repeats the status, so connecting or recovering never reads "Offline".
      // While a connection is made or ended the card names its outlet and
      // does not ask for a connect.
      {MihomoStatus::disconnected, "Disconnected", "Disconnected", theme.textDim, false, true},
      {MihomoStatus::connecting, "Connecting...", "Connecting...", theme.textDim, true, false},
      {MihomoStatus::connected, "Connected · Secure", "Online", theme.active, true, false},
      {MihomoStatus::recovering, "Connection interrupted, recovering", "Connection interrupted, recovering",
       theme.textDim, false, true},
      {MihomoStatus::disconnecting, "Disconnecting...", "Disconnecting...", theme.textDim, true, false},
      {MihomoStatus::error, "Error", "Error", theme.danger, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(mihomoStatusName(c.status).toStdString());
    setDashboard(c.status, seconds(c.status == MihomoStatus::connected ? 42 : 0), QStringLiteral("Exit A"),
                 QStringLiteral("SG"));
    const bool connected = c.status == MihomoStatus::connected;
    EXPECT_EQ(text("sidebar-status-text"), QString::fromUtf8(c.statusText));
    EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("sidebar-status-text"))->textColor(), c.colour);
    EXPECT_EQ(card()->dot()->color(), c.colour);
    EXPECT_EQ(text("sidebar-status-title"), QString::fromUtf8(c.title));
    EXPECT_EQ(card()->isConnectedLook(), connected);
    EXPECT_EQ(visible("sidebar-connected-node"), c.exit);
    if (c.exit) {
      EXPECT_EQ(text("sidebar-exit-name"), isolatedName(QStringLiteral("Exit A")));
    }
    EXPECT_EQ(visible("sidebar-connected-duration"), connected);
    EXPECT_EQ(visible("sidebar-connect-hint"), c.hint);
    if (c.hint) {
      EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("Click to connect from Home"));
    }
    // Every line shown fits the card.
    for (const char *line : {"sidebar-status-text", "sidebar-status-title", "sidebar-connected-node",
                             "sidebar-connect-hint", "sidebar-connected-duration"}) {
      QWidget *widget = find(QString::fromLatin1(line));
      if (widget != nullptr && widget->isVisible()) {
        EXPECT_TRUE(card()->rect().contains(QRect(widget->mapTo(card(), QPoint(0, 0)), widget->size()))) << line;
      }
    }
  }
}

// While a connection is made the card names its outlet instead of asking
// for a connect, in every language and at the window's sizes.
TEST_F(SidebarViews, ConnectingNamesTheOutletAtEverySize) {
  atEverySizeAndLanguage([&](QSize size, const QString &language) {
    app().router().go(QStringLiteral("/home"));
    finishPageChange();
    setDashboard(MihomoStatus::connecting, seconds(0), QStringLiteral("Tokyo Premium 03"), QStringLiteral("JP"));
    EXPECT_FALSE(visible("sidebar-connect-hint"));
    ASSERT_TRUE(visible("sidebar-connected-node"));
    auto *name = find<OverflowTooltipText>(QStringLiteral("sidebar-exit-name"));
    EXPECT_EQ(name->text(), isolatedName(QStringLiteral("Tokyo Premium 03")));
    const QRect inCard(name->mapTo(card(), QPoint(0, 0)), name->size());
    EXPECT_TRUE(card()->rect().contains(inCard));
    EXPECT_TRUE(app().grab().save(screenshotPath(
        QStringLiteral("sidebar-connecting-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
  });
}

// The error state names its cause instead of a bare "Error".
TEST_F(SidebarViews, AnErrorShowsItsMessage) {
  setDashboard(MihomoStatus::error);
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("Click to connect from Home")) << "no message: the hint";
  MihomoState state;
  state.status = MihomoStatus::error;
  state.errorMessage = QStringLiteral("The core stopped:\nconfig.yaml is unreadable");
  mihomoStateProvider(*m_container).setValue(state);
  settle();
  EXPECT_TRUE(visible("sidebar-connect-hint"));
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("The core stopped: config.yaml is unreadable"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("sidebar-connect-hint"))->textColor(), AppTheme::dark().danger);
  setDashboard(MihomoStatus::disconnected);
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("Click to connect from Home"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("sidebar-connect-hint"))->textColor(), AppTheme::dark().textDim);
}

// The card has the same height while the connection comes up as once it is
// up, at every size and in the languages tried: the navigation below it
// stays where a click aims. Disconnecting keeps it too.
TEST_F(SidebarViews, TheCardKeepsItsHeightWhenTheConnectionComesUp) {
  for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
    for (const char *code : {"en", "zh", "ar"}) {
      SCOPED_TRACE(std::string(code) + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height()).toStdString());
      setLanguage(QString::fromLatin1(code));
      app().resize(size);
      settle();
      QWidget *home = find(QStringLiteral("sidebar-nav-home"));
      ASSERT_NE(home, nullptr);
      const auto where = [&] {
        settle();
        return std::make_pair(card()->height(), home->mapTo(&app(), QPoint(0, 0)).y());
      };
      setDashboard(MihomoStatus::connecting, seconds(0), QStringLiteral("Tokyo Premium 03"), QStringLiteral("JP"));
      const auto connecting = where();
      setDashboard(MihomoStatus::connected, seconds(5), QStringLiteral("Tokyo Premium 03"), QStringLiteral("JP"));
      const auto connected = where();
      setDashboard(MihomoStatus::disconnecting, seconds(0), QStringLiteral("Tokyo Premium 03"), QStringLiteral("JP"));
      const auto disconnecting = where();
      EXPECT_EQ(connecting, connected);
      EXPECT_EQ(disconnecting, connected);
      EXPECT_FALSE(visible("sidebar-connected-duration")) << "the room stays, not the line";
    }
  }
}

// The card's failure goes when the user picks another node, as Home's line
// does, and the core's own log line never shows: plain words instead.
TEST_F(SidebarViews, AnOldFailureGoesAndACoreLineReadsInPlainWords) {
  MihomoState state;
  state.status = MihomoStatus::error;
  state.errorMessage = QStringLiteral("MihomoStartException: time=\"2026-12-16T13:40:01Z\" level=fatal "
                                      "msg=\"Parse config error: proxy 0: missing type\"");
  mihomoStateProvider(*m_container).setValue(state);
  settle();
  EXPECT_EQ(text("sidebar-status-text"), QStringLiteral("Error"));
  EXPECT_EQ(text("sidebar-connect-hint"),
            QStringLiteral("The proxy core stopped with an error. Choose another node or check its settings; details "
                           "are in the log."));
  setLanguage(QStringLiteral("zh"));
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("代理内核出错并已停止。请选择其他节点或检查节点设置；详情见日志。"));
  EXPECT_FALSE(text("sidebar-connect-hint").contains(QStringLiteral("level=")));
  EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("sidebar-core-line-zh.png"))));
  setLanguage(QStringLiteral("en"));

  // Another node: the card reads as disconnected, with the way to connect.
  currentNodeIdProvider(*m_container).set(42);
  settle();
  EXPECT_EQ(text("sidebar-status-text"), QStringLiteral("Disconnected"));
  EXPECT_EQ(text("sidebar-status-title"), QStringLiteral("Disconnected"));
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("Click to connect from Home"));
  EXPECT_EQ(card()->dot()->color(), AppTheme::dark().textDim);
}

TEST_F(SidebarViews, ConnectedThroughAGroupCountsUpEverySecond) {
  setDashboard(MihomoStatus::connected, seconds(3598), QStringLiteral("Asia group"), QStringLiteral("JP"), true);
  EXPECT_TRUE(visible("sidebar-group-icon"));
  EXPECT_FALSE(visible("country-flag"));
  EXPECT_EQ(text("sidebar-exit-name"), isolatedName(QStringLiteral("Asia group")));
  EXPECT_EQ(text("sidebar-duration-text"), QStringLiteral("00:59:58"));
  m_clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(text("sidebar-duration-text"), QStringLiteral("00:59:59"));
  m_clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(text("sidebar-duration-text"), QStringLiteral("01:00:00"));
}

TEST_F(SidebarViews, ConnectedThroughANodeShowsItsFlag) {
  setDashboard(MihomoStatus::connected, seconds(5), QStringLiteral("Tokyo 03"), QStringLiteral("jp"));
  ASSERT_TRUE(visible("country-flag"));
  EXPECT_EQ(find<CountryFlag>(QStringLiteral("country-flag"))->countryCode(), QStringLiteral("JP"));
  EXPECT_EQ(find<CountryFlag>(QStringLiteral("country-flag"))->flagCode(), QStringLiteral("jp"));
  EXPECT_EQ(find<CountryFlag>(QStringLiteral("country-flag"))->size(), QSize(16, 12)) << "a 4:3 flag at size 16";
  EXPECT_FALSE(visible("sidebar-group-icon"));
  EXPECT_EQ(text("sidebar-exit-name"), isolatedName(QStringLiteral("Tokyo 03")));
}

TEST_F(SidebarViews, ConnectedWithoutExitNameHasNoExitLine) {
  setDashboard(MihomoStatus::connected, seconds(5), QString(), QStringLiteral("JP"));
  EXPECT_FALSE(visible("sidebar-connected-node"));
  EXPECT_TRUE(visible("sidebar-connected-duration"));
}

TEST_F(SidebarViews, LongStatusIsCutAndShownWholeInATooltip) {
  setLanguage(QStringLiteral("ru"));
  setDashboard(MihomoStatus::recovering);
  auto *status = find<OverflowTooltipText>(QStringLiteral("sidebar-status-text"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Соединение прервано, восстановление"));
  EXPECT_TRUE(status->isOverflowing());
  EXPECT_EQ(status->effectiveTooltip(), status->text());
  // A short one fits and offers no tooltip.
  setDashboard(MihomoStatus::error);
  EXPECT_FALSE(status->isOverflowing());
  EXPECT_TRUE(status->effectiveTooltip().isEmpty());
}

TEST_F(SidebarViews, StatusTextsFollowTheLanguage) {
  setLanguage(QStringLiteral("zh"));
  setDashboard(MihomoStatus::connected, seconds(1), QStringLiteral("x"));
  EXPECT_EQ(text("sidebar-status-text"), QStringLiteral("已连接 · 安全"));
  EXPECT_EQ(text("sidebar-status-title"), QStringLiteral("在线"));
  setDashboard(MihomoStatus::disconnected);
  EXPECT_EQ(text("sidebar-connect-hint"), QStringLiteral("点击卡片前往首页连接"));
  setLanguage(QStringLiteral("ja"));
  EXPECT_EQ(text("sidebar-status-text"), QStringLiteral("未接続"));
}

TEST_F(SidebarViews, PulsingDotBreathesBetweenFullAndFaint) {
  SidebarPulsingDot *dot = card()->dot();
  QVariantAnimation *ctrl = dot->animation();
  EXPECT_EQ(ctrl->duration(), 3600);
  EXPECT_EQ(ctrl->loopCount(), -1);
  ctrl->setCurrentTime(0);
  EXPECT_NEAR(dot->currentOpacity(), 1.0, 1e-6);
  ctrl->setCurrentTime(1800);
  EXPECT_NEAR(dot->currentOpacity(), 0.4, 1e-6);
  ctrl->setCurrentTime(3599);
  EXPECT_GT(dot->currentOpacity(), 0.99);
}

TEST_F(SidebarViews, FreeImportPromptOnlyForAnEmptyStart) {
  m_container->overrideProvider<FreeSubscriptionsProviderKey>(m_free.make());
  NodesNotifier &nodes = holdNodesLoading(); // still loading
  Sidebar *sidebar = app().shell()->sidebar();
  EXPECT_EQ(sidebar->freeImportItem(), nullptr);

  waitForTask(nodes.build());
  settle();
  SidebarFreeImportItem *prompt = sidebar->freeImportItem();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->objectName(), QStringLiteral("sidebar-free-import-prompt"));
  EXPECT_EQ(prompt->text(), QStringLiteral("Import free subscription"));
  EXPECT_EQ(prompt->cursor().shape(), Qt::PointingHandCursor);
  // The last item of the list: after the settings entry.
  QWidget *settings = find(QStringLiteral("sidebar-nav-settings"));
  EXPECT_GT(prompt->geometry().top(), settings->geometry().bottom());

  // Opacity pulses between 0.72 and 1.0 over 1800 ms each way.
  prompt->pulse()->setCurrentTime(0);
  EXPECT_NEAR(prompt->currentOpacity(), 0.72, 1e-6);
  prompt->pulse()->setCurrentTime(1800);
  EXPECT_NEAR(prompt->currentOpacity(), 1.0, 1e-6);

  QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->rect().center());
  settle();
  // The import dialog opens on its free-subscription tab.
  auto *dialog = app().window()->findChild<ImportSubscriptionDialog *>(QStringLiteral("import-subscription-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->freeMode());
  dialog->done(QDialog::Rejected);
  settle();

  storeNodeLists(0, 1); // one subscription
  EXPECT_EQ(sidebar->freeImportItem(), nullptr);
  EXPECT_EQ(find(QStringLiteral("sidebar-free-import-prompt")), nullptr);
  storeNodeLists(0, 0);
  ASSERT_NE(sidebar->freeImportItem(), nullptr);
  storeNodeLists(1, 0); // one node
  EXPECT_EQ(sidebar->freeImportItem(), nullptr);
}

// A build without the free-subscription service does not offer it, however
// empty the start.
TEST_F(SidebarViews, NoFreeImportPromptWithoutTheFreeService) {
  auto catalog = m_free.make(false);
  m_container->overrideProvider<FreeSubscriptionsProviderKey>(std::move(catalog));
  Sidebar *sidebar = app().shell()->sidebar();
  storeNodeLists(0, 0);
  settle();
  EXPECT_EQ(sidebar->freeImportItem(), nullptr);
  EXPECT_EQ(find(QStringLiteral("sidebar-free-import-prompt")), nullptr);
}

TEST_F(SidebarViews, NavigationListScrollsWithoutScrollBars) {
  auto *scroll = find<QScrollArea>(QStringLiteral("sidebar-nav-scroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(find(QStringLiteral("network-sharing-footer")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("sidebar-section-common"))->text(), QStringLiteral("GENERAL"));
}

// Where an entry can be used: shown, wholly inside the visible part of the
// list (not under the footer or a scroll cue), and the widget under its
// centre is the entry itself. Empty when it can; else what is wrong.
static QString unreachable(Sidebar *sidebar, SidebarNavItem *item) {
  if (!item->isVisible()) {
    return QStringLiteral("hidden");
  }
  QWidget *viewport = sidebar->navScrollArea()->viewport();
  const QRect inViewport(item->mapTo(viewport, QPoint(0, 0)), item->size());
  if (!viewport->rect().contains(inViewport)) {
    return QStringLiteral("outside the list's visible part (%1..%2 of %3)")
        .arg(inViewport.top())
        .arg(inViewport.bottom())
        .arg(viewport->height());
  }
  QWidget *footer = sidebar->findChild<QWidget *>(QStringLiteral("network-sharing-footer"));
  const QRect inSidebar(item->mapTo(sidebar, QPoint(0, 0)), item->size());
  if (footer != nullptr && footer->isVisible() && inSidebar.bottom() >= footer->geometry().top()) {
    return QStringLiteral("reaches under the footer");
  }
  if (!sidebar->rect().contains(inSidebar)) {
    return QStringLiteral("outside the sidebar");
  }
  for (const QPoint point : {inSidebar.center(), inSidebar.topLeft() + QPoint(20, 4),
                             inSidebar.bottomRight() - QPoint(20, 4)}) {
    QWidget *hit = sidebar->childAt(point);
    if (hit != item) {
      return QStringLiteral("covered by %1").arg(hit != nullptr ? hit->objectName() : QStringLiteral("nothing"));
    }
  }
  return {};
}

// On the window a 1280 x 720 display gives and on the smallest one a display
// gives (an 800 x 600 work area), in every language, disconnected and
// connected through a group with a long name: every entry of the route
// table's sidebar is in view without scrolling, and a real click on it opens
// its page.
TEST_F(SidebarViews, EveryEntryInViewAndClickableOnSmallWindows) {
  Sidebar *sidebar = app().shell()->sidebar();
  struct State {
    const char *name;
    MihomoStatus status;
    bool group;
  };
  const State states[] = {{"disconnected", MihomoStatus::disconnected, false},
                          {"connected through a node", MihomoStatus::connected, false},
                          {"connected through a group", MihomoStatus::connected, true},
                          {"error", MihomoStatus::error, false}};
  for (const QSize window : {QSize(1240, 680), QSize(1216, 704), QSize(784, 584)}) {
    app().resize(window);
    for (const AppLanguage &language : AppLanguage::all()) {
      setLanguage(language.code);
      for (const State &state : states) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3 %4")
                         .arg(window.width())
                         .arg(window.height())
                         .arg(language.code, QString::fromLatin1(state.name))
                         .toStdString());
        setDashboard(state.status, seconds(3725), QStringLiteral("Frankfurt premium line with a long name"),
                     QStringLiteral("DE"), state.group);
        settle();
        for (const NavEntry &entry : Sidebar::entries()) {
          auto *item = find<SidebarNavItem>(QStringLiteral("sidebar-nav-") + entry.path.mid(1));
          ASSERT_NE(item, nullptr) << entry.path.toStdString();
          EXPECT_EQ(unreachable(sidebar, item), QString()) << entry.path.toStdString();
        }
        EXPECT_FALSE(find(QStringLiteral("sidebar-scroll-down"))->isVisible());
        if (state.group && QStringList{QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}.contains(language.code)) {
          EXPECT_TRUE(app().grab().save(screenshotPath(
              QStringLiteral("sidebar-%1x%2-%3.png").arg(window.width()).arg(window.height()).arg(language.code))));
        }
      }
    }
    // A real click on each entry opens its page (checked in one language:
    // the positions were checked in all of them).
    setLanguage(QStringLiteral("ar"));
    setDashboard(MihomoStatus::connected, seconds(5), QStringLiteral("Exit"), QStringLiteral("SG"), true);
    const QList<NavEntry> entries = Sidebar::entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto *item = find<SidebarNavItem>(QStringLiteral("sidebar-nav-") + it->path.mid(1));
      QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
      finishPageChange();
      settle();
      EXPECT_EQ(app().router().path(), it->path) << window.width();
    }
  }
}

// A fresh start offers the free-subscription prompt below the last entry: on
// the smallest window every entry stays in view with it, and the prompt is
// in view too or the list's cue shows there is more, one click away.
TEST_F(SidebarViews, TheFreeImportPromptLeavesEveryEntryInView) {
  m_container->overrideProvider<FreeSubscriptionsProviderKey>(m_free.make());
  Sidebar *sidebar = app().shell()->sidebar();
  storeNodeLists(0, 0);
  app().resize(784, 584);
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar"), QStringLiteral("th")}) {
    SCOPED_TRACE(language.toStdString());
    setLanguage(language);
    settle();
    ASSERT_NE(sidebar->freeImportItem(), nullptr);
    for (const NavEntry &entry : Sidebar::entries()) {
      auto *item = find<SidebarNavItem>(QStringLiteral("sidebar-nav-") + entry.path.mid(1));
      EXPECT_EQ(unreachable(sidebar, item), QString()) << entry.path.toStdString();
    }
    QWidget *prompt = sidebar->freeImportItem();
    QWidget *viewport = sidebar->navScrollArea()->viewport();
    const auto promptInView = [&] {
      return viewport->rect().contains(QRect(prompt->mapTo(viewport, QPoint(0, 0)), prompt->size()));
    };
    auto *down = find<QAbstractButton>(QStringLiteral("sidebar-scroll-down"));
    if (!promptInView()) {
      EXPECT_TRUE(down->isVisible());
      EXPECT_TRUE(app().grab().save(
          screenshotPath(QStringLiteral("sidebar-784x584-free-prompt-%1.png").arg(language))));
      QTest::mouseClick(down, Qt::LeftButton, {}, down->rect().center());
      settle();
      EXPECT_TRUE(promptInView());
      sidebar->navScrollArea()->verticalScrollBar()->setValue(0);
      settle();
    }
  }
}

// Shorter than any display gives, the list cannot show every entry: a cue at
// its lower edge says there is more, and clicking it brings the last entry
// into view; a cue at the upper edge then leads back.
TEST_F(SidebarViews, AListTooLongForTheWindowShowsAScrollCue) {
  Sidebar *sidebar = app().shell()->sidebar();
  setDashboard(MihomoStatus::connected, seconds(5), QStringLiteral("Exit"), QStringLiteral("SG"));
  app().resize(900, 420);
  settle();
  EXPECT_TRUE(sidebar->isCompact());
  auto *down = find<QAbstractButton>(QStringLiteral("sidebar-scroll-down"));
  auto *up = find<QAbstractButton>(QStringLiteral("sidebar-scroll-up"));
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  auto *settings = find<SidebarNavItem>(QStringLiteral("sidebar-nav-settings"));
  auto *home = find<SidebarNavItem>(QStringLiteral("sidebar-nav-home"));
  EXPECT_TRUE(down->isVisible());
  EXPECT_FALSE(up->isVisible());
  EXPECT_NE(unreachable(sidebar, settings), QString());
  for (int i = 0; i < 10 && down->isVisible(); ++i) {
    QTest::mouseClick(down, Qt::LeftButton, {}, down->rect().center());
    settle();
  }
  EXPECT_FALSE(down->isVisible());
  EXPECT_TRUE(up->isVisible());
  EXPECT_EQ(unreachable(sidebar, settings), QString());
  QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
  finishPageChange();
  EXPECT_EQ(app().router().path(), QStringLiteral("/settings"));
  for (int i = 0; i < 10 && up->isVisible(); ++i) {
    QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
    settle();
  }
  EXPECT_EQ(unreachable(sidebar, home), QString());

  // Tall again: the full spacing and no cue.
  app().resize(1440, 920);
  settle();
  EXPECT_FALSE(sidebar->isCompact());
  EXPECT_FALSE(down->isVisible());
  EXPECT_FALSE(up->isVisible());
}

TEST(FormatDuration, HoursMinutesSecondsWithTwoDigitsAtLeast) {
  struct Case {
    long long secondsValue;
    const char *text;
  };
  const Case cases[] = {{0, "00:00:00"},      {59, "00:00:59"},       {61, "00:01:01"}, {3600, "01:00:00"},
                        {86399, "23:59:59"}, {90061, "25:01:01"}, {360000, "100:00:00"}, {3599, "00:59:59"}, {-5, "00:00:-5"}};
  for (const Case &c : cases) {
    EXPECT_EQ(formatDuration(seconds(c.secondsValue)), QString::fromLatin1(c.text)) << c.secondsValue;
  }
}

// The two pulses tick only while their widget is on screen: not in a hidden
// or minimised window, not while hidden themselves, and each from where it
// stood when it stopped.
TEST(SidebarPulses, StandStillWhileNotOnScreen) {
  QWidget window;
  window.resize(300, 120);
  auto *layout = new QVBoxLayout(&window);
  auto *dot = new SidebarPulsingDot(QColor(0x22, 0xC5, 0x5E), &window);
  auto *prompt = new SidebarFreeImportItem([] {}, &window);
  layout->addWidget(dot);
  layout->addWidget(prompt);
  const auto states = [&] {
    QCoreApplication::processEvents();
    return std::make_pair(dot->pulse()->isRunning(), prompt->pulseDriver()->isRunning());
  };
  const std::pair<bool, bool> both{true, true};
  const std::pair<bool, bool> none{false, false};
  EXPECT_EQ(states(), none);

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(states(), both);
  const qreal start = dot->currentOpacity();
  EXPECT_TRUE(QTest::qWaitFor([&] { return dot->currentOpacity() != start; }, kEventWaitMs));

  window.hide();
  EXPECT_EQ(states(), none);
  const qreal stopped = dot->currentOpacity();
  const qreal promptStopped = prompt->currentOpacity();
  QTest::qWait(3 * SidebarPulse::kIntervalMs);
  EXPECT_EQ(dot->currentOpacity(), stopped);
  EXPECT_EQ(prompt->currentOpacity(), promptStopped);

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(states(), both);
  EXPECT_NEAR(dot->currentOpacity(), stopped, 0.2);

  window.showMinimized();
  EXPECT_EQ(states(), none);
  window.showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(states(), both);

  dot->hide();
  EXPECT_EQ(states(), std::make_pair(false, true));
}
