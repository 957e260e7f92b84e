#pragma once

// What the node-groups page and the group editor show, computed without any
// view: the translated strategy texts, the ranked member countries of a card,
// and the editor's selection with its section states, counts and the group it
// saves. Kept here so every rule of the page is tested without widgets.

#include "features/node_groups/models/node_group.h"
#include "features/nodes/providers/node_list_view.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace zarv {

class DesktopI18nContext;

QString nodeGroupStrategyLabel(const DesktopI18nContext &i18n, NodeGroupStrategy strategy);
QString nodeGroupStrategyDescription(const DesktopI18nContext &i18n, NodeGroupStrategy strategy);

struct NodeGroupCountryCount {
  QString code;
  int count = 0;
  bool operator==(const NodeGroupCountryCount &other) const = default;
};

// The members' two-letter country codes ("UK" read as "GB"), most frequent
// first, equal counts by code; other codes are skipped.
QList<NodeGroupCountryCount> rankNodeGroupCountries(const QList<Node> &members);

// What a group's card shows of its members: how many exist and their ranked
// countries. The members are looked up in the published index.
struct NodeGroupFigures {
  int nodeCount = 0;
  QList<NodeGroupCountryCount> countries;
};
NodeGroupFigures nodeGroupFigures(const NodeGroup &group, const NodeListView &nodes);

// The editor's inputs and selection. The selection keeps the order in which
// ids entered it, which is the saved member order.
class NodeGroupEditorState {
public:
  enum class Check { none, some, all };

  // `edit` is the group being edited, none for a new group.
  NodeGroupEditorState(std::optional<NodeGroup> edit, const QString &defaultProbeUrl);

  const std::optional<NodeGroup> &edit() const { return m_edit; }
  bool isNew() const { return !m_edit.has_value(); }

  QString name;
  NodeGroupStrategy strategy = NodeGroupStrategy::leastPing;
  QString healthCheckUrl;
  QString interval;
  QString tolerance;
  NodeGroupMemberSort sort = NodeGroupMemberSort::proxy;

  const QList<qint64> &selectedIds() const { return m_selected; }
  bool isSelected(qint64 id) const { return m_selected.contains(id); }
  // Adds the id at the end, or removes it.
  void toggle(qint64 id);

  // The ids of all sections, in section order.
  static QList<qint64> listedIds(const QList<NodeGroupMemberSection> &sections);
  // The selected ids that are listed, in selection order.
  QList<qint64> selectedListed(const QList<NodeGroupMemberSection> &sections) const;
  bool allSelected(const QList<NodeGroupMemberSection> &sections) const;
  // Deselects every listed id when all are selected, otherwise appends the
  // missing ones in listed order.
  void toggleAll(const QList<NodeGroupMemberSection> &sections);

  static QList<qint64> sectionIds(const NodeGroupMemberSection &section);
  Check sectionCheck(const NodeGroupMemberSection &section) const;
  int sectionSelectedCount(const NodeGroupMemberSection &section) const;
  // The same rule as toggleAll, for one section.
  void toggleSection(const NodeGroupMemberSection &section);

  // The group to store, or the message that refuses the input. Members not
  // listed now are dropped; an interval or tolerance that is not a whole
  // number takes its default. Values the core would refuse (a probe URL that
  // is not http(s), an interval or shown tolerance below 1) are refused here
  // rather than silently replaced when the configuration is built.
  std::variant<NodeGroup, QString> buildGroup(const QList<NodeGroupMemberSection> &sections,
                                              const DesktopI18nContext &i18n) const;

  // Whether the tolerance field is shown for the chosen strategy.
  bool showsTolerance() const { return strategy == NodeGroupStrategy::leastPing; }

private:
  std::optional<NodeGroup> m_edit;
  QList<qint64> m_selected;
};

} // namespace zarv
