// The pages in the real window at the smallest size a display gives it
// (784 x 584), at 1280 x 720 and at 1440 x 920, in several languages: every
// text fits its place, nothing lies on anything else, and a table too narrow
// for all its columns shows fewer of them, never cut ones. Each case is also
// saved as a PNG under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/sidebar.h"
#include "app/sidebar_nav_item.h"
#include "app/sidebar_status_card.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/i18n/app_language.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "features/nodes/widgets/node_dialog_parts.h"
#include "features/nodes/widgets/nodes_table.h"
#include "mihomo/mihomo_status.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/toolbar_button.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

const QSize kSmallest(784, 584);
const QSize kMiddle(1280, 720);
const QSize kLarge(1440, 920);

QString sizeName(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

// The header's title font, as the table paints its titles.
QFont headerTitleFont() {
  QFont font = AppTheme::uiFont(10, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return font;
}

class TextFitViews : public ShellViewsTest {
protected:
  void storeNodes(int count) {
    const char *countries[] = {"US", "JP", "SG", "HK", "DE", "GB", "", "KR"};
    const NodeProtocol protocols[] = {NodeProtocol::vlessReality, NodeProtocol::trojan, NodeProtocol::hysteria2,
                                      NodeProtocol::shadowsocks};
    std::vector<OrderedJson> nodes;
    for (int n = 1; n <= count; ++n) {
      Node node;
      node.id = n;
      node.country = QString::fromLatin1(countries[n % 8]);
      node.name = n == 2 ? QStringLiteral("Tokyo premium line with a rather long name") : QStringLiteral("Node %1").arg(n);
      node.protocol = protocols[n % 4];
      node.ipType = n % 3 == 0 ? NodeIpType::home : NodeIpType::idc;
      node.riskScore = (n * 17) % 101;
      node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
      node.server = QStringLiteral("node-%1.example-provider.net").arg(n);
      node.port = 443;
      node.pingLatencyMs = n % 5 == 0 ? -1 : 20 + n * 21;
      node.latencyMs = n % 5 == 0 ? -1 : n % 4 == 0 ? 0 : 40 + n * 29;
      nodes.push_back(node.toJson());
    }
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, {});
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    currentNodeIdProvider(*m_container).set(3);
    settle();
  }

  // The window at `size` showing `route`; the size is asked for after the
  // page is shown, as a window that is made smaller.
  void showAt(const QString &route, QSize size) {
    app().resize(kLarge);
    app().router().go(route);
    finishPageChange();
    settle();
    app().resize(size);
    settle();
  }

  void shoot(const QString &name) { EXPECT_TRUE(app().grab().save(screenshotPath(name))); }

  // A widget's box in the window's coordinates.
  QRect inApp(const QWidget *widget) { return QRect(widget->mapTo(&app(), QPoint(0, 0)), widget->size()); }

  // No two of the visible widgets overlap, and each lies inside `within`.
  void expectApartAndInside(const QList<QWidget *> &widgets, const QRect &within) {
    QList<QWidget *> shown;
    for (QWidget *widget : widgets) {
      if (widget != nullptr && widget->isVisible()) {
        shown.append(widget);
        EXPECT_TRUE(within.contains(inApp(widget))) << widget->objectName().toStdString();
      }
    }
    for (int i = 0; i < shown.size(); ++i) {
      for (int j = i + 1; j < shown.size(); ++j) {
        EXPECT_FALSE(inApp(shown[i]).intersects(inApp(shown[j])))
            << shown[i]->objectName().toStdString() << " / " << shown[j]->objectName().toStdString();
      }
    }
  }

  // The nodes table: the names are in sight, every column shown is wide
  // enough for its title and its texts, and together they fit the view.
  void expectReadableTable(NodesTable *table, int nameAtLeast) {
    QTableView *view = table->view();
    QHeaderView *header = view->horizontalHeader();
    NodesTableModel *model = table->model();
    const QString language = model->language();
    const QFontMetrics title(headerTitleFont());
    ASSERT_FALSE(view->isColumnHidden(NodesTableModel::name));
    EXPECT_GE(header->sectionSize(NodesTableModel::name), nameAtLeast);
    int total = 0;
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      if (view->isColumnHidden(c)) {
        continue;
      }
      total += header->sectionSize(c);
      const QString text = model->headerData(c, Qt::Horizontal).toString();
      if (c == NodesTableModel::handle || c == NodesTableModel::actions || text.isEmpty()) {
        continue;
      }
      // Side padding 2 × 10 (2 × 4 for PING), the sort arrows, the risk legend.
      const bool sorts = c == NodesTableModel::region || c == NodesTableModel::protocol || c == NodesTableModel::ipType ||
                         c == NodesTableModel::risk || c == NodesTableModel::ping || c == NodesTableModel::connection;
      const int needed = title.horizontalAdvance(text) + (c == NodesTableModel::ping ? 8 : 20) + (sorts ? 14 : 0) +
                         (c == NodesTableModel::risk ? 16 : 0);
      EXPECT_GE(header->sectionSize(c), needed) << "column " << c << " " << text.toStdString();
    }
    EXPECT_LE(total, view->viewport()->width());
    if (!view->isColumnHidden(NodesTableModel::status)) {
      // Every status a row can show reads whole in its cell.
      for (const NodeStatus status : {NodeStatus::active, NodeStatus::unreachable, NodeStatus::expired,
                                      NodeStatus::disabled, NodeStatus::unknown}) {
        for (const bool connected : {false, true}) {
          const QSizeF pill = nodePillSize(statusPill(status, connected, language), false);
          EXPECT_GE(header->sectionSize(NodesTableModel::status), pill.width() + 24)
              << statusPill(status, connected, language).text.toStdString();
        }
      }
    }
    if (!view->isColumnHidden(NodesTableModel::risk)) {
      auto *legend = table->findChild<QWidget *>(QStringLiteral("node-risk-help-icon"));
      ASSERT_NE(legend, nullptr);
      const QRect legendInHeader(header->mapFrom(view, legend->geometry().topLeft()), legend->size());
      EXPECT_TRUE(QRect(header->sectionViewportPosition(NodesTableModel::risk), 0,
                        header->sectionSize(NodesTableModel::risk), header->height())
                      .contains(legendInHeader));
    }
  }

  void expectHomeApart(QSize size) {
    EXPECT_EQ(app().size(), size) << "the page holds the window wider";
    QWidget *map = find(QStringLiteral("home-map-area"));
    ASSERT_NE(map, nullptr);
    QWidget *chart = find(QStringLiteral("home-traffic-chart"));
    QWidget *speed = find(QStringLiteral("home-speedtest-slot"));
    QWidget *stats = find(QStringLiteral("home-stats"));
    ASSERT_TRUE(chart != nullptr && speed != nullptr && stats != nullptr);
    expectApartAndInside({chart, speed, stats}, inApp(map));
    // The speed-test card has the height it needs, so its gauge is whole.
    QWidget *card = find(QStringLiteral("speed-test-card"));
    QWidget *gauge = find(QStringLiteral("speed-test-gauge"));
    ASSERT_TRUE(card != nullptr && gauge != nullptr);
    EXPECT_GE(speed->height(), card->minimumSizeHint().height());
    EXPECT_TRUE(inApp(speed).contains(inApp(gauge)));
    EXPECT_GE(gauge->height(), 40);

    QWidget *current = find(QStringLiteral("home-current-node-card"));
    ASSERT_NE(current, nullptr);
    QList<QWidget *> columns;
    for (QWidget *child : current->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
      columns.append(child);
    }
    expectApartAndInside(columns, inApp(current));
    // The policy's name is cut within its column rather than drawn over the next.
    auto *policy = find(QStringLiteral("dashboard-policy-button"));
    auto *policyName = find(QStringLiteral("dashboard-policy-name"));
    ASSERT_TRUE(policy != nullptr && policyName != nullptr);
    EXPECT_TRUE(inApp(policy).contains(inApp(policyName)));
  }

  void expectWholeToolbar(DesktopToolbar *toolbar) {
    ASSERT_NE(toolbar, nullptr);
    OverflowTooltipText *title = toolbar->titleView();
    EXPECT_FALSE(title->isOverflowing()) << title->text().toStdString();
    EXPECT_GE(title->width(), QFontMetrics(title->font()).horizontalAdvance(title->text()));
    QList<QWidget *> parts{title, toolbar->helpButton()};
    for (QWidget *action : toolbar->actions()) {
      parts.append(action);
      if (!action->isVisible()) {
        continue;
      }
      if (auto *button = qobject_cast<ToolbarButton *>(action)) {
        // The label whole, or the icon with the label as its tooltip.
        if (button->isCompact()) {
          EXPECT_EQ(button->toolTip(), button->label());
          EXPECT_GE(button->width(), button->minimumSizeHint().width());
        } else {
          EXPECT_GE(button->width(), button->fullWidth()) << button->label().toStdString();
        }
      } else {
        EXPECT_GE(action->width(), action->sizeHint().width()) << action->objectName().toStdString();
      }
    }
    expectApartAndInside(parts, inApp(toolbar));
  }
};

