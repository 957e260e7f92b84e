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
#include "features/home/widgets/hero_card.h"
#include "features/home/widgets/traffic_chart.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "features/nodes/widgets/node_dialog_parts.h"
#include "features/nodes/widgets/nodes_table.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/widgets/rule_row.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "features/traffic/traffic_providers.h"
#include "features/traffic/widgets/connections_table_view.h"
#include "mihomo/mihomo_status.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/toolbar_button.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <array>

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
  // Where the empty search field's text starts, measured left to right.
  int m_searchGlyphSide = 0;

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

  // A user's own policy beside the built-ins: a long name and rules of every
  // kind, one with a port range, selected in the editor.
  void storePolicies() {
    QList<Rule> rules{
        Rule::make(RuleAction::proxy, RuleType::geosite, QStringLiteral("google,youtube,netflix"), RuleDnsMode::foreign),
        Rule::make(RuleAction::direct, RuleType::geoip, QStringLiteral("cn,private")),
        Rule::make(RuleAction::block, RuleType::domain, QStringLiteral("ads.example.com"), RuleDnsMode::china, {},
                   RuleNetwork::udp, QStringLiteral("1000-2000")),
        Rule::make(RuleAction::proxy, RuleType::ip, QStringLiteral("203.0.113.0/24"), RuleDnsMode::automatic, {},
                   RuleNetwork::tcp, QStringLiteral("443")),
        Rule::make(RuleAction::direct, RuleType::process, QStringLiteral("/usr/bin/telegram-desktop")),
        Rule::make(RuleAction::proxy, RuleType::match, QString()),
    };
    Policy policy;
    policy.name = QStringLiteral("Streaming and work from the holiday flat");
    policy.description = QStringLiteral("Video abroad, banking at home");
    policy.emoji = QStringLiteral("🎬");
    policy.rules = rules;
    const Policy stored = policyListProvider(*m_container).save(policy);
    selectedPolicyIdProvider(*m_container).setValue(stored.id);
    settle();
  }

  // A live connection list as the core reports it: proxied, direct and
  // blocked connections of a few programs, one without a process.
  void storeConnections() {
    auto connection = [](const char *id, const char *process, const char *host, const char *ip, const char *port,
                         QStringList chains, const char *rule, const char *network, std::int64_t down,
                         std::int64_t up, int pid) {
      Connection c;
      c.id = QString::fromLatin1(id);
      c.process = QString::fromLatin1(process);
      c.processPath = c.process.isEmpty() ? QString() : QStringLiteral("/usr/bin/") + c.process;
      c.host = QString::fromLatin1(host);
      c.destinationIP = QString::fromLatin1(ip);
      c.destinationPort = QString::fromLatin1(port);
      c.chains = chains;
      c.rule = QString::fromLatin1(rule);
      c.network = QString::fromLatin1(network);
      c.download = down;
      c.upload = up;
      c.pid = pid;
      c.start = QDateTime::currentDateTimeUtc().addSecs(-(3 * 3600 + 754));
      return c;
    };
    ConnectionsSnapshot snapshot;
    snapshot.connections = {
        connection("c1", "firefox-esr", "media-edge-cache-17.static-content.example-provider.net", "203.0.113.45",
                   "443", {QStringLiteral("Tokyo 03"), QStringLiteral("Proxy")}, "GeoSite", "tcp", 1536LL << 20,
                   12LL << 20, 48213),
        connection("c2", "telegram-desktop", "149.154.167.51", "149.154.167.51", "443",
                   {QStringLiteral("Frankfurt premium Germany 01 backbone line"), QStringLiteral("Proxy")},
                   "ProcessName", "tcp", 734LL << 10, 96LL << 10, 2107),
        connection("c3", "curl", "mirrors.example.cn", "198.51.100.7", "80", {QStringLiteral("DIRECT")}, "GeoIP",
                   "tcp", 5LL << 20, 2048, 99120),
        connection("c4", "chromium", "ads.tracker.example.net", "192.0.2.99", "443", {QStringLiteral("REJECT")},
                   "DomainSuffix", "udp", 0, 0, 3120),
        connection("c5", "", "time.example.org", "192.0.2.123", "123", {QStringLiteral("DIRECT")}, "Match", "udp",
                   312, 312, 0),
    };
    snapshot.downloadTotal = 3LL << 30;
    snapshot.uploadTotal = 1LL << 28;
    m_container->overrideProvider<ProcessScannerProviderKey>(std::make_unique<StandinProcessScanner>());
    m_container->overrideProvider<ConnectionsPollingProviderKey>(std::make_unique<ConnectionsPoller>(
        [snapshot]() -> QCoro::Task<ConnectionsSnapshot> { co_return snapshot; },
        connectionsPausedProvider(*m_container), m_clock, [] { return true; }));
  }

  // Two nodes and direct traffic this month, as the recorder writes them.
  void storeTraffic() {
    const auto reading = OrderedJson{
        {"zarvTraffic",
         {{"version", 1},
          {"session", "run"},
          {"outbounds",
           {{"Tokyo 03", {{"upload", 1LL << 30}, {"download", 2LL << 30}}},
            {"Frankfurt premium", {{"upload", 300LL << 20}, {"download", 900LL << 20}}},
            {"DIRECT", {{"upload", 50LL << 20}, {"download", 4200LL << 20}}}}}}}};
    TrafficNodeIdentities identities;
    identities.insert(QStringLiteral("Tokyo 03"), {QStringLiteral("node:t"), QStringLiteral("Tokyo 03"), QStringLiteral("JP")});
    identities.insert(QStringLiteral("Frankfurt premium"),
                      {QStringLiteral("node:f"), QStringLiteral("Frankfurt premium"), QStringLiteral("DE")});
    trafficUsageStoreProvider(*m_container).recordSnapshot(reading, identities);
    trafficRevisionProvider(*m_container).setValue(trafficRevisionProvider(*m_container).value() + 1);
    settle();
  }

  // A one-line label shows its whole text.
  void expectWholeLabel(const QLabel *label) {
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible()) << label->objectName().toStdString();
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    } else {
      EXPECT_GE(label->contentsRect().width(), QFontMetrics(label->font()).horizontalAdvance(label->text()))
          << label->objectName().toStdString() << " " << label->text().toStdString();
    }
  }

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
    // The policy's name is cut within its column rather than drawn over the
    // next, and still shows its first eight characters.
    auto *policy = find(QStringLiteral("dashboard-policy-button"));
    auto *policyName = find<OverflowTooltipText>(QStringLiteral("dashboard-policy-name"));
    ASSERT_TRUE(policy != nullptr && policyName != nullptr);
    EXPECT_TRUE(inApp(policy).contains(inApp(policyName)));
    const QFontMetrics nameMetrics(policyName->font());
    const QString name = policyName->text();
    EXPECT_GE(policyName->width(), std::min(nameMetrics.horizontalAdvance(name),
                                            nameMetrics.horizontalAdvance(name.left(8) + QStringLiteral("…"))))
        << name.toStdString();
    // "Current outlet" and the four switches, apart.
    QList<QWidget *> header{find(QStringLiteral("current-outlet-title"))};
    for (const char *name : {"dashboard-select-node", "dashboard-select-subscription", "dashboard-select-group",
                             "dashboard-select-front-proxy"}) {
      header.append(find(QString::fromLatin1(name)));
    }
    expectApartAndInside(header, inApp(current));
    // Beside the switches the exit's name keeps room for its start.
    QWidget *exitRow = find(QStringLiteral("outlet-exit-row"));
    ASSERT_NE(exitRow, nullptr);
    auto *exitName = exitRow->findChild<OverflowTooltipText *>(QStringLiteral("outlet-title"));
    ASSERT_NE(exitName, nullptr);
    EXPECT_GE(exitName->width(), std::min(QFontMetrics(exitName->font()).horizontalAdvance(exitName->text()), 56))
        << exitName->text().toStdString();
    // The connect button's label whole and readable.
    auto *hero = find<HeroActionButton>(QStringLiteral("dashboard-connect-action"));
    ASSERT_NE(hero, nullptr);
    const HeroActionButton::LabelLayout label = hero->labelLayout();
    EXPECT_GE(label.pixelSize, 13) << hero->state().label.toStdString();
    QFont font = AppTheme::uiFont(label.pixelSize, QFont::DemiBold);
    EXPECT_GE(label.text.width() + 0.5, QFontMetricsF(font).horizontalAdvance(hero->state().label))
        << hero->state().label.toStdString();
    EXPECT_TRUE(QRectF(hero->rect()).contains(label.text.united(label.icon))) << hero->state().label.toStdString();
  }

  // The connections table: each column shown is wide enough for its title
  // and for the figures of every row, the process and the target are always
  // there, and together they fit the view.
  void expectReadableConnections(ConnectionsTableView *table) {
    using Model = ConnectionsTableModel;
    QHeaderView *header = table->horizontalHeader();
    QAbstractItemModel *model = table->model();
    EXPECT_FALSE(table->isColumnHidden(Model::process));
    EXPECT_FALSE(table->isColumnHidden(Model::target));
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "nothing only after scrolling sideways";
    const QFontMetrics title(AppTheme::uiFont(11.5, QFont::DemiBold));
    int total = 0;
    for (int c = 0; c < Model::columnCount_; ++c) {
      if (table->isColumnHidden(c)) {
        continue;
      }
      total += header->sectionSize(c);
      if (c == Model::close) {
        continue;
      }
      // Side padding 2 x 6, the sort glyph of the two traffic columns.
      const QString text = model->headerData(c, Qt::Horizontal).toString();
      const bool sorts = c == Model::download || c == Model::upload;
      EXPECT_GE(header->sectionSize(c), title.horizontalAdvance(text) + 12 + (sorts ? 13 : 0))
          << "column " << c << " " << text.toStdString();
      // Figures are never cut; names and addresses are, with a tooltip.
      if (c == Model::pid || c == Model::protocol || c == Model::download || c == Model::upload ||
          c == Model::duration || c == Model::rule) {
        const QFontMetrics cell(c == Model::rule       ? AppTheme::uiFont(11, QFont::DemiBold)
                                : c == Model::protocol ? AppTheme::uiFont(12.5)
                                                       : AppTheme::monoFont(12));
        for (int row = 0; row < model->rowCount(); ++row) {
          const QString shown = model->index(row, c).data().toString();
          EXPECT_GE(header->sectionSize(c), cell.horizontalAdvance(shown) + 16 + (c == Model::rule ? 16 : 0))
              << "column " << c << " " << shown.toStdString();
        }
      }
    }
    EXPECT_LE(total, table->viewport()->width());

    // A cut Latin host or node name ends with its ellipsis, where it was cut:
    // at its right, in an Arabic table as in the others.
    const QImage image = table->viewport()->grab().toImage();
    const struct {
      int row;
      int column;
      QFont font;
    } cut[] = {{0, Model::target, AppTheme::monoFont(12)}, {1, Model::node, AppTheme::uiFont(12.5)}};
    for (const auto &c : cut) {
      if (table->isColumnHidden(c.column)) {
        continue;
      }
      const QRect cell = table->visualRect(model->index(c.row, c.column));
      const QString text = model->index(c.row, c.column).data().toString();
      ASSERT_GT(QFontMetrics(c.font).horizontalAdvance(text), cell.width() - 16) << text.toStdString() << " is whole";
      const InkEnds ends = inkEnds(image, cell.adjusted(8, 4, -8, -4));
      ASSERT_GE(ends.leftTop, 0) << "no text drawn";
      EXPECT_GT(ends.rightTop, ends.leftTop + 2) << text.toStdString() << ": the ellipsis is not at the right end";
    }
  }

  // The policies page: the title and the toolbar whole, every built-in
  // policy's name whole in its tile (the user's own `custom` one may be cut),
  // the editor's texts whole and every rule row within the editor's width.
  void expectUsablePolicyPage(std::optional<qint64> custom) {
    expectWholeToolbar(find<DesktopToolbar>(QStringLiteral("policy-toolbar")));

    int tiles = 0;
    for (auto *tile : find(QStringLiteral("policy-list-panel"))
                          ->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^policy-tile-\\d+$")))) {
      ++tiles;
      auto *name = tile->findChild<OverflowTooltipText *>(QStringLiteral("policy-tile-name"));
      ASSERT_NE(name, nullptr);
      if (tile->objectName() != QStringLiteral("policy-tile-%1").arg(custom.value_or(-1))) {
        EXPECT_FALSE(name->isOverflowing()) << name->text().toStdString();
      }
      // The mark, the name and the buttons, each whole.
      QList<QWidget *> parts{name};
      for (QWidget *part : tile->findChildren<QWidget *>()) {
        if (qobject_cast<QAbstractButton *>(part) != nullptr) {
          EXPECT_GE(part->width(), part->sizeHint().width()) << part->objectName().toStdString();
          parts.append(part);
        } else if (part->parentWidget() == tile && qobject_cast<QLabel *>(part) != nullptr) {
          parts.append(part);
        }
      }
      expectApartAndInside(parts, inApp(tile));
    }
    EXPECT_EQ(tiles, 5);

    for (const char *label : {"policy-editor-name", "policy-editor-summary", "policy-rule-hint"}) {
      expectWholeLabel(find<QLabel>(QString::fromLatin1(label)));
    }
    auto *editName = find<QPushButton>(QStringLiteral("policy-edit-name"));
    ASSERT_NE(editName, nullptr);
    EXPECT_GE(editName->width(), editName->sizeHint().width());

    // The rules are a list that makes the rows in view.
    auto *scroll = find<QAbstractScrollArea>(QStringLiteral("policy-rule-scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing only after scrolling sideways";
    const QRect viewport = inApp(scroll->viewport());
    QList<RuleRow *> rows;
    for (RuleRow *row : scroll->findChildren<RuleRow *>()) {
      if (row->isVisible()) {
        rows.append(row);
      }
    }
    EXPECT_GE(rows.size(), 2);
    EXPECT_LE(rows.size(), 6);
    for (RuleRow *row : rows) {
      const QRect box = inApp(row);
      EXPECT_GE(box.left(), viewport.left());
      EXPECT_LE(box.right(), viewport.right());
      QList<QWidget *> controls;
      for (const char *name : {"rule-number", "rule-drag-handle", "rule-type", "rule-action", "rule-dns",
                               "rule-network", "rule-port-start", "rule-port-end", "rule-delete", "rule-value",
                               "rule-unreachable"}) {
        QWidget *control = row->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        if (std::string(name) != "rule-unreachable") {
          EXPECT_TRUE(control->isVisible()) << name;
        }
        controls.append(control);
      }
      expectApartAndInside(controls, box);
      for (auto *dropdown : row->findChildren<DesktopDropdown *>()) {
        EXPECT_GE(dropdown->width(), dropdown->widthForOptions()) << dropdown->objectName().toStdString();
      }
    }
  }

  // The connections page: the toolbar whole, the chips beside or below the
  // search field whose hint reads whole, and a readable table.
  void expectUsableConnectionsPage() {
    expectWholeToolbar(find<DesktopToolbar>(QStringLiteral("connections-toolbar")));

    auto *search = find<QLineEdit>(QStringLiteral("connections-search"));
    ASSERT_NE(search, nullptr);
    // The hint reads whole between the search glyph and as much room again
    // at the far side (the clear button's place). The empty field's cursor
    // stands where the text starts; the mirrored field is as wide.
    if (!search->isRightToLeft()) {
      m_searchGlyphSide = search->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    }
    ASSERT_GT(m_searchGlyphSide, 16);
    EXPECT_GE(search->width() - 2 * m_searchGlyphSide,
              QFontMetrics(search->font()).horizontalAdvance(search->placeholderText()))
        << search->placeholderText().toStdString();
    QList<QWidget *> filters{search};
    for (const char *name : {"connections-chip-all", "connections-chip-proxy", "connections-chip-direct",
                             "connections-chip-reject"}) {
      auto *chip = find<QPushButton>(QString::fromLatin1(name));
      ASSERT_NE(chip, nullptr);
      EXPECT_GE(chip->width(), chip->sizeHint().width()) << chip->text().toStdString();
      filters.append(chip);
    }
    expectApartAndInside(filters, inApp(find(QStringLiteral("connections-filter-row"))));

    auto *table = find<ConnectionsTableView>(QStringLiteral("connections-table"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 5);
    expectReadableConnections(table);
  }

  void expectWholeTrafficPage() {
    expectWholeToolbar(find<DesktopToolbar>(QStringLiteral("traffic-toolbar")));
    QList<QWidget *> cards;
    for (const char *name : {"traffic-card-month", "traffic-card-total", "traffic-card-download-today",
                             "traffic-card-upload-today"}) {
      QWidget *card = find(QString::fromLatin1(name));
      ASSERT_NE(card, nullptr) << name;
      cards.append(card);
      for (QLabel *label : card->findChildren<QLabel *>()) {
        expectWholeLabel(label);
        EXPECT_TRUE(inApp(card).contains(inApp(label))) << label->text().toStdString();
      }
    }
    expectApartAndInside(cards, inApp(find(QStringLiteral("traffic-screen"))));
    auto *tabs = find<QTabWidget>(QStringLiteral("traffic-tabs"));
    ASSERT_NE(tabs, nullptr);
    QTabBar *bar = tabs->tabBar();
    int used = 0;
    for (int i = 0; i < bar->count(); ++i) {
      // The tab's side padding is 2 x 16.
      EXPECT_GE(bar->tabRect(i).width(), QFontMetrics(bar->font()).horizontalAdvance(bar->tabText(i)) + 32)
          << bar->tabText(i).toStdString();
      used += bar->tabRect(i).width();
    }
    EXPECT_LE(used, bar->width());
    for (const char *name : {"traffic-peak", "traffic-average", "traffic-total"}) {
      expectWholeLabel(find<QLabel>(QString::fromLatin1(name)));
    }
    // The note on what is counted wraps rather than being cut.
    auto *scope = find<OverflowTooltipText>(QStringLiteral("traffic-route-scope"));
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->isVisible());
    EXPECT_FALSE(scope->isOverflowing()) << scope->text().toStdString();
    EXPECT_GE(scope->height(), scope->heightForWidth(scope->width())) << scope->text().toStdString();
  }

  void expectWholeHomeTitles() {
    auto *title = find<OverflowTooltipText>(QStringLiteral("current-outlet-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->isOverflowing()) << title->text().toStdString();
    EXPECT_GE(title->width(), QFontMetrics(title->font()).horizontalAdvance(title->text()));
    for (int i = 0; i < 4; ++i) {
      auto *button = find<QPushButton>(QString::fromLatin1(
          std::array{"dashboard-select-node", "dashboard-select-subscription", "dashboard-select-group",
                     "dashboard-select-front-proxy"}[std::size_t(i)]));
      ASSERT_NE(button, nullptr);
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      if (button->text().isEmpty()) {
        EXPECT_FALSE(button->toolTip().isEmpty());
      }
    }
    auto *chart = find<TrafficChart24h>(QStringLiteral("home-traffic-chart"));
    ASSERT_NE(chart, nullptr);
    if (!chart->isCompact()) {
      // The header takes as many lines as its text needs at the chart's width.
      const QRectF header = chart->headerRect();
      const QString text = chart->texts().header;
      const QFontMetrics metrics(TrafficChart24h::headerFont());
      const QRect needed = metrics.boundingRect(QRect(0, 0, int(header.width()), 10000), Qt::TextWordWrap, text);
      EXPECT_LE(needed.width(), header.width()) << text.toStdString();
      EXPECT_LE(needed.height(), header.height() + 0.5) << text.toStdString();
      EXPECT_TRUE(QRectF(chart->rect()).contains(header));
    }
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

// The policies page: the title and the toolbar whole (buttons as icons where
// the bar is short), every built-in policy's name whole in its tile, the
// editor's texts whole, and each rule row within the editor's width with all
// its controls apart, never behind a sideways scroll.
TEST_F(TextFitViews, ThePolicyPageIsUsableAtEverySize) {
  storePolicies();
  const std::optional<qint64> custom = selectedPolicyIdProvider(*m_container).value();
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(sizeName(size).toStdString() + " " + code);
      setLanguage(language);
      showAt(QStringLiteral("/policy"), size);
      shoot(QStringLiteral("fit-policy-%1-%2.png").arg(language, sizeName(size)));
      EXPECT_EQ(app().size(), size) << "the page holds the window wider";
      expectUsablePolicyPage(custom);
    }
  }
}

// The connections page: the toolbar whole, the chips beside or below the
// search field whose hint reads whole, and the table showing the process and
// the target with the columns that fit, each wide enough for its title and
// its figures, never behind a sideways scroll; a cut host or node name ends
// with its ellipsis in every direction.
TEST_F(TextFitViews, TheConnectionsPageIsUsableAtEverySize) {
  storeConnections();
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(sizeName(size).toStdString() + " " + code);
      setLanguage(language);
      showAt(QStringLiteral("/connections"), size);
      shoot(QStringLiteral("fit-connections-%1-%2.png").arg(language, sizeName(size)));
      EXPECT_EQ(app().size(), size) << "the page holds the window wider";
      expectUsableConnectionsPage();
      if (size == kLarge) {
        // With the room, every column is there.
        auto *table = find<ConnectionsTableView>(QStringLiteral("connections-table"));
        for (int c = 0; c < ConnectionsTableModel::columnCount_; ++c) {
          EXPECT_FALSE(table->isColumnHidden(c)) << c;
        }
      }
    }
  }
}

// The traffic page: the four cards side by side where they fit, else in two
// rows, each showing its title, captions and figures whole; the tabs and the
// trend's figures whole.
TEST_F(TextFitViews, TheTrafficPageIsUsableAtEverySize) {
  storeTraffic();
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(sizeName(size).toStdString() + " " + code);
      setLanguage(language);
      showAt(QStringLiteral("/traffic"), size);
      shoot(QStringLiteral("fit-traffic-%1-%2.png").arg(language, sizeName(size)));
      EXPECT_EQ(app().size(), size) << "the page holds the window wider";
      expectWholeTrafficPage();
    }
  }
}

