#pragma once

// The launch-at-login registration. Start-up only fixes what would be
// registered (name, executable, arguments); whether the autostart entry is
// written is decided by the settings page.

#include <QString>
#include <QStringList>

namespace zarv {

class LaunchAtLogin {
public:
  // The process-wide registration.
  static LaunchAtLogin &instance();

  void setup(const QString &appName, const QString &appPath, const QStringList &arguments);
  bool isSetUp() const { return m_setUp; }
  const QString &appName() const { return m_appName; }
  const QString &appPath() const { return m_appPath; }
  const QStringList &arguments() const { return m_arguments; }

private:
  bool m_setUp = false;
  QString m_appName;
  QString m_appPath;
  QStringList m_arguments;
};

} // namespace zarv
