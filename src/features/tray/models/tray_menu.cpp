/*
 * Turns the application's state into the entries of the tray menu, and entry keys back into ids. A
 * rebuild enters at build(inputs), which reduces the state to Parts: choices() lists nodes, groups
 * and policies, durationText() and linuxTrayNodeName() prepare the header's figures. build(parts)
 * then lays these out in a fixed order. The builder keeps no state between calls, but flag images
 * are looked up on disk during a rebuild. Names from outside are cut and isolated before they join
 * a label, so that their length and writing direction do not disturb the rest of it.
 */
#include "features/tray/models/tray_menu.h"

#include "base/text/bounded_text.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/providers/nodes_filter.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace zarv {

namespace TrayMenuKey {

namespace {

// Reads the id strictly, as toLongLong alone would also take spaces and a plus sign.
// "select_node:-5" gives -5, while "select_node:", "select_node:+5" and "select_node: 5" give
// none.
std::optional<qint64> idAfter(const QString &key, QLatin1String prefix) {
  if (!key.startsWith(prefix)) {
    return std::nullopt;
  }
  const QString rest = key.mid(prefix.size());
  if (rest.isEmpty()) {
    return std::nullopt;
  }
  for (int i = 0; i < rest.size(); ++i) {
    const QChar c = rest.at(i);
    // isDigit also accepts the digits of other scripts, hence the limit to ASCII. A minus counts
    // only in first place and with something after it.
    if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && c == QLatin1Char('-') && rest.size() > 1)) {
      return std::nullopt;
    }
  }
  bool ok = false;
  // A number too large for 64 bits fails here and gives none.
  const qint64 id = rest.toLongLong(&ok);
  return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

// These prefixes are repeated in the readers below and must change together with them. The colon
// is part of the prefix: it keeps "select_node_group:7" from being read as a node key.
QString selectNode(qint64 id) { return QStringLiteral("select_node:") + QString::number(id); }
QString selectNodeGroup(qint64 id) { return QStringLiteral("select_node_group:") + QString::number(id); }
QString selectPolicy(qint64 id) { return QStringLiteral("select_policy:") + QString::number(id); }
QString subscriptionNodes(qint64 id) { return QStringLiteral("subscription_nodes:") + QString::number(id); }
std::optional<qint64> selectedNodeId(const QString &key) { return idAfter(key, QLatin1String("select_node:")); }
std::optional<qint64> selectedNodeGroupId(const QString &key) {
  return idAfter(key, QLatin1String("select_node_group:"));
}
std::optional<qint64> selectedPolicyId(const QString &key) { return idAfter(key, QLatin1String("select_policy:")); }

} // namespace TrayMenuKey

// The comparison goes down through all submenus. The fields are listed by hand, so a new one has
// to be added here, or two entries that differ only in it count as equal.
bool TrayMenuItem::operator==(const TrayMenuItem &other) const {
  return kind == other.kind && key == other.key && label == other.label && enabled == other.enabled &&
         checked == other.checked && iconPath == other.iconPath && children == other.children;
}

namespace {

// A menu lays each entry out in the direction of its first strong
// character. In an entry whose letters are all inside isolated names that
// would be left to right in every language; a mark of the interface's
// direction first puts the entry in the menu's own order ("(3)" after the
// name, to its left in Arabic).
QString inMenuOrder(const QString &label, const QString &language) {
  // U+200F is the right-to-left mark, used for exactly "ar"; any other language code gets U+200E,
  // the left-to-right mark.
  return QChar(language == QLatin1String("ar") ? 0x200F : 0x200E) + label;
}

constexpr qsizetype kMenuNameLength = kTrayMenuNameLength;

// A node, group, policy or subscription name as a menu entry shows it: its
// bounded prefix, one isolated run (see isolatedName).
QString menuName(const QString &name, qsizetype length = kMenuNameLength) {
  // The cut comes first, so that it cannot fall into what isolation adds around the name.
  return isolatedName(displayPrefix(name, length));
}

// A policy's mark is one emoji: the longest (a joined sequence) has eleven units.
constexpr qsizetype kMenuMarkLength = 16;

} // namespace

// Works on whole code points, since each half of a flag takes two units in a QString. "🇩🇪 Berlin"
// loses its pair, then the space left in front, and becomes "Berlin". The final cut comes last, so
// dropped flags take nothing from the length of the name.
QString linuxTrayNodeName(const QString &name) {
  // A stored name of any length: only what a menu entry holds is looked at,
  // with room for the flags that are dropped.
  const QList<uint> points = shownName(displayPrefix(name, kMenuNameLength * 2)).toUcs4();
  QList<uint> kept;
  kept.reserve(points.size());
  auto isIndicator = [](uint c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
  for (int i = 0; i < points.size(); ++i) {
    // Only pairs go: of three indicators in a row the first two are dropped and the third stays.
    // The extra step of i passes over the second half of the pair.
    if (i + 1 < points.size() && isIndicator(points[i]) && isIndicator(points[i + 1])) {
      ++i;
      continue;
    }
    kept.append(points[i]);
  }
  return displayPrefix(
      QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size()).trimmed(), kMenuNameLength);
}

