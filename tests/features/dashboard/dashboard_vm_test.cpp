// The dashboard model derived from its inputs, and the notifier that rebuilds
// it on every input change.

#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "features/dashboard/providers/dashboard_vm.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/traffic_stats_notifier.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Fills in just the fields the model tests look at. Latency carries its meaning in its sign:
// negative is untested, 0 is failed, and a positive value is milliseconds.
Node node(qint64 id, int latency, const QString &name = {}, const QString &server = {}) {
  Node n;
  n.id = id;
  n.latencyMs = latency;
  n.name = name;
  n.server = server;
  return n;
}

TEST(DashboardVm, DefaultInputsSayDisconnectedAndFollowStoredTun) {
  DashboardInputs in;
  in.storedTunEnabled = true;
  const DashboardVm vm = buildDashboardVm(in);
  EXPECT_EQ(vm.status, MihomoStatus::disconnected);
  EXPECT_EQ(vm.connectedFor.count(), 0);
  EXPECT_EQ(vm.traffic, TrafficStats::zero());
  EXPECT_EQ(vm.tunnelMode, TunnelMode::tun);
  EXPECT_FALSE(vm.isActive());
  // No node and no group.
  EXPECT_EQ(vm.outletName, QString());
  // Without an outlet the detail and label show a dash, but the name stays empty.
  // sidebarCardLines() depends on that, as it drops the exit line for an empty name.
  EXPECT_EQ(vm.outletDetail, QStringLiteral("\u2014"));
  EXPECT_EQ(vm.outletLabel, QStringLiteral("\u2014"));
  EXPECT_EQ(vm.countryCode, QString());
  EXPECT_EQ(vm.latencyMs, -1);
}

// In each row the core's flag and the stored one are opposite, so the result tells which was read.
// Connected with the core's tun off and the stored one on gives systemProxy, from the core;
// recovering with the core's on and the stored one off also gives systemProxy, this time from the
// setting.
TEST(DashboardVm, TunnelModeFollowsTheRunningCoreOnlyWhileConnected) {
  struct Case {
    MihomoStatus status;
    bool coreTun;
    bool storedTun;
    TunnelMode expected;
  };
  const Case cases[] = {
      {MihomoStatus::connected, true, false, TunnelMode::tun},
      {MihomoStatus::connected, false, true, TunnelMode::systemProxy},
      {MihomoStatus::connecting, false, true, TunnelMode::tun},
      {MihomoStatus::recovering, true, false, TunnelMode::systemProxy},
  };
  for (const Case &c : cases) {
    DashboardInputs in;
    in.state.status = c.status;
    in.state.tunEnabled = c.coreTun;
    in.storedTunEnabled = c.storedTun;
    EXPECT_EQ(buildDashboardVm(in).tunnelMode, c.expected) << int(c.status);
    // Connecting and recovering count as active as well as connected, unlike the disconnected
    // state in the test above.
    EXPECT_TRUE(buildDashboardVm(in).isActive());
  }
}

TEST(DashboardVm, LatencyOfNodeAndGroup) {
  // No value in nodeLatency means no node is selected, and an empty members list means no group
  // is.
  struct Case {
    const char *what;
    std::optional<int> nodeLatency;
    QList<qint64> members;
    std::int64_t expected;
  };
  // Node 3 is untested and node 4 failed. Id 9, used by a case below, is left out on purpose, as a
  // member that no longer exists.
  const QList<Node> nodes = {node(1, 250), node(2, 120), node(3, -1), node(4, 0)};
  // A group takes the smallest positive latency: members 1 and 2 have 250 and 120, which gives
  // 120. Members 3 and 4 have -1 and 0, neither of which counts as a measurement, so the result is
  // -1; a plain minimum over values from 0 up would wrongly show 0.
  const Case cases[] = {
      {"untested node keeps its negative latency", -1, {}, -1},
      {"failed node gives 0", 0, {}, 0},
      {"node decides over the group", 80, {1, 2}, 80},
      {"smallest member latency", std::nullopt, {1, 2}, 120},
      {"untested and failed members only", std::nullopt, {3, 4}, -1},
      {"missing members are passed over", std::nullopt, {9, 1}, 250},
  };
  for (const Case &c : cases) {
    DashboardInputs in;
    in.selection.nodes = NodeListView::make(nodes);
    if (c.nodeLatency) {
      // Id 7 is not in the node list, so the latency has to come from the selected node itself and
      // not from a lookup by id.
      in.selection.node = node(7, *c.nodeLatency);
    }
    if (!c.members.isEmpty()) {
      in.selection.group = DashboardNodeGroup{5, QStringLiteral("G"), c.members, QStringLiteral("Auto")};
    }
    EXPECT_EQ(buildDashboardVm(in).latencyMs, c.expected) << c.what;
  }
}

