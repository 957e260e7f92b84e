#pragma once

// Owns the one running proxy core: finds its executable, writes
// "config.yaml", starts the core (through zarv-core-guard when installed),
// reads and keeps its output lines, notices when it exits on its own and
// stops it with SIGTERM, then SIGKILL. It decides nothing about when the core
// runs and knows nothing of its controller: the core bridge drives it.

#include "mihomo/mihomo_paths.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Clock;
class Completion;

class MihomoProcessRuntime : public QObject {
  Q_OBJECT

public:
  using LogFunction = std::function<void(const QString &level, const QString &category, const QString &message)>;
  // Gives the path of a core that may open TUN devices for the given core
  // (a capability-enabled copy), or throws with the user-facing reason.
  using TunAccess = std::function<QCoro::Task<QString>(QString corePath)>;

  static constexpr int kLogLineLimit = 80;
  static constexpr int kStreamLimitTimesLimit = 80;
  static constexpr std::chrono::milliseconds kStreamLimitWindow{30000};
  static constexpr std::chrono::milliseconds kTerminateWait{5000};
  static constexpr std::chrono::milliseconds kKillWait{2000};
  // Creating the process takes milliseconds; this only bounds a stuck fork.
  static constexpr std::chrono::milliseconds kLaunchWait{10000};

  // `onLog` receives every line of the core's output and the runtime's own
  // events (normally ConnectionLog::record). Without `tunAccess` a TUN
  // configuration starts the core as found; the core then reports its own
  // TUN error.
  explicit MihomoProcessRuntime(LogFunction onLog, MihomoPaths paths = MihomoPaths::system(), TunAccess tunAccess = {},
                                Clock *clock = nullptr, QObject *parent = nullptr);
  // A core still running is asked to stop and, failing that, killed.
  ~MihomoProcessRuntime() override;

  // Writes `configText` (a JSON object with a non-empty "secret") to
  // "config.yaml" and starts the core. Completes once the process exists;
  // readiness is the caller's business.
  // Throws MihomoStartException (already running), MihomoUnavailableException
  // (no core; the process could not be created), FormatException (not a JSON
  // object), ArgumentError (no controller secret), the TUN access failure, or
  // FileSystemException.
  // When `abandon` finishes before the core is launched (typically while the
  // TUN authorisation dialog is open) the start gives up at once with
  // MihomoStartException and starts nothing; the dialog's answer is dropped.
  QCoro::Task<void> start(QString configText, std::shared_ptr<Completion> abandon = {});
  // Ends the process if it still runs (SIGTERM, SIGKILL after 5 s, gives up
  // after 2 s more) and detaches the output readers. Never fails for a
  // process that ignores signals.
  QCoro::Task<void> stop();
  // Overwrites "config.yaml" for a hot reload. Before any start:
  // MihomoStartException.
  QCoro::Task<void> replaceConfig(QString configText);

  // The newest output lines, oldest first, joined with line feeds.
  QString recentLogs() const;
  // "too many open streams" reports of the last 30 seconds.
  int recentStreamLimitErrors();
  // The core executable to use, or none when there is none. Throws
  // FileSystemException when a candidate's existence cannot be determined
  // (a symbolic-link loop, a name too long, a folder that cannot be searched).
  std::optional<QString> resolveExecutable();

  bool isRunning() const;
  std::optional<int> exitCode() const { return m_exitCode; }
  std::optional<QString> configPath() const { return m_configPath; }
  QString configText() const { return m_configText; }
  QString listenerOutput() const { return m_listenerOutput; }
  // The process started last (the guard when the guard was used); 0 when none.
  qint64 processId() const;

Q_SIGNALS:
  // The running core ended without being asked to (crash, kill); it will
  // not come back by itself.
  void exitedUnexpectedly();

private:
  struct Child;

  QCoro::Task<void> launch(QString executable, QString dataDirectory, QString configFile);
  // Waits up to `limit` on the runtime's clock for the child to exit.
  QCoro::Task<bool> waitForExit(std::shared_ptr<Child> child, std::chrono::milliseconds limit);
  void onOutput(Child *child, QProcess::ProcessChannel channel);
  void onFinished(Child *child, int exitCode, QProcess::ExitStatus status);
  void flushPartialLines(Child *child);
  void detachReaders(Child *child);
  void appendLog(const QString &line);
  void forgetChild(Child *child);
  QDateTime now() const;

  LogFunction m_onLog;
  MihomoPaths m_paths;
  TunAccess m_tunAccess;
  Clock *m_clock;

  std::shared_ptr<Child> m_process;
  // Stopped processes whose exit has not been seen yet.
  std::vector<std::shared_ptr<Child>> m_stopped;
  std::optional<int> m_exitCode;
  std::optional<QString> m_configPath;
  std::optional<QString> m_executable;
  std::deque<QString> m_logLines;
  QString m_listenerOutput;
  QString m_configText = QStringLiteral("{}");
  std::deque<QDateTime> m_streamLimitTimes;
};

} // namespace zarv
