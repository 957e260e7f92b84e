#include "base/diagnostics/connection_log.h"

#include "base/async/completion.h"
#include "base/storage/application_support.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarv {

namespace {

const QString kFileName = QStringLiteral("connection.log");

// The log may name hosts and the user's files: readable by the user alone.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;
constexpr QFile::Permissions kOwnerDirectory = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

QString generation(const QString &logFile, int number) { return logFile + QLatin1Char('.') + QString::number(number); }

[[noreturn]] void failFile(const QString &action, const QString &path, const QString &reason) {
  throw ZarvException(QStringLiteral("%1 \"%2\": %3").arg(action, path, reason));
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Folders and files made by an older version, or by hand, may be readable by
// others: they are narrowed to the user alone, as new ones are created.
void tighten(const QString &path, mode_t mode) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) {
    return;
  }
  if (S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) {
    return;
  }
  if (::chmod(native.constData(), mode) != 0) {
    failFile(QStringLiteral("Cannot restrict the permissions of"), path, systemError(errno));
  }
}

// ISO-8601 in UTC with milliseconds, and microseconds only when there are any.
QString formatTime(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  qint64 seconds = micros / 1000000;
  qint64 fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  QString text = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
  text += QLatin1Char('.') + QString::number(fraction / 1000).rightJustified(3, QLatin1Char('0'));
  if (fraction % 1000 != 0) {
    text += QString::number(fraction % 1000).rightJustified(3, QLatin1Char('0'));
  }
  text += QLatin1Char('Z');
  return text;
}

// Splits at LF, CR or CR LF; a trailing line break gives no empty last line.
QStringList splitLines(const QString &text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      lines.append(text.mid(start, i - start));
      if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) {
        ++i;
      }
      start = i + 1;
    }
  }
  if (start < size) {
    lines.append(text.mid(start));
  }
  return lines;
}

QRegularExpression pattern(const QString &source, bool ignoreCase) {
  // Unicode-aware \s, so a non-breaking or ideographic blank ends a value as
  // any other blank does.
  QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
  if (ignoreCase) {
    options |= QRegularExpression::CaseInsensitiveOption;
  }
  QRegularExpression expression(source, options);
  expression.optimize();
  return expression;
}

// The redaction patterns, compiled once per process. Each thread matches
// with its own copies, which share the compiled code.
struct RedactionPatterns {
  QRegularExpression control, shareLink, userInfo, authScheme, secretValue, quotedId, bearer, webUrl;
};

const RedactionPatterns &compiledPatterns() {
  static const RedactionPatterns compiled = [] {
    RedactionPatterns patterns;
    // Terminal colour and control sequences.
    patterns.control = pattern(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"), false);
    // Share links of every scheme the link parser accepts (http and https are
    // handled by the web URL steps below), also when percent-encoded once or
    // twice, as they are inside another link or a form.
    patterns.shareLink = pattern(
        QString::fromUtf8(R"((?:ss|ssr|vmess|vless|trojan|hysteria2?|hy2|tuic|socks5?|snell|anytls|mieru|sudoku|masque|)"
                          R"(trusttunnel|ssh|wireguard|wg)(?:://|%3A%2F%2F|%253A%252F%252F)[^\s"<>]+)"),
        true);
    patterns.userInfo = pattern(QStringLiteral("(https?://)[^\\s/@]+@"), true);
    patterns.authScheme =
        pattern(QStringLiteral("(?:Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"), true);
    // A quoted value ends at its own closing quote, whatever it holds: quotes
    // escaped with a backslash (JSON inside a JSON text, \"...\"), escaped
    // characters inside double quotes, doubled single quotes (YAML); blanks
    // included. An unquoted value ends at a blank, "&", "," or ";".
    const QString valuePattern = QString::fromUtf8(
        R"((?:\\"(?:(?!\\").)*\\"|"(?:[^"\\]|\\.)*"|'(?:[^']|'')*'|[^\s&,;]+))");
    // Keys whose values are secrets, including the credential fields of the
    // proxy protocols' links and configuration entries, optionally quoted.
    patterns.secretValue = pattern(
        QString::fromUtf8(R"((\\?["']?(?:password|passwd|secret|token|access_token|refresh_token|api[_-]?key|)"
                          R"(authorization|uuid|psk|private[_-]?key|pre[_-]?shared[_-]?key|preshared[_-]?key|)"
                          R"(auth[_-]?str|auth|obfs[_-]?password|passphrase|user[_-]?pass|(?<![\w-])pass|)"
                          R"(protocol[_-]?param|protoparam|(?<![\w-])key)\\?["']?\s*[:=]\s*))") +
            valuePattern,
        true);
    // The user id of a vmess link's JSON: a quoted "id" with a quoted value
    // (numeric ids of nodes and groups stay readable).
    patterns.quotedId = pattern(
        QString::fromUtf8(R"(((?<![\w-])\\?["']id\\?["']\s*:\s*))") +
            QString::fromUtf8(R"((?:\\"(?:(?!\\").)*\\"|"(?:[^"\\]|\\.)*"|'(?:[^']|'')*'))"),
        true);
    patterns.bearer = pattern(QStringLiteral("Bearer\\s+[A-Za-z0-9._~+/=-]+"), true);
    patterns.webUrl = pattern(QStringLiteral("https?://[^\\s\"<>]+"), true);
    return patterns;
  }();
  return compiled;
}

