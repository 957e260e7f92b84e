#pragma once

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace zarv {

// Language code and sample text, in the order the caller lists them.
using LanguageSamples = QList<std::pair<QString, QString>>;

// The application's channel "zarv/linux_apps" to what the Linux desktop knows:
// installed fonts, installed and running applications and their icons. It runs
// in-process; tests replace it by overriding invokeMethod.
//
// Methods:
// - "fontSupport": args LanguageSamples; reply QVariantMap from code to bool,
//   true when one installed font family of the language's script has a glyph
//   for every character of its sample.
//
// - "scanInstalled": no args; reply QVariantList of QVariantMap with the texts
//   "name", "exec_path", "process_name", "icon_path" (null without an icon)
//   and "publisher" (empty: the desktop files name none), one per menu
//   application whose program is installed.
// - "scanRunning": no args; reply QVariantList of QVariantMap with "name"
//   (text), "pid" (qint64), "path" (the executable, or empty when it cannot
//   be read) and "icon" (an icon file, or empty), one per process.
// - "iconsForExecutables": args QStringList (or a list of texts) of
//   executable paths; reply QVariantMap from each path, as sent, to its icon
//   file; paths without an icon are left out.
//
// An unknown method or malformed arguments fail with ArgumentError.
class LinuxAppsChannel {
public:
  LinuxAppsChannel() = default;
  virtual ~LinuxAppsChannel() = default;
  LinuxAppsChannel(const LinuxAppsChannel &) = delete;
  LinuxAppsChannel &operator=(const LinuxAppsChannel &) = delete;

  virtual QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &args);

private:
  // One handler per method; invokeMethod dispatches by name.
  QVariant fontSupport(const QVariant &args) const;
  // The scans run on a worker: they use nothing of the channel.
  static QVariant scanInstalled();
  static QVariant scanRunning();
  static QStringList executablePaths(const QVariant &args);
  static QVariant iconsForExecutables(const QStringList &paths);
};

} // namespace zarv
