/*
 * Keeps one process-wide record of the launch registration; a later setup() replaces all values,
 * and nothing is written to disk.
 */
#include "platform/launch_at_login.h"

namespace zarv {

LaunchAtLogin &LaunchAtLogin::instance() {
  static LaunchAtLogin registration;
  return registration;
}

void LaunchAtLogin::setup(const QString &appName, const QString &appPath, const QStringList &arguments) {
  m_appName = appName;
  m_appPath = appPath;
  m_arguments = arguments;
  m_setUp = true;
}

} // namespace zarv
