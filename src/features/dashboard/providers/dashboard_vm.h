#pragma once

// Everything the interface shows of the connection at a glance, condensed
// into one value that is rebuilt whenever one of its inputs changes. The
// model keeps no state of its own; it only derives.

#include "features/nodes/models/node.h"
#include "features/nodes/providers/node_list_view.h"
#include "features/traffic/models/traffic_summary.h"
#include "mihomo/mihomo_state.h"
#include "mihomo/traffic_stats.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zarv {

enum class TunnelMode { systemProxy, winTun, tun };

// "System proxy" in the interface language; "WinTun" and "TUN" untranslated.
QString displayText(TunnelMode mode);

// What the model reads of the current node group.
struct DashboardNodeGroup {
  qint64 id = 0;
  QString name;
  QList<qint64> memberIds; // the stored member list
  QString strategyLabel;   // short display text of the group's strategy

  bool operator==(const DashboardNodeGroup &other) const = default;
};

// The node side of the model's inputs: the current node and group, the node
// list, the front proxy of the current outbound and the current subscription.
struct DashboardSelection {
  std::optional<Node> node;
  std::optional<DashboardNodeGroup> group;
  // The published node list (none, or empty, while loading or failed);
  // shared, and compared by identity.
  std::shared_ptr<const NodeListView> nodes;
  std::optional<Node> frontProxyNode;
  QString subscriptionName; // empty when none

  bool operator==(const DashboardSelection &other) const = default;
};

struct DashboardVm {
  MihomoStatus status = MihomoStatus::disconnected;
  // Why the core is in its error state, as the core runtime reported it.
  QString errorMessage;
  std::chrono::microseconds connectedFor{0};
  TrafficStats traffic;
  // Negative untested, 0 tested and failed, positive measured.
  std::int64_t latencyMs = -1;
  std::int64_t todayUploadBytes = 0;
  std::int64_t todayDownloadBytes = 0;
  std::int64_t monthTotalBytes = 0;
  TunnelMode tunnelMode = TunnelMode::systemProxy;
  QString policyName;
  QString outletName;
  QString outletDetail = QStringLiteral("\u2014");
  QString outletLabel = QStringLiteral("\u2014");
  QString countryCode;
  std::optional<Node> node;
  std::optional<DashboardNodeGroup> group;
  std::optional<Node> frontProxyNode;
  QString subscriptionName;
  // The core's failure no longer applies: the user chose another node, group
  // or subscription since (the status still reads "error" until the next
  // start).
  bool failureDismissed = false;

  bool isActive() const {
    return status == MihomoStatus::connected || status == MihomoStatus::connecting ||
           status == MihomoStatus::recovering;
  }
};

struct DashboardInputs {
  MihomoState state;
  TrafficStats traffic;
  bool storedTunEnabled = false;
  DashboardSelection selection;
  std::optional<QString> policyName; // none when no policy is active
  TrafficSummary summary;
  QDateTime now; // local time of the build
  // The outbound was changed since the core's failure (see DashboardVm).
  bool failureDismissed = false;
};

DashboardVm buildDashboardVm(const DashboardInputs &inputs);

// The lines of the sidebar's status card below its title: the exit while
// connected and while a connection is being made or ended (the outlet it
// is for), the connected time while connected, and the hint how to connect
// only where connecting is what is left to do. `status` is the state the card
// shows: a failure that no longer applies reads as disconnected. While a
// connection is made or ended the connected time's line keeps its room
// (`durationRoom`), so the card has the height it has connected and the
// entries below it stay where they are.
struct SidebarCardLines {
  bool exit = false;
  bool duration = false;
  bool hint = false;
  bool durationRoom = false;
  MihomoStatus status = MihomoStatus::disconnected;
  bool operator==(const SidebarCardLines &) const = default;
};
SidebarCardLines sidebarCardLines(const DashboardVm &vm);

// The smallest positive latency among the group's stored members; -1 when
// there is no group or no member has one.
std::int64_t groupLatency(const std::optional<DashboardNodeGroup> &group, const NodeListView *nodes);

} // namespace zarv
