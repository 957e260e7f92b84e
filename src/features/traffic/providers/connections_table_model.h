#pragma once

// The connections table's rows. Each new list is merged into the rows in
// place, by connection id: gone connections are removed, new ones inserted,
// the others changed, so a view keeps its scroll position, hover and
// selection across the once-a-second refresh. The row texts are worked out
// only for the rows a view asks for.

#include "features/traffic/providers/connection_row_view.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QStringList>

#include <optional>
#include <vector>

namespace zarv {

class ConnectionsTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { process, pid, target, targetIp, rule, node, protocol, download, upload, duration, close, columnCount_ };
  enum Role {
    IconPathRole = Qt::UserRole + 1, // text: the icon file, empty for the placeholder
    RejectedRole,                    // bool
    ConnectionIdRole,                // text
    SortIndicatorRole,               // header of download/upload: 0 none, 1 ascending, 2 descending
  };

  explicit ConnectionsTableModel(QObject *parent = nullptr);

  // The rows become `connections` (sorted when a sort is set); durations run
  // to `now`.
  void setConnections(const QList<Connection> &connections, const QDateTime &now);
  void setInstalledApps(const QList<InstalledApp> &apps);
  // The eleven header labels and the duration text of a blocked connection.
  void setTexts(const QStringList &headers, const QString &blocked);
  QString blockedText() const { return m_blocked; }

  // The header's action for a traffic column: the same column again flips
  // the direction; another one sorts largest first.
  void sortBy(ConnectionSortColumn column);
  ConnectionSortColumn sortColumn() const { return m_sortColumn; }
  bool ascending() const { return m_ascending; }

  const Connection &connectionAt(int row) const { return *m_rows[std::size_t(row)].connection; }
  ConnectionRowView rowView(int row) const { return view(row); }

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
  // A row points into m_connections (or, while a merge runs, into the list
  // it replaces): a refresh shares the poll's list instead of copying it.
  struct Row {
    const Connection *connection;
    mutable std::optional<ConnectionRowView> view;
  };
  const ConnectionRowView &view(int row) const;
  void merge(const std::vector<const Connection *> &target);
  void reorderTo(const std::vector<const Connection *> &target);
  std::vector<const Connection *> sortedOrder() const;

  std::vector<Row> m_rows;
  QList<Connection> m_connections; // never changed in place: the rows point into it
  bool m_rowsUnique = true;
  QDateTime m_now;
  InstalledAppLookup m_apps;
  QStringList m_headers;
  QString m_blocked;
  ConnectionSortColumn m_sortColumn = ConnectionSortColumn::none;
  bool m_ascending = false;
};

} // namespace zarv