// Whether a "key: value" match is a sentence that happens to use one of the
// keys' words ("The core cannot ask for system authorization: pkexec is not
// installed."), not a field. Only an unquoted key followed by a colon can be
// prose, and only when it follows a word and a blank, as a sentence's words
// do (a field starts its line or follows a separator). Even then the value
// is kept only when it is a plain word that the sentence goes on after: a
// token, a digest or the text's last word is still taken for a secret.
bool proseNotField(const QString &text, const QRegularExpressionMatch &match) {
  const QString key = match.captured(1);
  if (key.contains(QLatin1Char('=')) || key.contains(QLatin1Char('"')) || key.contains(QLatin1Char('\'')) ||
      key.contains(QLatin1Char('\\'))) {
    return false;
  }
  qsizetype before = match.capturedStart() - 1;
  if (before < 0 || !text.at(before).isSpace()) {
    return false;
  }
  while (before >= 0 && text.at(before).isSpace()) {
    --before;
  }
  if (before < 0 || !text.at(before).isLetter()) {
    return false;
  }
  const QString value = match.captured().mid(key.size());
  if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](QChar c) { return c.isLetter(); })) {
    return false;
  }
  qsizetype after = match.capturedEnd();
  if (after >= text.size() || !text.at(after).isSpace()) {
    return false;
  }
  while (after < text.size() && text.at(after).isSpace()) {
    ++after;
  }
  return after < text.size() && text.at(after).isLetter();
}

QString redactSecretValues(const QString &text, const QRegularExpression &secretValue) {
  QString out;
  qsizetype last = 0;
  auto matches = secretValue.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    if (proseNotField(text, match)) {
      continue;
    }
    out += QStringView(text).mid(last, match.capturedStart() - last);
    out += match.captured(1) + QStringLiteral("[redacted]");
    last = match.capturedEnd();
  }
  if (last == 0) {
    return text;
  }
  out += QStringView(text).mid(last);
  return out;
}

} // namespace

// --- the writer thread ---

struct ConnectionLog::Operation {
  enum class Kind { Initialize, Append, Clear, CatchUp, Sync, Stop };
  Kind kind = Kind::Append;
  QString directory;                   // Initialize
  QStringList lines;                   // Append
  bool sync = false;                   // Append: an ERROR line is among them
  std::uint64_t ticket = 0;            // CatchUp
  std::promise<void> *done = nullptr;  // Sync
};

// Owns the file: every file operation runs here, one at a time and in the
// order it was submitted. Results go back to the log's thread as queued calls,
// so the log's state is only ever changed there.
class ConnectionLog::Writer {
public:
  explicit Writer(ConnectionLog *log)
      : m_log(log), m_thread([this] {
          // Compiled here, so that the recorder's thread, which is usually
          // later to record its first line, finds them ready.
          compiledPatterns();
          run();
        }) {}

  ~Writer() {
    Operation stop;
    stop.kind = Operation::Kind::Stop;
    submit(std::move(stop));
    m_thread.join();
  }

  void submit(Operation operation) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(operation));
    }
    m_wake.notify_one();
  }

