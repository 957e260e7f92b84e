/*
 * Presents the connection list as a table that is updated in place, so that selection and scroll
 * position can survive a refresh. New data or a new sort yields an ordered list of record
 * pointers, and merge brings the rows in line with it through removals, a reordering and
 * insertions. Rows point into m_connections instead of owning records, so that list must not be
 * altered while rows refer to it. The cell texts of a row are built on first request and dropped
 * whenever something they depend on changes.
 */
#include "features/traffic/providers/connections_table_model.h"

#include <QFont>

namespace zarv {

namespace {
// Numbers and durations line up at the trailing edge.
int alignment(int column) {
  switch (column) {
  case ConnectionsTableModel::pid:
  case ConnectionsTableModel::download:
  case ConnectionsTableModel::upload:
  case ConnectionsTableModel::duration:
    return int(Qt::AlignTrailing | Qt::AlignVCenter);
  default:
    return int(Qt::AlignLeading | Qt::AlignVCenter);
  }
}
} // namespace

// Gives every column an empty header, so the header list is complete before setTexts is called.
ConnectionsTableModel::ConnectionsTableModel(QObject *parent) : QAbstractTableModel(parent) {
  for (int i = 0; i < columnCount_; ++i) {
    m_headers.append(QString());
  }
}

void ConnectionsTableModel::setTexts(const QStringList &headers, const QString &blocked) {
  m_headers = headers;
  // A list that is too short is filled up with empty headers.
  while (m_headers.size() < columnCount_) {
    m_headers.append(QString());
  }
  m_blocked = blocked;
  // The blocked text is baked into the built views, so they must be made anew.
  for (Row &row : m_rows) {
    row.view.reset();
  }
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
  if (!m_rows.empty()) {
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
  }
}

void ConnectionsTableModel::setInstalledApps(const QList<InstalledApp> &apps) {
  m_apps = InstalledAppLookup(apps);
  // A built view may hold an icon path taken from the former applications.
  for (Row &row : m_rows) {
    row.view.reset();
  }
  if (!m_rows.empty()) {
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
  }
}

void ConnectionsTableModel::setConnections(const QList<Connection> &connections, const QDateTime &now) {
  m_now = now;
  // The old list stays alive until the rows no longer point into it.
  const QList<Connection> previous = m_connections;
  // The rows still point into the former list here, and merge reads their ids to match them with
  // the new records. Views may also ask for cells in the middle of the merge, before every row has
  // been pointed at its new record.
  m_connections = connections;
  merge(sortedOrder());
}

std::vector<const Connection *> ConnectionsTableModel::sortedOrder() const {
  std::vector<const Connection *> order;
  order.reserve(std::size_t(m_connections.size()));
  for (const Connection &c : m_connections) {
    order.push_back(&c);
  }
  // Without a sort column the order of the snapshot stands.
  if (m_sortColumn != ConnectionSortColumn::none) {
    const bool byDownload = m_sortColumn == ConnectionSortColumn::download;
    const bool ascending = m_ascending;
    // Ids break ties, so the result is the same on each refresh although std::sort is not stable.
    std::sort(order.begin(), order.end(), [byDownload, ascending](const Connection *a, const Connection *b) {
      return connectionSortsBefore(*a, *b, byDownload, ascending);
    });
  }
  return order;
}

void ConnectionsTableModel::sortBy(ConnectionSortColumn column) {
  if (column == ConnectionSortColumn::none) {
    return;
  }
  // The first choice of a column sorts largest first, the same column again flips the direction,
  // and another column starts at largest first once more.
  m_ascending = column == m_sortColumn ? !m_ascending : false;
  m_sortColumn = column;
  merge(sortedOrder());
  // Both columns are announced because the indicator may have moved from one to the other.
  Q_EMIT headerDataChanged(Qt::Horizontal, download, upload);
}

// Matches rows and records by id, in a fixed order: drop the gone rows, sort the remaining ones,
// then insert. Each step relies on the one before, as the sort needs a position for every row and
// the insertion walk needs the kept rows in target order.
void ConnectionsTableModel::merge(const std::vector<const Connection *> &target) {
  QHash<QString, int> order;
  order.reserve(qsizetype(target.size()));
  bool unique = true;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const qsizetype before = order.size();
    order.insert(target[i]->id, int(i));
    // Inserting a key that is already there does not grow the hash, which reveals a duplicate id.
    if (order.size() == before) {
      unique = false;
      break;
    }
  }
  // Rows left by an answer with duplicate ids can't be matched either, so the first good answer
  // after it also resets the model.
  if (!unique || !m_rowsUnique) {
    // Rows without a telling id (a malformed answer) cannot be matched.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(target.size());
    for (const Connection *c : target) {
      m_rows.push_back({c, std::nullopt});
    }
    m_rowsUnique = unique;
    endResetModel();
    return;
  }