std::optional<QString> linuxTrayFlagPath(const QString &countryCode, const QString &assetRoot) {
  QString code = countryCode.trimmed().toLower();
  if (code == QLatin1String("uk")) {
    code = QStringLiteral("gb");
  }
  // Checked before the path is put together, so that the file name is made of two letters from a
  // to z and nothing else. " UK " has become "gb" by now, while "DEU" or an empty code gives no
  // flag.
  if (code.size() != 2 || code.at(0) < QLatin1Char('a') || code.at(0) > QLatin1Char('z') ||
      code.at(1) < QLatin1Char('a') || code.at(1) > QLatin1Char('z')) {
    return std::nullopt;
  }
  const QString path = assetRoot + QStringLiteral("/assets/flags/svg/") + code + QStringLiteral(".svg");
  if (!QFileInfo::exists(path)) {
    return std::nullopt;
  }
  return path;
}

// The path returned need not exist: when both places lack the image, the one under the asset root
// comes back all the same.
QString trayIconPath(const QString &assetRoot) {
  const QString relative = QStringLiteral("assets/tray/zarv.png");
  const QString first = assetRoot + QLatin1Char('/') + relative;
  const QString second = QDir::current().filePath(relative);
  if (QFileInfo::exists(first)) {
    return first;
  }
  if (QFileInfo::exists(second)) {
    return second;
  }
  return first;
}

// Only nodes that availableNodesForSwitch lets through become choices. One that belongs to no
// subscription is listed as manual; one that belongs to several appears under each of them, with
// the same key and the same check mark.
TrayMenuChoices TrayMenuBuilder::choices(const TrayMenuInputs &inputs) {
  TrayMenuChoices out;
  const QList<Node> available = availableNodesForSwitch(inputs.nodes);
  // Points into the list above, which must stay unchanged as long as this map is used.
  QHash<qint64, const Node *> byId;
  for (const Node &node : available) {
    byId.insert(node.id, &node);
  }
  // A label reads like "Berlin · 42ms". A chosen group takes precedence: while one is set, no node
  // is checked, even if a current node is set as well.
  auto nodeChoice = [&inputs](const Node &node) {
    return TrayMenuChoice{TrayMenuKey::selectNode(node.id),
                          // The name is a run of its own: an Arabic one does not pull the
                          // figure and its unit into its order.
                          inMenuOrder(isolatedRun(drawnEmojiText(linuxTrayNodeName(node.name))) +
                                          QStringLiteral(" · ") + QString::number(node.latencyMs) + QStringLiteral("ms"),
                                      inputs.language),
                          !inputs.currentNodeGroupId.has_value() && inputs.currentNodeId == node.id,
                          linuxTrayFlagPath(node.country, inputs.assetRoot)};
  };
  // Gathered over all subscriptions first, because a node is manual only if none of them holds it.
  QSet<qint64> inSubscriptions;
  for (const NodeSubscription &subscription : inputs.subscriptions) {
    for (qint64 id : subscription.nodeIds) {
      inSubscriptions.insert(id);
    }
  }
  for (const Node &node : available) {
    if (!inSubscriptions.contains(node.id)) {
      out.manualNodes.append(nodeChoice(node));
    }
  }
  for (const NodeSubscription &subscription : inputs.subscriptions) {
    // Its own run: the node count after it stays after it.
    TrayMenuChoiceGroup group{TrayMenuKey::subscriptionNodes(subscription.id), menuName(subscription.name), {}};
    // Follows the subscription's own order and passes over ids that are not available. A
    // subscription left without choices is still added; build() shows it disabled with a count of
    // 0.
    for (qint64 id : subscription.nodeIds) {
      if (const Node *node = byId.value(id, nullptr)) {
        group.choices.append(nodeChoice(*node));
      }
    }
    out.subscriptionGroups.append(group);
  }
  for (const NodeGroup &group : inputs.groups) {
    // The key is made from the id, so a group without one cannot be offered. It also keeps a
    // missing id from equalling a missing current group and being checked.
    if (group.id) {
      out.groups.append(TrayMenuChoice{TrayMenuKey::selectNodeGroup(*group.id),
                                       inMenuOrder(menuName(group.name), inputs.language),
                                       inputs.currentNodeGroupId == group.id, std::nullopt});
    }
  }
  for (const Policy &policy : inputs.policies) {
    // As with the groups, a policy without an id has no key to be chosen by.
    if (policy.id) {
      out.policies.append(TrayMenuChoice{TrayMenuKey::selectPolicy(*policy.id),
                                         // The program's own marks are emoji a desktop may
                                         // not draw; only a mark the user typed is shown.
                                         // Mark and name are runs of their own.
                                         inMenuOrder(policyIconName(policy.emoji).isEmpty()
                                                         ? menuName(policy.emoji, kMenuMarkLength) + QLatin1Char(' ') + menuName(policy.name)
                                                         : menuName(policy.name),
                                                     inputs.language),
                                         inputs.activePolicyId == policy.id, std::nullopt});
    }
  }
  return out;
}