private:
  void run() {
    for (;;) {
      std::deque<Operation> batch;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_queue.empty(); });
        batch.swap(m_queue);
      }
      while (!batch.empty()) {
        Operation operation = std::move(batch.front());
        batch.pop_front();
        // Appends that queued up while the writer was busy go out in one write.
        while (operation.kind == Operation::Kind::Append && !batch.empty() &&
               batch.front().kind == Operation::Kind::Append) {
          operation.lines += batch.front().lines;
          operation.sync = operation.sync || batch.front().sync;
          batch.pop_front();
        }
        if (operation.kind == Operation::Kind::Stop) {
          syncQuietly();
          closeFile();
          return;
        }
        process(operation);
      }
    }
  }

  void process(Operation &operation) {
    switch (operation.kind) {
    case Operation::Kind::Initialize:
      initialize(operation.directory);
      return;
    case Operation::Kind::CatchUp: {
      const std::uint64_t ticket = operation.ticket;
      post([log = m_log, ticket] { log->reportCaughtUp(ticket); });
      return;
    }
    case Operation::Kind::Sync:
      syncQuietly();
      operation.done->set_value();
      return;
    case Operation::Kind::Append:
    case Operation::Kind::Clear:
      break;
    case Operation::Kind::Stop:
      return;
    }
    try {
      // Without a bound file (the initialization failed) nothing is done,
      // and nothing succeeded that could clear the error.
      if (m_logFile.isEmpty()) {
        return;
      }
      if (operation.kind == Operation::Kind::Append) {
        append(operation.lines, operation.sync);
      } else {
        removeFiles();
      }
      if (m_errorReported) {
        m_errorReported = false;
        post([log = m_log] { log->reportWriteResult(std::nullopt); });
      }
    } catch (const std::exception &error) {
      reportError(describeException(error));
    } catch (...) {
      reportError(QStringLiteral("Unknown error"));
    }
  }

  template <typename F> void post(F &&call) {
    QMetaObject::invokeMethod(m_log, std::forward<F>(call), Qt::QueuedConnection);
  }

  void reportError(const QString &text) {
    m_errorReported = true;
    post([log = m_log, text] { log->reportWriteResult(text); });
  }

  // Parents as usual; the logs directory itself for the user alone.
  static void createDirectory(const QString &directory) {
    if (QFileInfo(directory).isDir()) {
      return;
    }
    const QString parent = QFileInfo(directory).absolutePath();
    if (!QDir().mkpath(parent)) {
      failFile(QStringLiteral("Cannot create directory"), parent, systemError(errno));
    }
    if (!QDir().mkdir(directory, kOwnerDirectory)) {
      const int code = errno;
      if (!QFileInfo(directory).isDir()) {
        failFile(QStringLiteral("Cannot create directory"), directory, systemError(code));
      }
    }
  }

  void initialize(const QString &directory) {
    QStringList reloaded;
    std::optional<QString> error;
    try {
      if (directory.isEmpty()) {
        throw ZarvException(QStringLiteral("No logs directory"));
      }
      createDirectory(directory);
      m_logFile = QDir(directory).filePath(kFileName);
      tighten(directory, kDirectoryMode);
      for (int number : {0, 1, 2}) {
        tighten(number == 0 ? m_logFile : generation(m_logFile, number), kFileMode);
      }
      reloaded = reloadPreviousLines();
    } catch (const std::exception &failure) {
      error = describeException(failure);
    } catch (...) {
      error = QStringLiteral("Unknown error");
    }
    if (error) {
      m_errorReported = true;
    }
    post([log = m_log, reloaded = std::move(reloaded), error] { log->finishInitialization(reloaded, error); });
  }

  QStringList reloadPreviousLines() {
    QStringList reloaded;
    const QString paths[] = {generation(m_logFile, 2), generation(m_logFile, 1), m_logFile};
    for (const QString &path : paths) {
      QFile file(path);
      if (!file.exists()) {
        continue;
      }
      if (!file.open(QIODevice::ReadOnly)) {
        failFile(QStringLiteral("Cannot open"), path, file.errorString());
      }
      const qint64 length = file.size();
      const qint64 start = std::max<qint64>(0, length - kFileLimit);
      if (!file.seek(start)) {
        const QString reason = file.errorString();
        file.close();
        failFile(QStringLiteral("Cannot read"), path, reason);
      }
      const QByteArray bytes = file.read(length - start);
      if (bytes.size() != length - start) {
        const QString reason = file.errorString();
        file.close();
        failFile(QStringLiteral("Cannot read"), path, reason);
      }
      file.close();
      // Malformed bytes become replacement characters.
      QStringList lines = splitLines(QString::fromUtf8(bytes));
      if (start > 0 && !lines.isEmpty()) {
        // Reading from the middle of the file: the first line is likely a fragment.
        lines.removeFirst();
      }
      reloaded += lines;
    }
    // Only the newest lines can stay in memory; only those are redacted again
    // (earlier runs may have used weaker rules).
    if (reloaded.size() > kLineLimit) {
      reloaded.remove(0, reloaded.size() - kLineLimit);
    }
    for (QString &line : reloaded) {
      line = redact(line);
    }
    const QFileInfo current(m_logFile);
    m_fileSize = current.exists() ? current.size() : 0;
    return reloaded;
  }

  void append(const QStringList &lines, bool sync) {
    if (m_logFile.isEmpty()) {
      return;
    }
    reopenWhenReplaced();
    QByteArray pending;
    for (const QString &line : lines) {
      const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
      if (m_fileSize + pending.size() + bytes.size() > kFileLimit) {
        write(pending);
        pending.clear();
        if (QFile::exists(m_logFile)) {
          rotate();
        }
      }
      pending += bytes;
    }
    write(pending);
    if (sync && m_fd >= 0 && ::fdatasync(m_fd) != 0) {
      failFile(QStringLiteral("Cannot write"), m_logFile, systemError(errno));
    }
  }

  void write(const QByteArray &bytes) {
    if (bytes.isEmpty()) {
      return;
    }
    if (m_fd < 0) {
      // The folder may have been deleted with the file while the program
      // runs: it is made again as the file is.
      createDirectory(QFileInfo(m_logFile).absolutePath());
      m_fd = ::open(QFile::encodeName(m_logFile).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
      if (m_fd < 0) {
        failFile(QStringLiteral("Cannot open"), m_logFile, systemError(errno));
      }
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        const int code = n < 0 ? errno : EIO;
        // What did reach the file counts toward its size.
        m_fileSize += written;
        closeFile();
        failFile(QStringLiteral("Cannot write"), m_logFile, systemError(code));
      }
      written += n;
    }
    m_fileSize += written;
  }

  // The file may be deleted or moved away while the program runs: lines
  // written through the old descriptor would never be seen, and the size
  // count would rotate a file that is not there. One stat per batch tells,
  // and the next write creates the file again.
  void reopenWhenReplaced() {
    if (m_fd < 0) {
      return;
    }
    struct stat open {};
    struct stat named {};
    const bool same = ::fstat(m_fd, &open) == 0 && open.st_nlink > 0 &&
                      ::stat(QFile::encodeName(m_logFile).constData(), &named) == 0 &&
                      named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    if (same) {
      return;
    }
    closeFile();
    const QFileInfo current(m_logFile);
    m_fileSize = current.exists() ? current.size() : 0;
  }

  void rotate() {
    // The generation that is set aside is complete on disk first.
    syncQuietly();
    closeFile();
    const QString older = generation(m_logFile, 2);
    const QString previous = generation(m_logFile, 1);
    QFile oldest(older);
    if (oldest.exists() && !oldest.remove()) {
      failFile(QStringLiteral("Cannot delete"), older, oldest.errorString());
    }
    QFile middle(previous);
    if (middle.exists() && !middle.rename(older)) {
      failFile(QStringLiteral("Cannot rename"), previous, middle.errorString());
    }
    QFile current(m_logFile);
    if (!current.rename(previous)) {
      failFile(QStringLiteral("Cannot rename"), m_logFile, current.errorString());
    }
    m_fileSize = 0;
  }

  void removeFiles() {
    if (m_logFile.isEmpty()) {
      return;
    }
    closeFile();
    const QString paths[] = {m_logFile, generation(m_logFile, 1), generation(m_logFile, 2)};
    for (const QString &path : paths) {
      QFile file(path);
      if (file.exists() && !file.remove()) {
        failFile(QStringLiteral("Cannot delete"), path, file.errorString());
      }
    }
    m_fileSize = 0;
  }

  void syncQuietly() {
    if (m_fd >= 0) {
      ::fdatasync(m_fd);
    }
  }

  void closeFile() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

  ConnectionLog *const m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Operation> m_queue;
  // Touched by the writer thread alone.
  QString m_logFile;
  int m_fd = -1;
  std::int64_t m_fileSize = 0;
  bool m_errorReported = false;
  // Last: started once everything above exists.
  std::thread m_thread;
};

