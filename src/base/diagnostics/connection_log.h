#pragma once

// The one application log: every subsystem records short events here. The
// newest lines stay in memory for the logs dialog and every line is appended
// to a rotating file. Messages are redacted before they are stored anywhere,
// so share links, credentials and URL paths never reach memory or disk.

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorofwd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace zarv {

class ConnectionLog : public QObject {
  Q_OBJECT

public:
  // Where the log files live; asked once, by the initialization.
  using DirectorySource = std::function<QString()>;
  // The current time; tests pin it to check the line format.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Rotation threshold of the current file and the most bytes read back from
  // each file at initialization.
  static constexpr std::int64_t kFileLimit = 524288;
  static constexpr int kLineLimit = 1000;
  // Longest message kept whole, in UTF-16 code units.
  static constexpr int kMessageLimit = 4000;

  // A log whose files live in the directory `logsDirectory` returns. Without a
  // clock the system clock is used.
  explicit ConnectionLog(DirectorySource logsDirectory, Clock clock = {}, QObject *parent = nullptr);
  ~ConnectionLog() override;

  // The process-wide log, created on first use, with its files in "logs"
  // under the application-support directory.
  static ConnectionLog &instance();

  // The directory "logs" under the application-support directory.
  static QString defaultLogsDirectory();

  // Redacts, stores in memory, notifies (coalesced) and queues the file
  // append. Never throws. A call from another thread is carried over to the
  // log's own thread.
  void record(const QString &level, const QString &category, const QString &message) noexcept;

  // The text with share links, credentials, secrets and URL paths replaced.
  static QString redact(const QString &text);

  // Memoised: the first call creates the directory, binds the file and
  // reloads the newest lines of earlier runs. Later calls return at once.
  QCoro::Task<void> initialize();
  // Completes when initialization and every file operation queued so far are done.
  QCoro::Task<void> flush();
  // Empties memory and removes the current file and both older generations.
  QCoro::Task<void> clear();

  // Stops notifications; recording keeps working.
  void dispose();

  // The in-memory lines, oldest first.
  QStringList entries() const { return m_lines; }
  // The lines joined with a line feed, no trailing one.
  QString text() const { return m_lines.join(QLatin1Char('\n')); }
  // Redacted text of the last failed file operation, if the last one failed.
  std::optional<QString> lastWriteError() const { return m_lastWriteError; }

Q_SIGNALS:
  // Lines or the write error changed. Sent at most once per event-loop turn.
  void changed();

private:
  using FileOperation = std::function<void()>;

  QString buildLine(const QString &level, const QString &category, const QString &message) const;
  void requestNotification();
  void enqueue(FileOperation operation);
  void scheduleDrain();
  void drain();
  void initializeNow();
  void reloadPreviousLines();
  void appendLine(const QString &line);
  void rotate();
  void removeFiles();
  void setWriteError(const QString &text);

  DirectorySource m_logsDirectory;
  Clock m_clock;
  QStringList m_lines;
  bool m_initialized = false;
  std::deque<FileOperation> m_queue;
  bool m_drainScheduled = false;
  bool m_draining = false;
  QString m_logFile;
  std::int64_t m_fileSize = 0;
  std::optional<QString> m_lastWriteError;
  bool m_disposed = false;
  bool m_notifyScheduled = false;
};

} // namespace zarv