// The nodes page where a display gives the least room, and at the common
// sizes: the title and the toolbar whole, the chips beside or below the
// search field but never on it, and the table showing the names with the
// columns that fit.
TEST_F(TextFitViews, TheNodesPageIsUsableAtEverySize) {
  storeNodes(8);
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(sizeName(size).toStdString() + " " + code);
      setLanguage(language);
      showAt(QStringLiteral("/nodes"), size);
      shoot(QStringLiteral("fit-nodes-%1-%2.png").arg(language, sizeName(size)));
      EXPECT_EQ(app().size(), size) << "the page holds the window wider";
      expectWholeToolbar(find<DesktopToolbar>(QStringLiteral("nodes-toolbar")));

      auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
      ASSERT_NE(search, nullptr);
      QList<QWidget *> filters{search};
      for (int chip = 0; chip < 6; ++chip) {
        auto *button = find<QPushButton>(QStringLiteral("nodes-chip-%1").arg(chip));
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        filters.append(button);
      }
      expectApartAndInside(filters, inApp(find(QStringLiteral("nodes-filter-bar"))));

      auto *table = find<NodesTable>(QStringLiteral("nodes-own-table"));
      ASSERT_NE(table, nullptr);
      expectReadableTable(table, 150);
      if (size != kSmallest) {
        // With room for them, the latency and the state are always there.
        EXPECT_FALSE(table->view()->isColumnHidden(NodesTableModel::connection));
        EXPECT_FALSE(table->view()->isColumnHidden(NodesTableModel::status));
      }
    }
  }
}