// --- the log ---

ConnectionLog::ConnectionLog(DirectorySource logsDirectory, Clock clock, QObject *parent)
    : QObject(parent), m_logsDirectory(std::move(logsDirectory)), m_clock(std::move(clock)),
      m_initializationDone(std::make_unique<Completion>()), m_writer(std::make_unique<Writer>(this)) {
  if (!m_clock) {
    m_clock = [] { return std::chrono::system_clock::now(); };
  }
}

ConnectionLog::~ConnectionLog() {
  // Lines still waiting for their turn are written, then the writer syncs
  // and stops.
  handOff();
  m_writer.reset();
}

ConnectionLog &ConnectionLog::instance() {
  // Lives until the process ends: recorders may still log during teardown,
  // after any owner would have destroyed it.
  static ConnectionLog *const log = [] {
    auto *made = new ConnectionLog(&ConnectionLog::defaultLogsDirectory);
    // Its lines and its write queue belong to the application's thread, also
    // when a worker records first: on a worker's thread, which runs no event
    // loop, every line recorded later from another thread would be lost.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application != nullptr && made->thread() != application->thread()) {
      made->moveToThread(application->thread());
    }
    return made;
  }();
  return *log;
}

QString ConnectionLog::defaultLogsDirectory() {
  return QDir(applicationSupportDirectory()).filePath(QStringLiteral("logs"));
}

