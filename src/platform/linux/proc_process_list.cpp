/*
 * Lists processes in one pass over the numbered directories of /proc. Each is read through several
 * separate files and may end in between, so a failed read yields an empty value, which decides
 * whether the entry is skipped or named another way.
 */
#include "platform/linux/proc_process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zarv {
namespace {

QByteArray readSmallFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QByteArray();
  }
  // One bounded read will do: cmdline is only tested for being empty, and comm is short.
  return file.read(4096);
}

} // namespace

QList<ProcProcessList::Process> ProcProcessList::read(const QString &procRoot) {
  QList<Process> processes;
  const QDir root(procRoot);
  for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) {
      continue;
    }
    const QString dir = root.filePath(entry);
    // Kernel threads have an empty command line and no executable.
    if (readSmallFile(dir + QStringLiteral("/cmdline")).isEmpty()) {
      continue;
    }
    Process process;
    process.pid = pid;
    QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    // The kernel adds these 10 characters once the running executable is unlinked: "/usr/bin/foo
    // (deleted)" becomes "/usr/bin/foo".
    if (exe.endsWith(QLatin1String(" (deleted)"))) {
      exe.chop(10);
    }
    process.path = exe;
    if (!exe.isEmpty()) {
      process.name = QFileInfo(exe).fileName();
    } else {
      process.name = QString::fromUtf8(readSmallFile(dir + QStringLiteral("/comm"))).trimmed();
    }
    if (process.name.isEmpty()) {
      continue; // the process ended while it was read
    }
    processes.append(process);
  }
  return processes;
}

} // namespace zarv
