#pragma once

// The processes of this machine as /proc shows them.

#include <QList>
#include <QString>

namespace zarv {

class ProcProcessList {
public:
  struct Process {
    qint64 pid = 0;
    QString name; // the executable's file name, else the kernel's short name
    QString path; // the executable; empty when it cannot be read
  };

  // Kernel threads (no command line) are left out; a process whose
  // executable cannot be read (another user's) keeps its short name.
  static QList<Process> read(const QString &procRoot = QStringLiteral("/proc"));
};

} // namespace zarv
