#pragma once

// The rows of the group editor's member list as a flat item model: for each
// section its header, then its nodes, then, for a subscription without
// listed nodes, one row that offers to test it. A list of thousands of nodes
// stays one view.

#include "features/node_groups/models/node_groups_view.h"

#include <QAbstractListModel>

namespace zarv {

class NodeGroupMemberModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum class RowKind { section, node, emptySubscription };
  enum Role {
    KindRole = Qt::UserRole + 1,
    KeyRole,          // the row's object-name style key
    TitleRole,        // section title or node name
    DetailRole,       // node host:port
    CountRole,        // section "selected / total"
    CheckRole,        // NodeGroupEditorState::Check as int
    CountryRole,      // node country code
    LatencyRole,      // node latency texts, joined
    PingTextRole,     // "PING 42ms", "PING No reply", "PING Untested"
    PingColorRole,    // its colour
    ProxyTextRole,    // "Proxy latency 42ms", "… Failed", "… Untested"
    ProxyColorRole,   // its colour
    SubscriptionIdRole,
    NodeIdRole,
    TestedRole,       // empty subscription row: some node was tested
  };

  explicit NodeGroupMemberModel(QObject *parent = nullptr);

  // Rebuilds the rows from the sections; the state is read on every data() call.
  void setSections(const QList<NodeGroupMemberSection> &sections, const NodeGroupEditorState *state,
                   const QString &ownTitle, const QString &subscriptionTitle);
  // The interface language of the latency texts (English until set).
  void setLanguage(const QString &language);
  // Tells the view that the selection changed.
  void selectionChanged();

  const QList<NodeGroupMemberSection> &sections() const { return m_sections; }
  RowKind kind(int row) const { return m_rows.at(row).kind; }
  const NodeGroupMemberSection &section(int row) const { return m_sections.at(m_rows.at(row).section); }
  // The row of a key such as "node-group-member-12", or -1.
  int rowOfKey(const QString &key) const;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  struct Row {
    RowKind kind;
    int section;
    int node; // index in the section, for node rows
  };
  QString sectionSuffix(const NodeGroupMemberSection &section) const;

  QList<NodeGroupMemberSection> m_sections;
  QList<Row> m_rows;
  const NodeGroupEditorState *m_state = nullptr;
  QString m_ownTitle;
  QString m_subscriptionTitle;
  QString m_language = QStringLiteral("en");
};

} // namespace zarv
