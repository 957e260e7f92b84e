/*
 * Turns node groups into what the page and the editor display, and the editor's inputs back into a
 * group. The strategy texts, country ranking and card figures are plain functions, while the
 * editor state is filled from a stored group or from defaults, changed by its callers, and read
 * out by buildGroup. The selection is one list whose order becomes the member order, and the code
 * that adds to it keeps each id at most once. Sections are passed in on each call and not held, so
 * the selection may contain ids that the given sections do not list.
 */
#include "features/node_groups/models/node_groups_view.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "features/nodes/models/node_name.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zarv {

// Least ping breaks out to the return below the switch, so a value outside the enum still gets a
// text. Without a default label, a compiler can warn when a new strategy has no case.
QString nodeGroupStrategyLabel(const DesktopI18nContext &i18n, NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return i18n.tr(QStringLiteral("Fallback"), QStringLiteral("主备切换"));
  case NodeGroupStrategy::loadBalance:
    return i18n.tr(QStringLiteral("Load balance"), QStringLiteral("负载均衡"));
  case NodeGroupStrategy::leastPing:
    break;
  }
  return i18n.tr(QStringLiteral("Lowest latency"), QStringLiteral("最快延迟"));
}

QString nodeGroupStrategyDescription(const DesktopI18nContext &i18n, NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return i18n.tr(QStringLiteral("Switch to backup nodes in order when the primary is unavailable"),
                   QStringLiteral("主节点不可用时按顺序切换备用节点"));
  case NodeGroupStrategy::loadBalance:
    return i18n.tr(QStringLiteral("Distribute connections across multiple nodes"),
                   QStringLiteral("同时使用多个节点，按连接分流"));
  case NodeGroupStrategy::leastPing:
    break;
  }
  return i18n.tr(QStringLiteral("Test periodically and switch to the lowest-latency node"),
                 QStringLiteral("定期测速，自动切换到延迟最低的节点"));
}

QList<NodeGroupCountryCount> rankNodeGroupCountries(const QList<Node> &members) {
  static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
  QHash<QString, int> counts;
  for (const Node &node : members) {
    QString code = node.country.trimmed().toUpper();
    if (code == QLatin1String("UK")) {
      code = QStringLiteral("GB");
    }
    // Blank, longer and non-Latin codes drop out here, so the counts may add up to less than the
    // number of members. Countries "us", " US", "uk" and "" give US 2 and GB 1.
    if (twoLetters.match(code).hasMatch()) {
      ++counts[code];
    }
  }
  QList<NodeGroupCountryCount> ranked;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    ranked.append({it.key(), it.value()});
  }
  // QHash has no fixed iteration order, so comparing codes on equal counts is what keeps the
  // result the same from run to run: FR 2, US 3, DE 2 becomes US, DE, FR.
  std::sort(ranked.begin(), ranked.end(), [](const NodeGroupCountryCount &a, const NodeGroupCountryCount &b) {
    return a.count != b.count ? a.count > b.count : a.code < b.code;
  });
  return ranked;
}

NodeGroupFigures nodeGroupFigures(const NodeGroup &group, const NodeListView &nodes) {
  // The count comes from the resolved nodes, not from the stored ids, which may name nodes that
  // are gone.
  const QList<Node> members = nodes.resolve(group.nodeIds);
  return NodeGroupFigures{static_cast<int>(members.size()), rankNodeGroupCountries(members)};
}

NodeGroupEditorState::NodeGroupEditorState(std::optional<NodeGroup> edit, const QString &defaultProbeUrl)
    : m_edit(std::move(edit)) {
  // The parameter has been moved from by now, so everything below reads m_edit.
  if (m_edit) {
    // A stored name longer than one may be typed (a hand edit, an older
    // version) is edited as its first allowed characters, as a node's is:
    // the field lays out what it holds at every keystroke.
    name = cutToLength(m_edit->name, kMaxNodeNameLength);
    strategy = m_edit->strategy;
    healthCheckUrl = m_edit->healthCheckUrl.isEmpty() ? defaultProbeUrl : m_edit->healthCheckUrl;
    // Stored numbers are shown as they are, even below 1. An interval of 0 appears as "0" and
    // buildGroup refuses it until the user changes it.
    interval = QString::number(m_edit->interval);
    tolerance = QString::number(m_edit->tolerance);
    for (qint64 id : m_edit->nodeIds) {
      // Stored ids may repeat. Only the first is kept, because toggle removes a single occurrence
      // and a second one would leave the node selected.
      if (!m_selected.contains(id)) {
        m_selected.append(id);
      }
    }
  } else {
    healthCheckUrl = defaultProbeUrl;
    interval = QString::number(NodeGroup::kDefaultInterval);
    tolerance = QString::number(NodeGroup::kDefaultTolerance);
  }
}

void NodeGroupEditorState::toggle(qint64 id) {
  // removeOne returns false when the id was absent, which is the cue to append. A node switched
  // off and on again therefore moves to the end of the member order.
  if (!m_selected.removeOne(id)) {
    m_selected.append(id);
  }
}

QList<qint64> NodeGroupEditorState::listedIds(const QList<NodeGroupMemberSection> &sections) {
  QList<qint64> ids;
  for (const NodeGroupMemberSection &section : sections) {
    ids.append(sectionIds(section));
  }
  return ids;
}

