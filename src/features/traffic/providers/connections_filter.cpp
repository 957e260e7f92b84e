/*
 * Narrows, counts and exports a list of connections without changing it. Filter and counts both
 * classify through routeOf, so a connection shown under a route is also the one counted for it.
 * The search text is normalised once per call and then tried against each connection that passed
 * the route test. The CSV text is built from the records themselves, with raw byte numbers in
 * place of the table's formatted ones.
 */
#include "features/traffic/providers/connections_filter.h"

namespace zarv {

namespace {

// This is the long dash U+2014, not the hyphen that quoted looks for, so as a placeholder it gets
// no apostrophe.
const QString kNoFilterValue = QStringLiteral("\u2014");

QString quoted(QString value) {
  // Spreadsheets run a cell that starts with one of these as a formula
  // (=HYPERLINK(...), +cmd|...): the apostrophe keeps it text.
  if (!value.isEmpty()) {
    const QChar first = value.front();
    if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
        first == QLatin1Char('@')) {
      value.prepend(QLatin1Char('\''));
    }
  }
  // Inner quotes are doubled before the outer pair is added; the other way round the enclosing
  // quotes would be doubled too. The text =1+"a" becomes "'=1+""a""".
  value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + value + QLatin1Char('"');
}

enum class Route { none, proxy, direct, reject };

// The route as Connection's getters tell it, without making texts: this
// runs for every connection on every refresh.
Route routeOf(const Connection &c) {
  if (c.chains.isEmpty()) {
    return Route::none;
  }
  const QString &outbound = c.chains.constFirst();
  if (outbound.compare(QLatin1String("REJECT"), Qt::CaseInsensitive) == 0) {
    return Route::reject;
  }
  if (outbound.compare(QLatin1String("DIRECT"), Qt::CaseInsensitive) == 0) {
    return Route::direct;
  }
  // A first chain element that is itself the dash counts as no route, just like an empty chain.
  return outbound == kNoFilterValue ? Route::none : Route::proxy;
}

} // namespace

bool connectionFilterMatches(ConnectionFilter filter, const Connection &connection) {
  switch (filter) {
  case ConnectionFilter::all:
    return true;
  case ConnectionFilter::proxy:
    return routeOf(connection) == Route::proxy;
  case ConnectionFilter::direct:
    return routeOf(connection) == Route::direct;
  case ConnectionFilter::reject:
    return routeOf(connection) == Route::reject;
  }
  // Reached only by a value outside the enumerators, which then filters nothing.
  return true;
}

ConnectionsFilter ConnectionsFilter::copyWith(std::optional<QString> newQuery,
                                              std::optional<ConnectionFilter> newRouteFilter) const {
  ConnectionsFilter copy = *this;
  // An absent value keeps the field, while a given empty string clears the query.
  if (newQuery) {
    copy.query = std::move(*newQuery);
  }
  if (newRouteFilter) {
    copy.routeFilter = *newRouteFilter;
  }
  return copy;
}

QList<Connection> filterConnections(const QList<Connection> &connections, const ConnectionsFilter &filter) {
  const QString q = filter.query.trimmed().toLower();
  // Spaces alone count as no search, so with the route filter at all the list goes back
  // unfiltered.
  if (q.isEmpty() && filter.routeFilter == ConnectionFilter::all) {
    return connections;
  }
  QList<Connection> kept;
  for (const Connection &c : connections) {
    if (!connectionFilterMatches(filter.routeFilter, c)) {
      continue;
    }
    // The pid must equal the whole query: "80" does not find pid 8080, though it still finds a
    // host containing "80".
    if (!q.isEmpty() && !c.host.contains(q, Qt::CaseInsensitive) && !c.destinationIP.contains(q, Qt::CaseInsensitive) &&
        !c.process.contains(q, Qt::CaseInsensitive) && QString::number(c.pid) != q &&
        !c.rulePayload.contains(q, Qt::CaseInsensitive)) {
      continue;
    }
    kept.append(c);
  }
  return kept;
}

ConnectionCounts countConnections(const QList<Connection> &connections) {
  ConnectionCounts counts;
  // The total may exceed the sum of the three routes, by the number of connections that have none.
  counts.total = int(connections.size());
  for (const Connection &c : connections) {
    switch (routeOf(c)) {
    case Route::reject:
      ++counts.rejected;
      break;
    case Route::direct:
      ++counts.direct;
      break;
    case Route::proxy:
      ++counts.proxied;
      break;
    case Route::none:
      break;
    }
  }
  return counts;
}

QString connectionsCsv(const QList<Connection> &connections, const QDateTime &now) {
  QString text = QStringLiteral("Process,PID,Target,Target IP,Rule,Outbound,Network,Download,Upload,Duration\n");
  const QString comma = QStringLiteral(",");
  for (const Connection &c : connections) {
    // Without a host the cell is the dash even if a port is known; the address has its own column.
    const QString target =
        c.host.isEmpty() ? kNoFilterValue : (c.destinationPort.isEmpty() ? c.host : c.host + QLatin1Char(':') + c.destinationPort);
    // Whole seconds, cut toward zero.
    const qint64 seconds = c.start.msecsTo(now) / 1000;
    // Numbers go in unquoted. A start later than now gives a negative duration here, -1500 ms
    // becoming -1, where the table would show zero.
    text += quoted(c.process) + comma + QString::number(c.pid) + comma + quoted(target) + comma +
            quoted(c.targetIp()) + comma + quoted(c.rule) + comma + quoted(c.chains.isEmpty() ? kNoFilterValue : c.chains.first()) +
            comma + quoted(c.network) + comma + QString::number(c.download) + comma + QString::number(c.upload) + comma +
            QString::number(seconds) + QLatin1Char('\n');
  }
  return text;
}

} // namespace zarv
