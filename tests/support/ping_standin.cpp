/*
 * Redirects `ping` through the process environment and talks to the script by files. The
 * constructor copies the script into a private temporary folder and points PATH and ZARV_PING_DIR
 * at it. The setters write small per-host files there, and calls() reads back the `calls` file.
 * The variables are process-wide, so two overlapping objects must end in reverse order of
 * creation. childProcesses() stands apart and scans /proc.
 */
#include "support/ping_standin.h"

#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace zarv::test {

namespace {

// Truncating lets a later answer for the same host replace the earlier one.
void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(bytes);
  }
}

} // namespace

PingStandin::PingStandin() : m_dir(QDir(scratchDir()).filePath(QStringLiteral("ping-XXXXXX"))) {
  QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
  const QString target = QDir(m_dir.path()).filePath(QStringLiteral("bin/ping"));
  QFile::copy(sourcePath(QStringLiteral("tests/support/standins/ping/ping")), target);
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  m_oldPath = qgetenv("PATH");
  // qgetenv() returns an empty array for an unset and for an empty variable alike; this flag lets
  // the destructor tell them apart and unset or restore.
  m_hadDir = qEnvironmentVariableIsSet("ZARV_PING_DIR");
  m_oldDir = qgetenv("ZARV_PING_DIR");
  qputenv("PATH", QFile::encodeName(QDir(m_dir.path()).filePath(QStringLiteral("bin"))) + ":" + m_oldPath);
  qputenv("ZARV_PING_DIR", QFile::encodeName(m_dir.path()));
}

PingStandin::~PingStandin() {
  qputenv("PATH", m_oldPath);
  if (m_hadDir) {
    qputenv("ZARV_PING_DIR", m_oldDir);
  } else {
    qunsetenv("ZARV_PING_DIR");
  }
}

void PingStandin::reply(const QString &host, const QByteArray &output, int exitCode) {
  writeFile(QDir(m_dir.path()).filePath(host + QStringLiteral(".out")), output);
  writeFile(QDir(m_dir.path()).filePath(host + QStringLiteral(".exit")), QByteArray::number(exitCode));
}

void PingStandin::replyTime(const QString &host, const QString &time) {
  reply(host, "PING " + host.toUtf8() + " 56(84) bytes of data.\n64 bytes from " + host.toUtf8() +
                  ": icmp_seq=1 ttl=64 time=" + time.toUtf8() + " ms\n");
}

// Writes only the `.sleep` file, so an answer set by reply() for the host stays in place.
void PingStandin::hang(const QString &host, int seconds) {
  writeFile(QDir(m_dir.path()).filePath(host + QStringLiteral(".sleep")), QByteArray::number(seconds));
}

QStringList PingStandin::calls() const {
  QFile file(QDir(m_dir.path()).filePath(QStringLiteral("calls")));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return lines;
}

QStringList childProcesses() {
  QStringList children;
  const QString self = QString::number(::getpid());
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) {
      continue;
    }
    QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
    // A process can end between the listing and this open; it is then skipped.
    if (!file.open(QIODevice::ReadOnly)) {
      continue;
    }
    // "<pid> (<comm>) <state> <ppid> ..."; the command may hold blanks.
    const QString stat = QString::fromUtf8(file.readAll());
    // The command may itself hold parentheses, so the last one ends it. For "12 (a) b) S 7",
    // skipping two characters leaves "S 7": state, then parent.
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    const QStringList rest = stat.mid(close + 2).split(QLatin1Char(' '));
    if (rest.size() > 1 && rest[1] == self) {
      children << entry + QLatin1Char(' ') + rest[0] + QLatin1Char(' ') +
                      stat.mid(stat.indexOf(QLatin1Char('(')) + 1, close - stat.indexOf(QLatin1Char('(')) - 1);
    }
  }
  return children;
}

} // namespace zarv::test