// The time runs only in the connected state; recovering gives the dash too. Connected without a
// valid start shows "00:00:00".
QString TrayMenuBuilder::durationText(MihomoStatus status, const std::optional<QDateTime> &connectedSince,
                                      const QDateTime &now) {
  if (status != MihomoStatus::connected) {
    return QStringLiteral("\u2014");
  }
  qint64 seconds = 0;
  if (connectedSince && connectedSince->isValid()) {
    // If the clock was set back after connecting, the difference is negative and is held at zero.
    seconds = qMax<qint64>(0, connectedSince->secsTo(now));
  }
  // 3725 seconds give "01:02:05". Two digits are the least, not the most: hours do not roll over
  // into days, so 360000 seconds give "100:00:00".
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString TrayMenuBuilder::statusText(MihomoStatus status, const QString &language) {
  auto pick = [&language](const char *en, const char *zh) {
    return AppI18n::pick(QString::fromUtf8(en), language, QString::fromUtf8(zh));
  };
  // There is no default branch, so a compiler can warn when a new status is not handled; a value
  // outside the list ends in the empty text below.
  switch (status) {
  case MihomoStatus::disconnected:
    return pick("Disconnected", "未连接");
  case MihomoStatus::connecting:
    return pick("Connecting", "连接中");
  case MihomoStatus::connected:
    return pick("Connected", "已连接");
  case MihomoStatus::recovering:
    return pick("Connection issue, recovering", "连接异常，恢复中");
  case MihomoStatus::disconnecting:
    return pick("Disconnecting", "断开中");
  case MihomoStatus::error:
    return pick("Error", "错误");
  }
  return QString();
}

namespace {

TrayMenuItem plain(const QString &key, const QString &label, bool enabled = true) {
  TrayMenuItem item;
  item.key = key;
  item.label = label;
  item.enabled = enabled;
  return item;
}

// Without a key and disabled, so it stands for no action; heading() does the same but has a label.
TrayMenuItem separator() {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::separator;
  item.enabled = false;
  return item;
}

TrayMenuItem heading(const QString &label) {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::heading;
  item.label = label;
  item.enabled = false;
  return item;
}

TrayMenuItem check(const TrayMenuChoice &choice) {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::check;
  item.key = choice.key;
  item.label = choice.label;
  item.checked = choice.checked;
  // An empty path stands for no icon, as for a node whose country has no flag image.
  item.iconPath = choice.iconPath.value_or(QString());
  return item;
}

TrayMenuItem submenu(const QString &key, const QString &label, bool enabled, QList<TrayMenuItem> children) {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::submenu;
  item.key = key;
  item.label = label;
  item.enabled = enabled;
  item.children = std::move(children);
  return item;
}

} // namespace

// The number and order of the top entries stay the same in every state; only labels, enabled
// flags, submenu contents and the connect or disconnect entry vary. The two submenus are filled
// first, then the menu is put together from top to bottom.
QList<TrayMenuItem> TrayMenuBuilder::build(const Parts &parts) {
  auto pick = [&parts](const char *en, const char *zh) {
    return AppI18n::pick(QString::fromUtf8(en), parts.language, QString::fromUtf8(zh));
  };
  const TrayMenuChoices &choices = parts.choices;

  QList<TrayMenuItem> nodeMenu;
  if (!choices.manualNodes.isEmpty()) {
    nodeMenu.append(heading(pick("Manual nodes", "手动节点")));
    for (const TrayMenuChoice &choice : choices.manualNodes) {
      nodeMenu.append(check(choice));
    }
  }
  // Subscriptions can be present and yet hold no usable node, so their number alone does not tell
  // whether there is anything to switch to.
  bool anySubscriptionChoice = false;
  if (!choices.subscriptionGroups.isEmpty()) {
    nodeMenu.append(separator());
    nodeMenu.append(heading(pick("Subscriptions", "订阅节点")));
    for (const TrayMenuChoiceGroup &group : choices.subscriptionGroups) {
      QList<TrayMenuItem> children;
      for (const TrayMenuChoice &choice : group.choices) {
        children.append(check(choice));
      }
      anySubscriptionChoice = anySubscriptionChoice || !group.choices.isEmpty();
      // The count is of the choices listed, not of all nodes in the subscription. The direction
      // mark goes before name and count together, which is why choices() leaves this label without
      // one.
      nodeMenu.append(submenu(group.key,
                              inMenuOrder(group.label + QStringLiteral(" (") + QString::number(group.choices.size()) +
                                              QStringLiteral(")"),
                                          parts.language),
                              !group.choices.isEmpty(), children));
    }
  }
  if (!choices.groups.isEmpty()) {
    nodeMenu.append(separator());
    nodeMenu.append(heading(pick("Node groups", "节点组")));
    for (const TrayMenuChoice &choice : choices.groups) {
      nodeMenu.append(check(choice));
    }
  }
  QList<TrayMenuItem> policyMenu;
  for (const TrayMenuChoice &choice : choices.policies) {
    policyMenu.append(check(choice));
  }

  // While recovering, the menu still offers to disconnect. Connecting, disconnecting, error and
  // disconnected all offer to connect.
  const bool active = parts.status == MihomoStatus::connected || parts.status == MihomoStatus::recovering;
  QList<TrayMenuItem> menu;
  // Reads "Zarv — Connected · 01:02:05", or just "Zarv — Disconnected". The dash compared here
  // must stay the very text durationText() returns, or it would show up as a running time.
  menu.append(plain(QString::fromLatin1(TrayMenuKey::header),
                    QStringLiteral("Zarv — ") + statusText(parts.status, parts.language) +
                        // No running time to tell while not connected.
                        (parts.duration == QStringLiteral("\u2014") ? QString() : QStringLiteral(" · ") + parts.duration),
                    false));
  menu.append(separator());
  // For information only, hence disabled.
  menu.append(plain(QString::fromLatin1(TrayMenuKey::currentNode),
                    pick("Current node", "当前节点") + QStringLiteral(": ") +
                        (parts.exitName.isEmpty() ? pick("None", "无") : isolatedRun(drawnEmojiText(parts.exitName))),
                    false));
  // Opens only if at least one node or group can be chosen; headings and empty subscriptions do
  // not count.
  menu.append(submenu(QString::fromLatin1(TrayMenuKey::openNodes), pick("Switch node", "切换节点"),
                      !choices.manualNodes.isEmpty() || anySubscriptionChoice || !choices.groups.isEmpty(), nodeMenu));
  menu.append(submenu(QString::fromLatin1(TrayMenuKey::openPolicy), pick("Select policy", "选择策略"),
                      !choices.policies.isEmpty(), policyMenu));
  menu.append(plain(QString::fromLatin1(TrayMenuKey::openProcessRules),
                    DesktopI18n::key(QStringLiteral("nav.processRules"), parts.language) + QStringLiteral("...")));
  menu.append(separator());
  menu.append(plain(QString::fromLatin1(TrayMenuKey::systemProxy),
                    parts.systemProxyEnabled ? pick("System proxy: Auto", "系统代理: 自动")
                                             : pick("System proxy: Off", "系统代理: 关闭")));
  // Tells the mode without offering to change it, unlike the system proxy entry above, which stays
  // enabled.
  menu.append(plain(QString::fromLatin1(TrayMenuKey::tunnelMode),
                    pick("Tunnel mode", "隧道模式") + QStringLiteral(": ") + parts.tunnelText, false));
  menu.append(separator());
  // The key changes along with the label, so the entry's action follows from the status the menu
  // was built with.
  menu.append(active ? plain(QString::fromLatin1(TrayMenuKey::disconnect), pick("Disconnect", "断开连接"))
                     : plain(QString::fromLatin1(TrayMenuKey::connect), pick("Connect", "一键连接")));
  menu.append(separator());
  menu.append(plain(QString::fromLatin1(TrayMenuKey::showWindow), pick("Show Zarv", "显示主窗口")));
  menu.append(plain(QString::fromLatin1(TrayMenuKey::quit), pick("Quit Zarv", "退出 Zarv")));
  return menu;
}

QList<TrayMenuItem> TrayMenuBuilder::build(const TrayMenuInputs &inputs) {
  Parts parts;
  parts.duration = durationText(inputs.status, inputs.connectedSince, inputs.now);
  // Cut here, because build(parts) puts the name into its label at whatever length it gets.
  parts.exitName = linuxTrayNodeName(inputs.exitName);
  parts.choices = choices(inputs);
  parts.status = inputs.status;
  parts.systemProxyEnabled = inputs.systemProxyEnabled;
  // "TUN" reads the same in every language; only the other mode is translated.
  parts.tunnelText = inputs.tunEnabled
                         ? QStringLiteral("TUN")
                         : AppI18n::pick(QStringLiteral("System proxy"), inputs.language, QStringLiteral("系统代理"));
  parts.language = inputs.language;
  return build(parts);
}

} // namespace zarv