// The three pages in every language, where the window is smallest and at a
// common laptop size.
TEST_F(TextFitViews, PoliciesConnectionsAndTrafficReadWholeInEveryLanguage) {
  storePolicies();
  storeConnections();
  storeTraffic();
  const std::optional<qint64> custom = selectedPolicyIdProvider(*m_container).value();
  for (const AppLanguage &language : AppLanguage::all()) {
    SCOPED_TRACE(language.code.toStdString());
    setLanguage(language.code);
    for (const QSize size : {kSmallest, kMiddle}) {
      SCOPED_TRACE(sizeName(size).toStdString());
      showAt(QStringLiteral("/policy"), size);
      EXPECT_EQ(app().size(), size);
      expectUsablePolicyPage(custom);
      showAt(QStringLiteral("/connections"), size);
      EXPECT_EQ(app().size(), size);
      expectUsableConnectionsPage();
      showAt(QStringLiteral("/traffic"), size);
      EXPECT_EQ(app().size(), size);
      expectWholeTrafficPage();
    }
  }
}

// The home page's titles: the current outlet's title and the live chart's
// header whole, the switch buttons whole or icons with their labels as tips;
// in every language where the window is small.
TEST_F(TextFitViews, TheHomePageTitlesReadWholeAtEverySize) {
  storeNodes(3);
  for (const QSize size : {kSmallest, kMiddle, kLarge}) {
    for (const AppLanguage &language : AppLanguage::all()) {
      if (size == kLarge && !QStringList{"en", "zh", "ar", "ru"}.contains(language.code)) {
        continue;
      }
      SCOPED_TRACE(sizeName(size).toStdString() + " " + language.code.toStdString());
      setLanguage(language.code);
      setDashboard(MihomoStatus::disconnected);
      showAt(QStringLiteral("/home"), size);
      expectWholeHomeTitles();
    }
  }
}

