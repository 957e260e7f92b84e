// The window with names as subscriptions write them (a flag first, emoji,
// Arabic beside Latin, an address), in the languages whose widths and
// directions differ most, at the window's smallest, a middle and a large
// size. ZARV_SHOTS_DIR=<any> also saves every page at every size under the
// build tree's screenshots/ for a look.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_status.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "support/node_cache_seed.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"

#include <QTabBar>
#include <QTest>

using namespace zarv;
using namespace zarv::test;

namespace {

// Renders the window with names that mix flags, emoji, Arabic and Latin, to see that they fit. The
// fixture fills the container with five nodes, one subscription and one policy, and showAt brings
// the window to a route and a size. Both tests seed first, put the dashboard in its connected
// state, then walk through the languages. One measures the names on the home page, the other only
// saves pictures and is skipped unless its variable is set.
const QString kRiyadh = QString::fromUtf8("🇸🇦 الرياض السعودية خادم سريع جدا للبث المباشر 02");
const QString kDubai = QString::fromUtf8("✨ 01 دبي الإمارات");
const QString kPride = QString::fromUtf8("🏳️‍🌈 Pride ⚡ Fast ☁️ Cloud 👨‍👩‍👧");
const QString kLosAngeles = QString::fromUtf8("🇺🇸 Los Angeles 01");

class MixedTextViews : public ShellViewsTest {
protected:
  // Writes the nodes and the subscription to the cache, then has both notifiers read it again. The
  // seeding has to come before the refresh and the reload, since these are what bring the rows
  // into the running window.
  void storeMixedNodes() {
    const struct {
      const char *country;
      QString name;
      const char *server;
    } rows[] = {
        {"SA", kRiyadh, "::1"},          {"AE", kDubai, "2001:db8::1"},
        {"", kPride, "pride.example.net"}, {"US", kLosAngeles, "la.example.net"},
        {"JP", QString::fromUtf8("🇯🇵 Tokyo 03"), "198.51.100.3"},
    };
    std::vector<OrderedJson> nodes;
    // Ids follow the order of the rows, from 1 to 5, so the subscription's node_ids and the
    // current node below pick rows by position. Moving a row changes what they refer to.
    qint64 id = 0;
    for (const auto &row : rows) {
      Node node;
      node.id = ++id;
      node.country = QString::fromLatin1(row.country);
      node.name = row.name;
      node.server = QString::fromLatin1(row.server);
      node.port = 443;
      node.protocol = NodeProtocol::trojan;
      node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(id);
      // Every row gets its own pair of numbers: id 1 has 70 and 90, id 5 has 190 and 210.
      node.pingLatencyMs = 40 + 30 * int(id);
      node.latencyMs = 60 + 30 * int(id);
      nodes.push_back(node.toJson());
    }
    // The subscription holds the first three rows, which leaves Los Angeles and Tokyo outside it.
    std::vector<OrderedJson> subscriptions{{{"id", 10},
                                            {"name", "🌍 World streaming"},
                                            {"url", "http://127.0.0.1/a"},
                                            {"node_ids", OrderedJson::array({1, 2, 3})},
                                            {"updated_at", "2026-03-07T09:05:00.000Z"}}};
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    // Id 4 is the Los Angeles row.
    currentNodeIdProvider(*m_container).set(4);
    settle();
  }

  void storePolicy() {
    Policy policy;
    policy.name = QString::fromUtf8("🇯🇵 Japan");
    policy.description = QString::fromUtf8("سياسة العمل والبث");
    policy.emoji = QStringLiteral("🎬");
    policy.rules = {Rule::make(RuleAction::proxy, RuleType::match, QString())};
    // The id is taken from the policy that save returns, not from the local one, and serves as
    // both the selected and the active policy.
    const Policy stored = policyListProvider(*m_container).save(policy);
    selectedPolicyIdProvider(*m_container).setValue(stored.id);
    activePolicyIdProvider(*m_container).setValue(stored.id);
    settle();
  }

  // Changes the page at 1440 x 920 and only then goes to the wanted size, so the page is laid out
  // large first and has to adapt to the resize, as when a user shrinks the window.
  void showAt(const QString &route, QSize size) {
    app().resize(1440, 920);
    app().router().go(route);
    finishPageChange();
    settle();
    app().resize(size);
    settle();
  }
};

// Home's "Current outlet" card at the smallest window: the node's and the
// policy's names read whole in every language, the four switches standing
// in the title's row over both rather than beside the names.
TEST_F(MixedTextViews, HomeGivesTheOutletAndPolicyNamesTheirRoomFirst) {
  storeMixedNodes();
  storePolicy();
  setDashboard(MihomoStatus::connected, std::chrono::seconds(90), kLosAngeles, QStringLiteral("US"));
  for (const char *code : {"en", "ru", "ar", "zh"}) {
    const QString language = QString::fromLatin1(code);
    SCOPED_TRACE(code);
    setLanguage(language);
    showAt(QStringLiteral("/home"), QSize(784, 584));
    // Saved ahead of the checks, so a run that fails still leaves its picture.
    EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("mixed-home-card-%1.png").arg(language))));
    QWidget *exitRow = find(QStringLiteral("outlet-exit-row"));
    ASSERT_NE(exitRow, nullptr);
    // Searched beneath the exit row only, so an outlet-title elsewhere in the window cannot be
    // taken for it.
    auto *exitName = exitRow->findChild<OverflowTooltipText *>(QStringLiteral("outlet-title"));
    auto *policyName = find<OverflowTooltipText>(QStringLiteral("dashboard-policy-name"));
    ASSERT_TRUE(exitName != nullptr && policyName != nullptr);
    EXPECT_FALSE(exitName->isOverflowing()) << exitName->text().toStdString() << " in " << exitName->width();
    EXPECT_FALSE(policyName->isOverflowing()) << policyName->text().toStdString() << " in " << policyName->width();
    auto *title = find<OverflowTooltipText>(QStringLiteral("current-outlet-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->isOverflowing()) << title->text().toStdString();
  }
}

TEST_F(MixedTextViews, Screenshots) {
  if (qEnvironmentVariableIsEmpty("ZARV_SHOTS_DIR")) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  storeMixedNodes();
  storePolicy();
  setDashboard(MihomoStatus::connected, std::chrono::seconds(90), kRiyadh, QStringLiteral("SA"));
  for (const char *code : {"en", "zh", "ar", "ru"}) {
    const QString language = QString::fromLatin1(code);
    setLanguage(language);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
      const QString suffix = QStringLiteral("%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height());
      for (const char *route : {"/home", "/nodes", "/policy", "/traffic"}) {
        showAt(QString::fromLatin1(route), size);
        // Skips the leading slash: "/home" gives "home", and the file becomes
        // mixed-home-en-784x584.png.
        const QString page = QString::fromLatin1(route + 1);
        EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("mixed-%1-").arg(page) + suffix)));
        if (page == QLatin1String("nodes")) {
          auto *tabs = find<QTabBar>(QStringLiteral("nodes-tabs"));
          ASSERT_NE(tabs, nullptr);
          // A QTabBar draws its tabs itself and has no child widget for each, so the click aims at
          // the centre of the second tab's rectangle.
          QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
          settle();
          EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("mixed-subscriptions-") + suffix)));
        }
      }
    }
  }
}

} // namespace