// The columns are sized to the texts of every language, and so is the
// toolbar.
TEST_F(TextFitViews, TheNodesTableReadsWholeInEveryLanguage) {
  storeNodes(8);
  for (const AppLanguage &language : AppLanguage::all()) {
    SCOPED_TRACE(language.code.toStdString());
    setLanguage(language.code);
    for (const QSize size : {kSmallest, kMiddle}) {
      SCOPED_TRACE(sizeName(size).toStdString());
      showAt(QStringLiteral("/nodes"), size);
      EXPECT_EQ(app().size(), size);
      expectWholeToolbar(find<DesktopToolbar>(QStringLiteral("nodes-toolbar")));
      expectReadableTable(find<NodesTable>(QStringLiteral("nodes-own-table")), 150);
    }
  }
}

// The sidebar: every entry whole in every language, the card's hint in the
// interface's font and whole, and a card that never says the same twice.
TEST_F(TextFitViews, TheSidebarReadsWholeInEveryLanguage) {
  app().resize(kMiddle);
  setDashboard(MihomoStatus::disconnected);
  for (const AppLanguage &language : AppLanguage::all()) {
    SCOPED_TRACE(language.code.toStdString());
    setLanguage(language.code);
    Sidebar *sidebar = app().shell()->sidebar();
    for (SidebarNavItem *item : sidebar->navItems()) {
      // The icon and its margins take 12 + 17 + 11 pixels, the far margin 10.
      const int room = item->width() - 12 - 17 - 11 - 10;
      EXPECT_GE(room, QFontMetrics(item->font()).horizontalAdvance(item->label())) << item->label().toStdString();
    }
    auto *hint = find<OverflowTooltipText>(QStringLiteral("sidebar-connect-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(QFontInfo(hint->font()).fixedPitch());
    EXPECT_NE(hint->font().family(), AppTheme::monoFont(10.5).family());
    EXPECT_FALSE(hint->isOverflowing()) << hint->text().toStdString();
    EXPECT_NE(find<OverflowTooltipText>(QStringLiteral("sidebar-status-title"))->text(),
              find<OverflowTooltipText>(QStringLiteral("sidebar-status-text"))->text());
    // The list fits without scrolling at this height.
    EXPECT_LE(sidebar->navScrollArea()->widget()->sizeHint().height(), sidebar->navScrollArea()->height());
  }
  for (const char *code : {"ru", "ar"}) {
    setLanguage(QString::fromLatin1(code));
    settle();
    shoot(QStringLiteral("fit-sidebar-%1.png").arg(QString::fromLatin1(code)));
  }
}

// Add node: in Arabic the chevron keeps its distance from the border and the
// plus sign stands by the text, as in English, mirrored.
TEST_F(TextFitViews, TheAddNodeButtonKeepsItsPartsTogetherInBothDirections) {
  storeNodes(3);
  for (const char *code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    setLanguage(QString::fromLatin1(code));
    showAt(QStringLiteral("/nodes"), kMiddle);
    auto *button = dynamic_cast<node_dialog::MenuButton *>(find<QPushButton>(QStringLiteral("add-node-menu")));
    ASSERT_NE(button, nullptr);
    const QRect icon = button->iconRect();
    const QRect text = button->textRect();
    const QRect chevron = button->chevronRect();
    EXPECT_GE(chevron.left(), 10);
    EXPECT_LE(chevron.right(), button->width() - 11);
    EXPECT_GE(icon.left(), 10);
    EXPECT_LE(icon.right(), button->width() - 11);
    EXPECT_GE(text.width(), QFontMetrics(button->font()).horizontalAdvance(button->text()));
    if (QString::fromLatin1(code) == QLatin1String("ar")) {
      EXPECT_GT(icon.left(), text.right());
      EXPECT_LE(icon.left() - text.right(), 10) << "the plus stands by the text";
      EXPECT_LT(chevron.right(), text.left());
      EXPECT_LE(text.left() - chevron.right(), 12);
    } else {
      EXPECT_LT(icon.right(), text.left());
      EXPECT_LE(text.left() - icon.right(), 10);
      EXPECT_GT(chevron.left(), text.right());
      EXPECT_LE(chevron.left() - text.right(), 12);
    }
    EXPECT_TRUE(button->grab().save(screenshotPath(QStringLiteral("fit-add-node-%1.png").arg(QString::fromLatin1(code)))));
  }
}

// The home page: the live chart, the speed test and the statistics apart and
// on the map, the speed test's gauge whole, and the current-node card's
// columns side by side, never over each other.
TEST_F(TextFitViews, TheHomePageKeepsItsCardsApartAtEverySize) {
  storeNodes(3);
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(sizeName(size).toStdString() + " " + code);
      setLanguage(language);
      setDashboard(MihomoStatus::disconnected);
      showAt(QStringLiteral("/home"), size);
      shoot(QStringLiteral("fit-home-%1-%2.png").arg(language, sizeName(size)));
      expectHomeApart(size);
    }
  }
}

TEST_F(TextFitViews, TheHomePageFitsTheSmallestWindowInEveryLanguage) {
  storeNodes(3);
  setDashboard(MihomoStatus::disconnected);
  for (const AppLanguage &language : AppLanguage::all()) {
    SCOPED_TRACE(language.code.toStdString());
    setLanguage(language.code);
    showAt(QStringLiteral("/home"), kSmallest);
    expectHomeApart(kSmallest);
  }
}

} // namespace
