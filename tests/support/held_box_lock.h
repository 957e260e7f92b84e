#pragma once

// Another program holding a box file's write lock, as a second process:
// `box_writer hold <file>` begins a write ("BEGIN IMMEDIATE") and keeps it
// until let go. The lock is held once the object is made (check held());
// release() lets it go and waits for the process to end, and so does the
// destructor, so no test leaves the process behind.

#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace zarv::test {

class HeldBoxLock {
public:
  explicit HeldBoxLock(const QString &file) {
    m_process.start(buildPath(QStringLiteral("tests/box_writer")), {QStringLiteral("hold"), file});
    while (m_process.state() != QProcess::NotRunning && !m_output.contains("held\n") &&
           m_process.waitForReadyRead(kEventWaitMs)) {
      m_output += m_process.readAllStandardOutput();
    }
    m_output += m_process.readAllStandardOutput();
    m_held = m_output.contains("held\n");
  }
  ~HeldBoxLock() {
    release();
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(kEventWaitMs);
    }
  }
  HeldBoxLock(const HeldBoxLock &) = delete;
  HeldBoxLock &operator=(const HeldBoxLock &) = delete;

  bool held() const { return m_held; }
  // Lets the lock go; true once the process has let it go and ended.
  bool release() {
    if (m_process.state() == QProcess::NotRunning) {
      return !m_held || m_process.exitCode() == 0;
    }
    m_process.write("\n");
    m_process.closeWriteChannel();
    const bool ended = m_process.waitForFinished(kEventWaitMs);
    m_output += m_process.readAllStandardOutput();
    m_held = false;
    return ended && m_output.contains("released\n");
  }
  QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
  QProcess m_process;
  QByteArray m_output;
  bool m_held = false;
};

} // namespace zarv::test