QList<qint64> NodeGroupEditorState::selectedListed(const QList<NodeGroupMemberSection> &sections) const {
  const QList<qint64> listed = listedIds(sections);
  // The set is only for lookup; the loop runs over m_selected so that the result keeps the
  // selection order.
  const QSet<qint64> listedSet(listed.cbegin(), listed.cend());
  QList<qint64> ids;
  for (qint64 id : m_selected) {
    if (listedSet.contains(id)) {
      ids.append(id);
    }
  }
  return ids;
}

bool NodeGroupEditorState::allSelected(const QList<NodeGroupMemberSection> &sections) const {
  const QList<qint64> listed = listedIds(sections);
  // all_of is true for an empty list, so the first test is needed to keep "nothing listed" from
  // counting as all selected.
  return !listed.isEmpty() &&
         std::all_of(listed.cbegin(), listed.cend(), [this](qint64 id) { return m_selected.contains(id); });
}

namespace {

void toggleIds(QList<qint64> &selected, const QList<qint64> &ids) {
  // Decided once before the loop changes the list; testing again at each id would mix removing and
  // adding. With 3, 1 selected and ids 1, 2, the result is 3, 1, 2; a second call removes 1 and 2
  // and leaves 3. Ids outside the given ones keep their places.
  const bool all =
      !ids.isEmpty() && std::all_of(ids.cbegin(), ids.cend(), [&](qint64 id) { return selected.contains(id); });
  for (qint64 id : ids) {
    if (all) {
      selected.removeAll(id);
    } else if (!selected.contains(id)) {
      selected.append(id);
    }
  }
}

} // namespace

void NodeGroupEditorState::toggleAll(const QList<NodeGroupMemberSection> &sections) {
  toggleIds(m_selected, listedIds(sections));
}

QList<qint64> NodeGroupEditorState::sectionIds(const NodeGroupMemberSection &section) {
  QList<qint64> ids;
  ids.reserve(section.nodes.size());
  for (const Node &node : section.nodes) {
    ids.append(node.id);
  }
  return ids;
}

int NodeGroupEditorState::sectionSelectedCount(const NodeGroupMemberSection &section) const {
  return static_cast<int>(std::count_if(section.nodes.cbegin(), section.nodes.cend(),
                                        [this](const Node &node) { return m_selected.contains(node.id); }));
}

NodeGroupEditorState::Check NodeGroupEditorState::sectionCheck(const NodeGroupMemberSection &section) const {
  const int selected = sectionSelectedCount(section);
  // Tested before the comparison with the size, so an empty section reads as none and not as all
  // (0 of 0).
  if (selected == 0) {
    return Check::none;
  }
  return selected == section.nodes.size() ? Check::all : Check::some;
}

void NodeGroupEditorState::toggleSection(const NodeGroupMemberSection &section) {
  toggleIds(m_selected, sectionIds(section));
}

namespace {

// The text read as a whole number, if it is one.
std::optional<qint64> wholeNumber(const QString &text) {
  bool ok = false;
  // Empty text, "12.5" and numbers too large for 64 bits all fail to parse and give none, whereas
  // "0" and "-5" parse and reach the range checks in buildGroup.
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::variant<NodeGroup, QString> NodeGroupEditorState::buildGroup(const QList<NodeGroupMemberSection> &sections,
                                                                  const DesktopI18nContext &i18n) const {
  const QString trimmedName = name.trimmed();
  if (trimmedName.isEmpty()) {
    return i18n.tr(QStringLiteral("Enter a name"), QStringLiteral("请输入名称"));
  }
  // Checked after dropping unlisted ids, so a selection made up only of nodes missing from the
  // sections is refused as empty.
  const QList<qint64> chosen = selectedListed(sections);
  if (chosen.isEmpty()) {
    return i18n.tr(QStringLiteral("Select at least one node"), QStringLiteral("至少选择一个节点"));
  }
  const QString url = healthCheckUrl.trimmed();
  // An empty URL means the default probe.
  if (!url.isEmpty() && !NodeGroup::isUsableHealthCheckUrl(url)) {
    return i18n.tr(QStringLiteral("The health check URL must be an http:// or https:// address"),
                   QStringLiteral("健康检查 URL 必须是 http:// 或 https:// 地址"));
  }
  const qint64 intervalValue = wholeNumber(interval).value_or(NodeGroup::kDefaultInterval);
  // Only a number that was really entered can fail here: "abc" has already become 300, while "0"
  // stays 0 and is refused.
  if (intervalValue < 1) {
    return i18n.tr(QStringLiteral("The check interval must be at least 1 second"),
                   QStringLiteral("检查间隔不能小于 1 秒"));
  }
  const qint64 toleranceValue = wholeNumber(tolerance).value_or(NodeGroup::kDefaultTolerance);
  // A hidden tolerance is kept as it stands: the core does not read it for
  // the other strategies.
  if (showsTolerance() && toleranceValue < 1) {
    return i18n.tr(QStringLiteral("The latency tolerance must be at least 1 ms"),
                   QStringLiteral("容忍延迟不能小于 1 ms"));
  }
  NodeGroup group;
  // The id is all that is taken from the edited group, and a new group keeps none. The result
  // carries no binding and no otherFields, so a caller that needs those reads them from edit().
  if (m_edit) {
    group.id = m_edit->id;
  }
  group.name = trimmedName;
  group.strategy = strategy;
  group.nodeIds = chosen;
  group.healthCheckUrl = url;
  group.interval = intervalValue;
  group.tolerance = toleranceValue;
  return group;
}

} // namespace zarv