TEST(DashboardVm, OutletFromGroupElseNode) {
  DashboardInputs in;
  in.selection.nodes = NodeListView::make({node(1, 10), node(2, 20)});
  Node current = node(1, 10, QStringLiteral("Tokyo"), QString());
  current.country = QStringLiteral("JP");
  in.selection.node = current;
  // A node with an empty server gives an empty detail; the dash is for no node.
  DashboardVm vm = buildDashboardVm(in);
  EXPECT_EQ(vm.outletName, QStringLiteral("Tokyo"));
  EXPECT_EQ(vm.outletDetail, QString());
  EXPECT_EQ(vm.outletLabel, label(current.protocol));
  EXPECT_EQ(vm.countryCode, QStringLiteral("JP"));

  // The group decides the outlet texts; the node still decides the country.
  in.selection.group = DashboardNodeGroup{5, QStringLiteral("Asia"), {1, 2, 99}, QStringLiteral("Least ping")};
  // The group lists 1, 2 and 99, but 99 is not among the nodes. The detail counts the members that
  // are found, so it reads 2 and not 3.
  vm = buildDashboardVm(in);
  EXPECT_EQ(vm.outletName, QStringLiteral("Asia"));
  EXPECT_EQ(vm.outletDetail, QStringLiteral("2"));
  EXPECT_EQ(vm.outletLabel, QStringLiteral("Least ping"));
  EXPECT_EQ(vm.countryCode, QStringLiteral("JP"));
}

// The current time is an input like the others, so the connected time can be checked exactly: 3725
// seconds before 12:00:05 is 10:58:00, and the model gives the difference back. The byte counts
// all differ, so two swapped fields would show.
TEST(DashboardVm, CopiesSummaryPolicyTrafficAndConnectedTime) {
  DashboardInputs in;
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 5));
  in.state.status = MihomoStatus::connected;
  in.state.connectedSince = now.addSecs(-3725);
  in.now = now;
  in.traffic = TrafficStats{100, 200};
  in.summary.todayUploadBytes = 1;
  in.summary.todayDownloadBytes = 2;
  in.summary.monthTotalBytes = 3;
  in.policyName = QStringLiteral("Smart");
  in.selection.subscriptionName = QStringLiteral("Sub");
  const DashboardVm vm = buildDashboardVm(in);
  EXPECT_EQ(vm.connectedFor, std::chrono::seconds(3725));
  EXPECT_EQ(vm.traffic, (TrafficStats{100, 200}));
  EXPECT_EQ(vm.todayUploadBytes, 1);
  EXPECT_EQ(vm.todayDownloadBytes, 2);
  EXPECT_EQ(vm.monthTotalBytes, 3);
  EXPECT_EQ(vm.policyName, QStringLiteral("Smart"));
  EXPECT_EQ(vm.subscriptionName, QStringLiteral("Sub"));
}