  // Where each row goes; -1 for a connection that is gone.
  std::vector<int> positions(m_rows.size());
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    positions[i] = order.value(m_rows[i].connection->id, -1);
  }
  // Gone connections, removed in runs from the bottom.
  for (int r = int(m_rows.size()) - 1; r >= 0; --r) {
    // With positions 0, -1, -1, 1 the row at 3 stays, then r moves from 2 to 1 and rows 1 to 2 go
    // in one removal. Going from the bottom leaves the numbers of the rows still to be checked
    // valid.
    if (positions[std::size_t(r)] >= 0) {
      continue;
    }
    const int last = r;
    while (r > 0 && positions[std::size_t(r - 1)] < 0) {
      --r;
    }
    beginRemoveRows({}, r, last);
    m_rows.erase(m_rows.begin() + r, m_rows.begin() + last + 1);
    // Kept in step with m_rows, since both are read by the same row number.
    positions.erase(positions.begin() + r, positions.begin() + last + 1);
    endRemoveRows();
  }
  // The rows that stay keep their order unless the sort moved them.
  if (!std::is_sorted(positions.begin(), positions.end())) {
    // Gaps are no reason to reorder: positions 0, 2 only mean that a new row belongs between them,
    // while 2, 0 need the sort.
    reorderTo(target);
  }

  // Now the rows are the kept connections in their new order: walk the new
  // list, point the kept rows at their new records and insert the new ones
  // in runs.
  std::size_t p = 0;
  // For rows a, c and target a, b, c, d: a matches, b is inserted at row 1, c matches at row 2,
  // and d is inserted at row 3. An insertion run takes at least one record, because the test above
  // it has just failed, so the loop always advances.
  for (std::size_t i = 0; i < target.size();) {
    if (p < m_rows.size() && m_rows[p].connection->id == target[i]->id) {
      m_rows[p].connection = target[i];
      m_rows[p].view.reset();
      ++p;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < target.size() && (p >= m_rows.size() || m_rows[p].connection->id != target[i]->id)) {
      ++i;
    }
    beginInsertRows({}, int(p), int(p + (i - start) - 1));
    std::vector<Row> added;
    added.reserve(i - start);
    for (std::size_t k = start; k < i; ++k) {
      added.push_back({target[k], std::nullopt});
    }
    m_rows.insert(m_rows.begin() + std::ptrdiff_t(p), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    p += added.size();
    endInsertRows();
  }
  // Byte counts and durations move on every refresh.
  if (!m_rows.empty()) {
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
  }
}

void ConnectionsTableModel::reorderTo(const std::vector<const Connection *> &target) {
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes, which selections use, know only row numbers. Their ids are noted before
  // the sort and looked up again after it, so each index follows its connection.
  const QModelIndexList persistent = persistentIndexList();
  QStringList persistentIds;
  for (const QModelIndex &index : persistent) {
    persistentIds.append(m_rows[std::size_t(index.row())].connection->id);
  }
  QHash<QString, int> order;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Every row's id must occur in the target, because an id that is not found would sort as
    // position 0. Merge ensures this by removing gone rows first.
    order.insert(target[i]->id, int(i));
  }
  std::stable_sort(m_rows.begin(), m_rows.end(), [&order](const Row &a, const Row &b) {
    return order.value(a.connection->id) < order.value(b.connection->id);
  });
  // Target positions can't serve as row numbers while new records are not yet inserted: with rows
  // c, a and target a, b, c, the id c has position 2 but ends in row 1.
  QHash<QString, int> rowOf;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    rowOf.insert(m_rows[i].connection->id, int(i));
  }
  QModelIndexList moved;
  for (int i = 0; i < persistent.size(); ++i) {
    moved.append(index(rowOf.value(persistentIds[i]), persistent[i].column()));
  }
  changePersistentIndexList(persistent, moved);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Builds the row's view on first use, so rows nobody looks at cost no formatting. The reference
// holds until the view is reset or the rows change.
const ConnectionRowView &ConnectionsTableModel::view(int row) const {
  const Row &r = m_rows[std::size_t(row)];
  if (!r.view) {
    r.view = connectionRowView(*r.connection, m_apps.find(*r.connection), m_now, m_blocked);
  }
  return *r.view;
}

int ConnectionsTableModel::rowCount(const QModelIndex &parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

int ConnectionsTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant ConnectionsTableModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount_) {
    return {};
  }
  const ConnectionRowView &v = view(index.row());
  const int column = index.column();
  switch (role) {
  case Qt::DisplayRole:
    switch (column) {
    case process:
      return v.process;
    case pid:
      return v.pid;
    case target:
      return v.target;
    case targetIp:
      return v.targetIp;
    case rule:
      return v.rule;
    case node:
      return v.outbound;
    case protocol:
      return v.network;
    case download:
      return v.download;
    case upload:
      return v.upload;
    case duration:
      return v.duration;
    default:
      return QString();
    }
  case Qt::ForegroundRole:
    switch (column) {
    case process:
      return connection_colors::light;
    case pid:
      return v.pidColor;
    case target:
    case targetIp:
    case protocol:
      return connection_colors::light;
    case rule:
      return v.ruleColor;
    case node:
      return v.outboundColor;
    case download:
      return v.downloadColor;
    case upload:
      return v.uploadColor;
    case duration:
      return v.durationColor;
    default:
      return connection_colors::danger;
    }
  case Qt::ToolTipRole:
    switch (column) {
    case process:
      return v.processTooltip;
    case target:
      return v.target;
    case targetIp:
      return v.targetIp;
    case node:
      return v.outbound;
    default:
      return {};
    }
  case Qt::TextAlignmentRole:
    return alignment(column);
  case IconPathRole:
    return v.iconPath;
  case RejectedRole:
    return v.rejected;
  case ConnectionIdRole:
    // The id comes from the record, as the view doesn't carry it.
    return m_rows[std::size_t(index.row())].connection->id;
  default:
    return {};
  }
}

QVariant ConnectionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_) {
    return {};
  }
  if (role == Qt::DisplayRole) {
    return m_headers.value(section);
  }
  if (role == SortIndicatorRole) {
    const bool sorted = (section == download && m_sortColumn == ConnectionSortColumn::download) ||
                        (section == upload && m_sortColumn == ConnectionSortColumn::upload);
    // 0 means not sorted by this column, 1 ascending and 2 descending.
    return sorted ? (m_ascending ? 1 : 2) : 0;
  }
  if (role == Qt::TextAlignmentRole) {
    return alignment(section);
  }
  return {};
}

} // namespace zarv
