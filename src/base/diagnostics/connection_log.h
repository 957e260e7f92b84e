#pragma once

// The one application log: every subsystem records short events here. The
// newest lines stay in memory for the logs dialog and every line is appended
// to a rotating file. Messages are redacted before they are stored anywhere,
// so share links, credentials and URL paths never reach memory or disk.
//
// Recording is cheap for the caller: the line is prepared and kept in memory
// at once, and the lines of one event-loop turn are handed together to a
// writer thread that appends them to the file. The file is synced to disk
// only after an ERROR line, before a rotation and at shutdown.

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorofwd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zarv {

class Completion;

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

  // Hands every line recorded so far to the file, waits until it is written
  // and synced to disk. Blocks: for the end of the process, after the event
  // loop has stopped. Recording keeps working afterwards.
  void shutdown();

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
  class Writer;
  struct Operation;

  QString buildLine(const QString &level, const QString &category, const QString &message) const;
  void requestNotification();
  void requestInitialization();
  void scheduleHandOff();
  void handOff();
  void submit(Operation operation);
  // Results the writer reports back on the log's thread.
  void finishInitialization(const QStringList &reloaded, const std::optional<QString> &error);
  void reportWriteResult(const std::optional<QString> &error);
  void reportCaughtUp(std::uint64_t ticket);
  void setWriteError(const QString &text);

  DirectorySource m_logsDirectory;
  Clock m_clock;
  QStringList m_lines;
  // Lines of this turn not yet handed to the writer, and whether one of them
  // is an error (the file is then synced after writing them).
  QStringList m_pendingLines;
  bool m_pendingSync = false;
  bool m_handOffScheduled = false;
  bool m_initializationRequested = false;
  bool m_initialized = false;
  std::unique_ptr<Completion> m_initializationDone;
  // Waiting flushes by ticket; the writer reports the tickets in order.
  std::uint64_t m_nextTicket = 0;
  std::map<std::uint64_t, std::shared_ptr<Completion>> m_flushes;
  std::optional<QString> m_lastWriteError;
  bool m_disposed = false;
  bool m_notifyScheduled = false;
  std::unique_ptr<Writer> m_writer;
};

} // namespace zarv
