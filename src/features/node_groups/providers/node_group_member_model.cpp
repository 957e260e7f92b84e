/*
 * Flattens the sections of nodes into rows that hold only a kind and indices into m_sections, and
 * works out each value in data() when the view asks for it. setSections() replaces sections and
 * rows together inside one model reset. The selection is not copied: data() reads it through
 * m_state, which the model does not own, so the pointer must stay valid until the next
 * setSections(). The model does not watch that state; whoever changes it calls selectionChanged()
 * so that the view reads the marks again.
 */
#include "features/node_groups/providers/node_group_member_model.h"

#include "features/nodes/models/node_badges.h"
#include "features/nodes/models/node_name.h"

namespace zarv {

NodeGroupMemberModel::NodeGroupMemberModel(QObject *parent) : QAbstractListModel(parent) {}

void NodeGroupMemberModel::setSections(const QList<NodeGroupMemberSection> &sections,
                                       const NodeGroupEditorState *state, const QString &ownTitle,
                                       const QString &subscriptionTitle) {
  beginResetModel();
  m_sections = sections;
  m_state = state;
  m_ownTitle = ownTitle;
  m_subscriptionTitle = subscriptionTitle;
  m_rows.clear();
  // Two subscriptions, the first with two nodes and the second with none, give five rows: (section
  // 0, -1), (node 0, 0), (node 0, 1), (section 1, -1), (emptySubscription 1, -1). The own section
  // without nodes gets its header alone.
  for (int s = 0; s < m_sections.size(); ++s) {
    const NodeGroupMemberSection &section = m_sections.at(s);
    m_rows.append({RowKind::section, s, -1});
    for (int n = 0; n < section.nodes.size(); ++n) {
      m_rows.append({RowKind::node, s, n});
    }
    if (section.subscription && section.nodes.isEmpty()) {
      m_rows.append({RowKind::emptySubscription, s, -1});
    }
  }
  endResetModel();
}

// Announces just the roles built with m_language; the section titles come ready-made through
// setSections() and are not refreshed here.
void NodeGroupMemberModel::setLanguage(const QString &language) {
  if (language == m_language) {
    return;
  }
  m_language = language;
  if (!m_rows.isEmpty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1),
                       {LatencyRole, PingTextRole, PingColorRole, ProxyTextRole, ProxyColorRole});
  }
}

void NodeGroupMemberModel::selectionChanged() {
  if (!m_rows.isEmpty()) {
    // The whole range is announced because one toggled node can also change the count and mark of
    // its section header.
    Q_EMIT dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1), {CheckRole, CountRole});
  }
}

QString NodeGroupMemberModel::sectionSuffix(const NodeGroupMemberSection &section) const {
  return section.subscription ? QString::number(section.subscription->id) : QStringLiteral("mine");
}

// Builds the key of each row through data() until one matches, so the cost grows with the list.
// Node keys carry no section: a node listed in two sections is found at its upper row.
int NodeGroupMemberModel::rowOfKey(const QString &key) const {
  for (int row = 0; row < m_rows.size(); ++row) {
    if (data(index(row), KeyRole).toString() == key) {
      return row;
    }
  }
  return -1;
}

int NodeGroupMemberModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}


QVariant NodeGroupMemberModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) {
    return {};
  }
  const Row &row = m_rows.at(index.row());
  const NodeGroupMemberSection &section = m_sections.at(row.section);
  const QString suffix = sectionSuffix(section);
  switch (role) {
  case KindRole:
    return static_cast<int>(row.kind);
  case SubscriptionIdRole:
    return section.subscription ? QVariant(section.subscription->id) : QVariant();
  case TestedRole:
    return section.tested;
  default:
    break;
  }
  if (row.kind == RowKind::section) {
    switch (role) {
    case KeyRole:
      return QStringLiteral("node-group-source-") + suffix;
    case Qt::DisplayRole:
    case TitleRole:
      return section.subscription ? m_subscriptionTitle + QStringLiteral(" · ") + section.subscription->name
                                  : m_ownTitle;
    case CountRole:
      return QStringLiteral("%1 / %2")
          .arg(m_state ? m_state->sectionSelectedCount(section) : 0)
          .arg(section.nodes.size());
    case CheckRole:
      return static_cast<int>(m_state ? m_state->sectionCheck(section) : NodeGroupEditorState::Check::none);
    default:
      return {};
    }
  }
  if (row.kind == RowKind::emptySubscription) {
    if (role == KeyRole) {
      return QStringLiteral("node-group-subscription-test-") + suffix;
    }
    return {};
  }
  // Header and empty subscription rows have returned by now, so row.node is a real index and not
  // -1.
  const Node &node = section.nodes.at(row.node);
  switch (role) {
  case KeyRole:
    return QStringLiteral("node-group-member-") + QString::number(node.id);
  case Qt::DisplayRole:
  case TitleRole:
    return isolatedName(node.name);
  case DetailRole:
    return node.hostPort();
  case CountryRole:
    return node.country;
  case LatencyRole: {
    const NodeGroupLatencyTexts texts = nodeGroupLatencies(node, m_language);
    return texts.ping.text + QStringLiteral("   ") + texts.connection.text;
  }
  case PingTextRole:
    return nodeGroupLatencies(node, m_language).ping.text;
  case PingColorRole:
    return nodeGroupLatencies(node, m_language).ping.color;
  case ProxyTextRole:
    return nodeGroupLatencies(node, m_language).connection.text;
  case ProxyColorRole:
    return nodeGroupLatencies(node, m_language).connection.color;
  case NodeIdRole:
    return node.id;
  case CheckRole:
    return static_cast<int>(m_state && m_state->isSelected(node.id) ? NodeGroupEditorState::Check::all
                                                                    : NodeGroupEditorState::Check::none);
  default:
    return {};
  }
}

} // namespace zarv