QString ConnectionLog::redact(const QString &text) {
  static thread_local const RedactionPatterns patterns = compiledPatterns();
  const QRegularExpression &control = patterns.control;
  const QRegularExpression &shareLink = patterns.shareLink;
  const QRegularExpression &userInfo = patterns.userInfo;
  const QRegularExpression &authScheme = patterns.authScheme;
  const QRegularExpression &secretValue = patterns.secretValue;
  const QRegularExpression &quotedId = patterns.quotedId;
  const QRegularExpression &bearer = patterns.bearer;
  const QRegularExpression &webUrl = patterns.webUrl;

  QString result = text;
  result.replace(control, QString());
  result.replace(shareLink, QStringLiteral("[proxy link redacted]"));
  result.replace(userInfo, QStringLiteral("\\1[redacted]@"));
  result.replace(authScheme, QStringLiteral("[credentials redacted]"));
  result = redactSecretValues(result, secretValue);
  result.replace(quotedId, QStringLiteral("\\1[redacted]"));
  result.replace(bearer, QStringLiteral("Bearer [redacted]"));

  // Web URLs keep only scheme and host; whatever the strict parser rejects
  // is dropped whole.
  QString out;
  qsizetype last = 0;
  auto matches = webUrl.globalMatch(result);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    out += QStringView(result).mid(last, match.capturedStart() - last);
    const QUrl url(match.captured(), QUrl::StrictMode);
    if (url.isValid()) {
      out += url.scheme().toLower() + QStringLiteral("://") + url.host() + QStringLiteral("/[redacted]");
    } else {
      out += QStringLiteral("[URL redacted]");
    }
    last = match.capturedEnd();
  }
  if (last == 0) {
    return result;
  }
  out += QStringView(result).mid(last);
  return out;
}

void ConnectionLog::record(const QString &level, const QString &category, const QString &message) noexcept {
  try {
    if (QThread::currentThread() != thread()) {
      // The lines and the write queue belong to the log's thread.
      QMetaObject::invokeMethod(
          this, [this, level, category, message] { record(level, category, message); }, Qt::QueuedConnection);
      return;
    }
    // Failures carry their fixed messages in Chinese; whoever reads the log
    // reads them in English, whatever the interface language.
    QString prepared = redact(failureTextInEnglish(message));
    if (prepared.size() > kMessageLimit) {
      prepared.truncate(kMessageLimit);
      prepared += QChar(0x2026);
    }
    const QString line = buildLine(level, category, prepared);
    m_lines.append(line);
    if (m_lines.size() > kLineLimit) {
      m_lines.remove(0, m_lines.size() - kLineLimit);
    }
    requestNotification();
    m_pendingLines.append(line);
    if (level == QLatin1String("ERROR")) {
      // What led to an error should survive the crash that may follow it.
      m_pendingSync = true;
    }
    scheduleHandOff();
  } catch (...) {
    // A recorder must never fail because of its log.
  }
}

namespace {

// One line per event, readable in any viewer: control characters (a NUL, a
// bell, a line separator from a node name) are written as escapes, never raw.
bool isLogLineControl(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

QString escapedLogText(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar character : text) {
    const char16_t unit = character.unicode();
    if (unit == u'\t') {
      out += QLatin1Char(' ');
    } else if (!isLogLineControl(unit)) {
      out += character;
    } else if (unit <= 0xFF) {
      out += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
    } else {
      out += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
    }
  }
  return out;
}

} // namespace

