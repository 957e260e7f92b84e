#pragma once

// Puts the stand-in `ping` (tests/support/standins/ping) first on PATH for
// the life of the object, with a folder of scripted answers per host. PATH
// and ZARV_PING_DIR are restored afterwards.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zarv::test {

class PingStandin {
public:
  PingStandin();
  ~PingStandin();
  PingStandin(const PingStandin &) = delete;
  PingStandin &operator=(const PingStandin &) = delete;

  // What `ping <host>` prints and how it ends.
  void reply(const QString &host, const QByteArray &output, int exitCode = 0);
  // A reply as iputils prints it, with "time=<text> ms".
  void replyTime(const QString &host, const QString &time);
  // The call sleeps this long before it ends.
  void hang(const QString &host, int seconds);
  // The arguments of every call so far, one text per call.
  QStringList calls() const;

private:
  QTemporaryDir m_dir;
  QByteArray m_oldPath;
  QByteArray m_oldDir;
  bool m_hadDir = false;
};

// Child processes of this test process that still exist (running or not yet
// reaped), as "<pid> <state> <command>".
QStringList childProcesses();

} // namespace zarv::test