// The sidebar card asks for a connect only where one is what is left to do;
// while a connection is made or ended it names the outlet it is for and keeps
// the connected time's room, so its height does not change when it connects.
TEST(DashboardVm, SidebarCardLinesInEveryState) {
  using S = MihomoStatus;
  struct Case {
    MihomoStatus status;
    bool dismissed;         // the outbound changed since the failure
    SidebarCardLines named; // with an outlet name
  };
  // Three sets of flags cover all the states. Connecting and disconnecting share one, connected
  // has its own, and disconnected, recovering and error share the third. Dismissing a failure
  // changes none of its flags, just the status, which then reads disconnected.
  const Case cases[] = {
      {S::disconnected, false, {false, false, true, false, S::disconnected}},
      {S::connecting, false, {true, false, false, true, S::connecting}},
      {S::connected, false, {true, true, false, true, S::connected}},
      {S::recovering, false, {false, false, true, false, S::recovering}},
      {S::disconnecting, false, {true, false, false, true, S::disconnecting}},
      {S::error, false, {false, false, true, false, S::error}},
      {S::error, true, {false, false, true, false, S::disconnected}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(mihomoStatusName(c.status).toStdString() + (c.dismissed ? " dismissed" : ""));
    DashboardVm vm;
    vm.status = c.status;
    vm.failureDismissed = c.dismissed;
    vm.outletName = QStringLiteral("Node A");
    EXPECT_EQ(sidebarCardLines(vm), c.named);
    vm.outletName.clear();
    // Without a name only the exit line goes. The other flags must stay as they were, so the rest
    // of the card does not depend on an outlet being chosen.
    SidebarCardLines unnamed = c.named;
    unnamed.exit = false;
    EXPECT_EQ(sidebarCardLines(vm), unnamed);
  }
}

// The failure the card shows goes when the user picks another node, node
// group or subscription, as Home's failure line does; a new failure shows.
TEST(DashboardVm, AFailureGoesWithTheOutboundItWasFor) {
  MihomoState failed;
  failed.status = MihomoStatus::error;
  failed.errorMessage = QStringLiteral("MihomoStartException: core failed");
  DashboardInputs in;
  in.state = failed;
  DashboardVm vm = buildDashboardVm(in);
  EXPECT_EQ(vm.errorMessage, QStringLiteral("MihomoStartException: core failed"));
  EXPECT_EQ(sidebarCardLines(vm).status, MihomoStatus::error);
  // The state still says error and still holds its message. The flag alone has to empty the text
  // and turn the card's status to disconnected.
  in.failureDismissed = true;
  vm = buildDashboardVm(in);
  EXPECT_TRUE(vm.errorMessage.isEmpty());
  EXPECT_EQ(sidebarCardLines(vm).status, MihomoStatus::disconnected);
  // Only a failure is dismissed.
  in.state.status = MihomoStatus::connected;
  // The flag is still set from above, yet a connected status comes through unchanged.
  EXPECT_EQ(sidebarCardLines(buildDashboardVm(in)).status, MihomoStatus::connected);
}

TEST(DashboardVm, TunnelModeText) {
  // The active language is set through a static call and outlives this test, so the checks end on
  // English.
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  EXPECT_EQ(displayText(TunnelMode::systemProxy), QStringLiteral("系统代理"));
  EXPECT_EQ(displayText(TunnelMode::tun), QStringLiteral("TUN"));
  AppI18n::setActiveLanguage(QStringLiteral("de"));
  EXPECT_EQ(displayText(TunnelMode::systemProxy), QStringLiteral("System-Proxy"));
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(displayText(TunnelMode::systemProxy), QStringLiteral("System proxy"));
  EXPECT_EQ(displayText(TunnelMode::tun), QStringLiteral("TUN"));
}

TEST(DashboardVmNotifier, FollowsEveryInputAndTheNewDayAfterMidnight) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  // Local midnight comes one minute after the start.
  const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(23, 59), Qt::LocalTime).toUTC();
  // The clock runs in UTC while days are counted in local time, so the start is built as local
  // 23:59 and then converted. The test crosses midnight in whichever time zone it runs.
  FakeClock clock(start);
  MihomoStateNotifier state;
  TrafficStatsNotifier traffic;
  DashboardSelectionNotifier selection;
  // The loader below captures this by reference. Changing it has no effect on the model until the
  // summary is invalidated and loads again.
  std::int64_t todayBytes = 500;
  TrafficSummaryNotifier summary(clock, [&clock, &todayBytes] {
    TrafficSummary s;
    // What the record holds for the local day being asked about.
    s.todayUploadBytes = clock.nowUtc().toLocalTime().date() == QDate(2026, 3, 1) ? todayBytes : 0;
    return s;
  });
  // Declared after the notifiers, storage and clock it is given, so it is destroyed before them.
  DashboardVmNotifier vm({state, traffic, storage, selection, nullptr, summary, clock});
  // Connected once the model exists, so the count starts at the first change made by the test.
  int changes = 0;
  QObject::connect(&vm, &DashboardVmNotifier::changed, [&changes] { ++changes; });
  EXPECT_EQ(vm.value().todayUploadBytes, 500);

  MihomoState connected;
  connected.status = MihomoStatus::connected;
  connected.connectedSince = clock.nowUtc().toLocalTime();
  state.setValue(connected);
  EXPECT_EQ(vm.value().status, MihomoStatus::connected);

  // Moving the clock does not announce a change. The traffic sample that follows makes the model
  // read the time again, which is how connectedFor gets to 30 seconds.
  clock.advance(std::chrono::seconds(30));
  traffic.setValue(TrafficStats{7, 8});
  EXPECT_EQ(vm.value().traffic, (TrafficStats{7, 8}));
  EXPECT_EQ(vm.value().connectedFor, std::chrono::seconds(30));

  Node n = node(3, 42, QStringLiteral("Node"));
  selection.setValue(DashboardSelection{n, std::nullopt, NodeListView::make({n}), std::nullopt, QString()});
  EXPECT_EQ(vm.value().outletName, QStringLiteral("Node"));
  EXPECT_EQ(vm.value().latencyMs, 42);

  todayBytes = 900;
  summary.invalidate();
  EXPECT_EQ(vm.value().todayUploadBytes, 900);
  // One change each for the state, the traffic, the selection and the summary. A higher count
  // would mean that one input had rebuilt the model twice.
  EXPECT_EQ(changes, 4);

  // Past midnight the next sample shows the new, empty day without any new
  // recording.
  clock.advance(std::chrono::seconds(31));
  // 30 and 31 seconds after 23:59:00 make it 00:00:01 on the next day. The summary was not
  // invalidated, so the sample itself has to notice the new day and load again; the loader then
  // answers 0 although todayBytes is still 900.
  traffic.setValue(TrafficStats{1, 1});
  EXPECT_EQ(vm.value().todayUploadBytes, 0);
}

} // namespace
} // namespace zarv