QString ConnectionLog::buildLine(const QString &level, const QString &category, const QString &message) const {
  QString body = message;
  body.remove(QLatin1Char('\r'));
  body.replace(QLatin1Char('\n'), QStringLiteral(" | "));
  return formatTime(m_clock()) + QStringLiteral(" [") + escapedLogText(level) + QStringLiteral("] [") +
         escapedLogText(category) + QStringLiteral("] ") + escapedLogText(body);
}

void ConnectionLog::requestNotification() {
  if (m_disposed || m_notifyScheduled) {
    return;
  }
  m_notifyScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_notifyScheduled = false;
        if (!m_disposed) {
          Q_EMIT changed();
        }
      },
      Qt::QueuedConnection);
}

void ConnectionLog::dispose() { m_disposed = true; }

void ConnectionLog::submit(Operation operation) { m_writer->submit(std::move(operation)); }

void ConnectionLog::requestInitialization() {
  if (m_initializationRequested) {
    return;
  }
  m_initializationRequested = true;
  Operation initialize;
  initialize.kind = Operation::Kind::Initialize;
  try {
    initialize.directory = m_logsDirectory ? m_logsDirectory() : QString();
  } catch (...) {
    // An empty directory makes the writer report the failure.
  }
  submit(std::move(initialize));
}

void ConnectionLog::scheduleHandOff() {
  if (m_handOffScheduled) {
    return;
  }
  m_handOffScheduled = true;
  // The recorder's call does no file work, and every line of this turn goes
  // to the writer at once.
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_handOffScheduled = false;
        handOff();
      },
      Qt::QueuedConnection);
}

void ConnectionLog::handOff() {
  if (m_pendingLines.isEmpty()) {
    return;
  }
  requestInitialization();
  Operation append;
  append.kind = Operation::Kind::Append;
  append.lines.swap(m_pendingLines);
  append.sync = m_pendingSync;
  m_pendingSync = false;
  submit(std::move(append));
}

QCoro::Task<void> ConnectionLog::initialize() {
  requestInitialization();
  if (!m_initialized) {
    co_await m_initializationDone->wait();
  }
}

QCoro::Task<void> ConnectionLog::flush() {
  handOff();
  requestInitialization();
  Operation catchUp;
  catchUp.kind = Operation::Kind::CatchUp;
  catchUp.ticket = ++m_nextTicket;
  auto done = std::make_shared<Completion>();
  m_flushes.emplace(catchUp.ticket, done);
  submit(std::move(catchUp));
  co_await done->wait();
}

QCoro::Task<void> ConnectionLog::clear() {
  co_await initialize();
  m_lines.clear();
  requestNotification();
  // Lines recorded before the call reach the file first and go with it.
  handOff();
  Operation clear;
  clear.kind = Operation::Kind::Clear;
  submit(std::move(clear));
  co_await flush();
}

void ConnectionLog::shutdown() {
  handOff();
  requestInitialization();
  std::promise<void> done;
  Operation sync;
  sync.kind = Operation::Kind::Sync;
  sync.done = &done;
  submit(std::move(sync));
  done.get_future().wait();
}

void ConnectionLog::finishInitialization(const QStringList &reloaded, const std::optional<QString> &error) {
  if (error) {
    // Nothing of an abandoned reload is kept.
    m_lastWriteError = redact(*error);
  } else {
    // Lines of this run recorded meanwhile stay after the reloaded ones.
    m_lines = reloaded + m_lines;
    if (m_lines.size() > kLineLimit) {
      m_lines.remove(0, m_lines.size() - kLineLimit);
    }
  }
  m_initialized = true;
  requestNotification();
  m_initializationDone->finish();
}

void ConnectionLog::reportWriteResult(const std::optional<QString> &error) {
  if (error) {
    setWriteError(*error);
  } else if (m_lastWriteError) {
    m_lastWriteError.reset();
    requestNotification();
  }
}

void ConnectionLog::reportCaughtUp(std::uint64_t ticket) {
  while (!m_flushes.empty() && m_flushes.begin()->first <= ticket) {
    const std::shared_ptr<Completion> done = m_flushes.begin()->second;
    m_flushes.erase(m_flushes.begin());
    done->finish();
  }
}

void ConnectionLog::setWriteError(const QString &text) {
  m_lastWriteError = redact(text);
  requestNotification();
}

} // namespace zarv
