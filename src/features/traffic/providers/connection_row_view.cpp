/*
 * Turns one connection record into the texts and colours its table row displays. The caller first
 * looks up the installed application for the connection, by path and then by name, and passes the
 * result in, or null when nothing matched. The ordering function compares the raw byte counters
 * instead of the formatted texts, so it needs no row view.
 */
#include "features/traffic/providers/connection_row_view.h"

#include "features/process_rules/models/process_identity_keys.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/traffic_stats.h"

#include <algorithm>

namespace zarv {

namespace {
const QString kDash = QStringLiteral("\u2014");
} // namespace

// The hashes hold positions in m_apps, not copies, so list and hashes must be built together. A
// pointer handed out by find points into m_apps and lasts only as long as that list is left alone.
InstalledAppLookup::InstalledAppLookup(const QList<InstalledApp> &apps) : m_apps(apps) {
  for (int i = 0; i < m_apps.size(); ++i) {
    const InstalledApp &app = m_apps[i];
    if (!app.processName.isEmpty()) {
      m_byName.insert(normalizedProcessName(app.processName), i);
    }
    if (!app.execPath.isEmpty()) {
      m_byPath.insert(executablePathKey(app.execPath), i);
    }
  }
}

const InstalledApp *InstalledAppLookup::find(const Connection &connection) const {
  if (m_apps.isEmpty()) {
    return nullptr;
  }
  // A path that matches no application is no final answer: the search goes on with the process
  // name.
  if (!connection.processPath.isEmpty()) {
    if (const auto it = m_byPath.constFind(executablePathKey(connection.processPath)); it != m_byPath.constEnd()) {
      return &m_apps[*it];
    }
  }
  const auto it = m_byName.constFind(normalizedProcessName(connection.process));
  return it == m_byName.constEnd() ? nullptr : &m_apps[*it];
}

QString connectionDurationText(qint64 seconds) {
  seconds = std::max<qint64>(0, seconds);
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  // 90061 seconds give 90061 / 3600 = 25, 1501 % 60 = 1 and 90061 % 60 = 1, hence "25:01:01".
  return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
}

ConnectionRowView connectionRowView(const Connection &c, const InstalledApp *app, const QDateTime &now,
                                    const QString &blocked) {
  using namespace connection_colors;
  ConnectionRowView row;
  const QString outbound = c.outbound();
  const QString upper = outbound.toUpper();
  const bool direct = upper == QLatin1String("DIRECT");
  row.rejected = upper == QLatin1String("REJECT");
  row.process = c.process.isEmpty() ? kDash : c.process;
  row.processTooltip = c.processPath.isEmpty() ? c.process : c.processPath;
  row.iconPath = !c.iconPath.isEmpty() ? c.iconPath : (app != nullptr ? app->iconPath.value_or(QString()) : QString());
  row.pid = c.pid < 1 ? kDash : QString::number(c.pid);
  row.pidColor = c.pid < 1 ? dim : light;
  row.target = c.targetHost();
  row.targetIp = c.targetIp();
  row.rule = c.rule.isEmpty() ? kDash : c.rule;
  // Rejected is tested before direct; whatever is neither, a connection without a chain included,
  // takes the last colour.
  row.ruleColor = row.rejected ? danger : (direct ? muted : accent);
  row.outbound = outbound;
  row.outboundColor = row.rejected ? danger : (direct ? muted : light);
  row.network = c.network.toUpper();
  // A rejected connection shows neither counters nor a running time, whatever its record holds.
  if (row.rejected) {
    row.download = kDash;
    row.upload = kDash;
    row.downloadColor = dim;
    row.uploadColor = dim;
    row.duration = blocked;
    row.durationColor = danger;
  } else {
    row.download = TrafficStats::formatBytes(c.download);
    row.downloadColor = c.download > kBusyDownloadBytes ? success : muted;
    row.upload = TrafficStats::formatBytes(c.upload);
    row.uploadColor = muted;
    row.duration = connectionDurationText(c.start.secsTo(now));
    row.durationColor = muted;
  }
  return row;
}

bool connectionSortsBefore(const Connection &a, const Connection &b, bool byDownload, bool ascending) {
  const std::int64_t x = byDownload ? a.download : a.upload;
  const std::int64_t y = byDownload ? b.download : b.upload;
  // The tie on id keeps rows with equal counters, such as many at zero, from swapping places
  // between refreshes.
  if (x == y) {
    return a.id < b.id;
  }
  return ascending ? x < y : x > y;
}

} // namespace zarv
