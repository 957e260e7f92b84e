#pragma once

// What the connections monitor makes of one snapshot: the route filter and
// search, the counts by route and the CSV copy of the list.

#include "features/traffic/models/connection.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zarv {

enum class ConnectionFilter { all, proxy, direct, reject };

bool connectionFilterMatches(ConnectionFilter filter, const Connection &connection);

struct ConnectionsFilter {
  QString query; // as typed; trimmed when applied
  ConnectionFilter routeFilter = ConnectionFilter::all;

  ConnectionsFilter copyWith(std::optional<QString> query, std::optional<ConnectionFilter> routeFilter = {}) const;
  friend bool operator==(const ConnectionsFilter &, const ConnectionsFilter &) = default;
};

struct ConnectionCounts {
  int total = 0;
  int proxied = 0;
  int direct = 0;
  int rejected = 0;
  friend bool operator==(const ConnectionCounts &, const ConnectionCounts &) = default;
};

// The connections the filter keeps, in snapshot order. The search looks at
// host, destination IP, process name and rule value (case ignored) and at the
// pid (whole number only).
QList<Connection> filterConnections(const QList<Connection> &connections, const ConnectionsFilter &filter);

// Each connection counts to one route at most; one without a chain to the
// total only.
ConnectionCounts countConnections(const QList<Connection> &connections);

// The list as CSV text: a header line, then one line per connection, every
// line ended by a line feed. Text fields are quoted; a text that a
// spreadsheet would run as a formula (it begins with "=", "+", "-" or "@")
// gets a leading apostrophe inside its quotes. Durations are whole seconds
// up to `now`.
QString connectionsCsv(const QList<Connection> &connections, const QDateTime &now);

} // namespace zarv
