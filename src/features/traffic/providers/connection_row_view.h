#pragma once

// One row of the connections table as the user reads it: the texts, colours
// and marks of its cells, and the installed application whose icon a process
// without its own may borrow.

#include "features/process_rules/models/installed_app.h"
#include "features/traffic/models/connection.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace zarv {

// The installed applications by process name and by executable path; a
// later application of the same key replaces an earlier one.
class InstalledAppLookup {
public:
  InstalledAppLookup() = default;
  explicit InstalledAppLookup(const QList<InstalledApp> &apps);
  // By the connection's path first, then by its process name.
  const InstalledApp *find(const Connection &connection) const;

private:
  QList<InstalledApp> m_apps;
  QHash<QString, int> m_byName;
  QHash<QString, int> m_byPath;
};

namespace connection_colors {
inline const QColor danger{0xEF, 0x44, 0x44};
inline const QColor success{0x22, 0xC5, 0x5E};
inline const QColor accent{0x60, 0xA5, 0xFA};
inline const QColor muted{0x8A, 0x94, 0xA8};
inline const QColor dim{0x5A, 0x64, 0x78};
inline const QColor light{0xE8, 0xED, 0xF5};
} // namespace connection_colors

struct ConnectionRowView {
  QString process;        // "—" when the core named none
  QString processTooltip; // the path, else the name
  QString iconPath;       // the connection's own icon, else the application's; empty: placeholder
  QString pid;
  QColor pidColor;
  QString target;
  QString targetIp;
  QString rule; // shown in a pill of its colour
  QColor ruleColor;
  QString outbound;
  QColor outboundColor;
  QString network; // upper-cased
  QString download;
  QColor downloadColor;
  QString upload;
  QColor uploadColor;
  QString duration;
  QColor durationColor;
  bool rejected = false; // a blocking mark on the icon, the row drawn faint
};

inline constexpr std::int64_t kBusyDownloadBytes = 1048576; // above this the download shows green

// `blocked` is the translated duration text of a rejected connection.
ConnectionRowView connectionRowView(const Connection &connection, const InstalledApp *app, const QDateTime &now,
                                    const QString &blocked);

// Hours, minutes and seconds, two digits each, hours not wrapped at 24; a
// negative span (the clock set back) reads as zero.
QString connectionDurationText(qint64 seconds);

enum class ConnectionSortColumn { none, download, upload };

// Larger values first unless ascending; equal values by id in text order in
// both directions.
bool connectionSortsBefore(const Connection &a, const Connection &b, bool byDownload, bool ascending);

} // namespace zarv