// The sidebar: every entry whole in every language, the card's hint in the
// interface's font and whole, and the card's status on both of its lines.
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
    // Not connected, the large line repeats the status.
    EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("sidebar-status-title"))->text(),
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
      for (const MihomoStatus status : {MihomoStatus::disconnected, MihomoStatus::connected}) {
        const QString language = QString::fromLatin1(code);
        const bool connected = status == MihomoStatus::connected;
        SCOPED_TRACE(sizeName(size).toStdString() + " " + code + (connected ? " connected" : ""));
        setLanguage(language);
        setDashboard(status);
        showAt(QStringLiteral("/home"), size);
        const QString state = QString::fromLatin1(connected ? "-connected" : "");
        shoot(QStringLiteral("fit-home-%1-%2%3.png").arg(language, sizeName(size), state));
        expectHomeApart(size);
      }
    }
  }
}

TEST_F(TextFitViews, TheHomePageFitsTheSmallestWindowInEveryLanguage) {
  storeNodes(3);
  for (const MihomoStatus status : {MihomoStatus::disconnected, MihomoStatus::connected}) {
    setDashboard(status);
    for (const AppLanguage &language : AppLanguage::all()) {
      SCOPED_TRACE(language.code.toStdString() + (status == MihomoStatus::connected ? " connected" : ""));
      setLanguage(language.code);
      showAt(QStringLiteral("/home"), kSmallest);
      expectHomeApart(kSmallest);
    }
  }
}

} // namespace
