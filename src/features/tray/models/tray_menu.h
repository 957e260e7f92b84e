#pragma once

// The tray menu as data: the keys of its entries, the choices of nodes,
// groups and policies, and the fourteen entries built from them. The tray
// backend only draws what is built here.

#include "features/nodes/models/node.h"
#include "features/node_groups/models/node_group.h"
#include "features/nodes/models/node_subscription.h"
#include "features/policy/models/policy.h"
#include "mihomo/mihomo_status.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zarv {

namespace TrayMenuKey {
inline constexpr const char *header = "header";
inline constexpr const char *currentNode = "current_node";
inline constexpr const char *openNodes = "open_nodes";
inline constexpr const char *openPolicy = "open_policy";
inline constexpr const char *openProcessRules = "open_process_rules";
inline constexpr const char *systemProxy = "system_proxy";
inline constexpr const char *tunnelMode = "tunnel_mode";
inline constexpr const char *connect = "connect";
inline constexpr const char *disconnect = "disconnect";
inline constexpr const char *showWindow = "show_window";
inline constexpr const char *quit = "quit";

QString selectNode(qint64 id);
QString selectNodeGroup(qint64 id);
QString selectPolicy(qint64 id);
QString subscriptionNodes(qint64 id);
// The id when the key is the prefix followed by a decimal integer, else none.
std::optional<qint64> selectedNodeId(const QString &key);
std::optional<qint64> selectedNodeGroupId(const QString &key);
std::optional<qint64> selectedPolicyId(const QString &key);
} // namespace TrayMenuKey

struct TrayMenuChoice {
  QString key;
  QString label;
  bool checked = false;
  std::optional<QString> iconPath;
  bool operator==(const TrayMenuChoice &other) const = default;
};

struct TrayMenuChoiceGroup {
  QString key;
  QString label;
  QList<TrayMenuChoice> choices;
  bool operator==(const TrayMenuChoiceGroup &other) const = default;
};

// One entry of the drawn menu.
struct TrayMenuItem {
  enum class Kind { plain, separator, heading, check, submenu };
  Kind kind = Kind::plain;
  QString key; // empty for separators and headings
  QString label;
  bool enabled = true;
  bool checked = false;
  QString iconPath;
  QList<TrayMenuItem> children;
  bool operator==(const TrayMenuItem &other) const;
};

// Everything a rebuild reads, gathered from the providers.
struct TrayMenuInputs {
  QString language = QStringLiteral("en");
  MihomoStatus status = MihomoStatus::disconnected;
  std::optional<QDateTime> connectedSince;
  QDateTime now;
  QString exitName; // the selected group's name, else the selected node's
  bool tunEnabled = false;
  bool systemProxyEnabled = true;
  QList<Node> nodes; // the whole list; reduced to the nodes usable for switching
  QList<NodeSubscription> subscriptions;
  QList<NodeGroup> groups;
  QList<Policy> policies;
  std::optional<qint64> currentNodeId;
  std::optional<qint64> currentNodeGroupId;
  std::optional<qint64> activePolicyId;
  QString assetRoot;
};

struct TrayMenuChoices {
  QList<TrayMenuChoice> manualNodes;
  QList<TrayMenuChoiceGroup> subscriptionGroups;
  QList<TrayMenuChoice> groups;
  QList<TrayMenuChoice> policies;
};

class TrayMenuBuilder {
public:
  TrayMenuBuilder() = delete;

  static TrayMenuChoices choices(const TrayMenuInputs &inputs);
  // "hh:mm:ss" of the connected time while connected, else "—".
  static QString durationText(MihomoStatus status, const std::optional<QDateTime> &connectedSince, const QDateTime &now);
  static QString statusText(MihomoStatus status, const QString &language);

  struct Parts {
    QString duration;
    QString exitName;
    TrayMenuChoices choices;
    MihomoStatus status = MihomoStatus::disconnected;
    bool systemProxyEnabled = true;
    QString tunnelText;
    QString language = QStringLiteral("en");
  };
  // The fourteen entries in their order.
  static QList<TrayMenuItem> build(const Parts &parts);
  // build() from the inputs of a rebuild.
  static QList<TrayMenuItem> build(const TrayMenuInputs &inputs);
};

// A menu is as wide as its widest entry: a name longer than this many
// characters is cut with "…", so that one long name does not stretch the
// menu across the screen.
inline constexpr qsizetype kTrayMenuNameLength = 48;

// The name without flag emoji (pairs of regional-indicator symbols), trimmed,
// and cut with "…" to what a menu entry holds.
QString linuxTrayNodeName(const QString &name);
// "assets/flags/svg/<code>.svg" under the asset root when the code is two
// letters ("uk" read as "gb") and the image exists; else none.
std::optional<QString> linuxTrayFlagPath(const QString &countryCode, const QString &assetRoot);
// The tray icon: "assets/tray/zarv.png" under the asset root, else under the
// working directory; the first of the two when neither exists.
QString trayIconPath(const QString &assetRoot);

} // namespace zarv
