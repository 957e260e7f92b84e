#pragma once

// The one gate to the desktop's scans of installed applications, running
// processes and executable icons.

#include "features/process_rules/models/installed_app.h"
#include "features/process_rules/models/running_process.h"

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace zarv {

// Executable path to icon file, in the order the desktop answered.
using ExecutableIcons = QList<std::pair<QString, QString>>;

class ProcessScanner {
public:
  virtual ~ProcessScanner() = default;
  // Sorted by name, code-unit order (upper case first).
  virtual QCoro::Task<QList<InstalledApp>> scanInstalled() = 0;
  // In the order the desktop reports them; nothing merged.
  virtual QCoro::Task<QList<RunningProcess>> scanRunning() = 0;
  // Empty texts and repeats are dropped before asking; nothing left, nothing
  // asked. Pairs with an empty icon are dropped from the answer.
  virtual QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) = 0;
};

} // namespace zarv
