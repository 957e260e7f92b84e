#pragma once

// The process scanner over the channel "zarv/linux_apps". It catches
// nothing: a missing method, an error or an answer of the wrong shape fails
// the call.

#include "features/process_rules/services/process_scanner.h"

namespace zarv {

class LinuxAppsChannel;

class LinuxProcessScanner : public ProcessScanner {
public:
  explicit LinuxProcessScanner(LinuxAppsChannel &channel);

  QCoro::Task<QList<InstalledApp>> scanInstalled() override;
  QCoro::Task<QList<RunningProcess>> scanRunning() override;
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) override;

private:
  LinuxAppsChannel &m_channel;
};

} // namespace zarv
