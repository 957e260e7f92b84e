#include "base/diagnostics/connection_log.h"

#include "base/storage/application_support.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zarv {

namespace {

const QString kFileName = QStringLiteral("connection.log");

// The log may name hosts and the user's files: readable by the user alone.
constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerDirectory = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

QString generation(const QString &logFile, int number) { return logFile + QLatin1Char('.') + QString::number(number); }

[[noreturn]] void failFile(const QString &action, const QString &path, const QString &reason) {
  throw ZarvException(QStringLiteral("%1 \"%2\": %3").arg(action, path, reason));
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

} // namespace

ConnectionLog::ConnectionLog(DirectorySource logsDirectory, Clock clock, QObject *parent)
    : QObject(parent), m_logsDirectory(std::move(logsDirectory)), m_clock(std::move(clock)) {
  if (!m_clock) {
    m_clock = [] { return std::chrono::system_clock::now(); };
  }
}

ConnectionLog::~ConnectionLog() = default;

ConnectionLog &ConnectionLog::instance() {
  // Lives until the process ends: recorders may still log during teardown,
  // after any owner would have destroyed it.
  static ConnectionLog *const log = new ConnectionLog(&ConnectionLog::defaultLogsDirectory);
  return *log;
}

QString ConnectionLog::defaultLogsDirectory() {
  return QDir(applicationSupportDirectory()).filePath(QStringLiteral("logs"));
}

QString ConnectionLog::redact(const QString &text) {
  // Terminal colour and control sequences.
  static const QRegularExpression control = pattern(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"), false);
  // Share links of every scheme the link parser accepts (http and https are
  // handled by the web URL steps below).
  static const QRegularExpression shareLink = pattern(
      QStringLiteral("(?:ss|ssr|vmess|vless|trojan|hysteria2?|hy2|tuic|socks5?|snell|anytls|mieru|sudoku|masque|"
                     "trusttunnel|ssh|wireguard|wg)://[^\\s\"<>]+"),
      true);
  static const QRegularExpression userInfo = pattern(QStringLiteral("(https?://)[^\\s/@]+@"), true);
  static const QRegularExpression authScheme =
      pattern(QStringLiteral("(?:Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"), true);
  // Keys whose values are secrets, including the credential fields of the
  // proxy protocols' links and configuration entries.
  static const QRegularExpression secretValue = pattern(
      QStringLiteral("([\"']?(?:password|passwd|secret|token|access_token|refresh_token|api[_-]?key|authorization|"
                     "uuid|psk|private[_-]?key|pre[_-]?shared[_-]?key|preshared[_-]?key|auth[_-]?str|auth|"
                     "obfs[_-]?password|passphrase|(?<![\\w-])key)[\"']?\\s*[:=]\\s*)"
                     "(?:\"[^\"]*\"|'[^']*'|[^\\s&,;]+)"),
      true);
  static const QRegularExpression bearer = pattern(QStringLiteral("Bearer\\s+[A-Za-z0-9._~+/=-]+"), true);
  static const QRegularExpression webUrl = pattern(QStringLiteral("https?://[^\\s\"<>]+"), true);

  QString result = text;
  result.replace(control, QString());
  result.replace(shareLink, QStringLiteral("[proxy link redacted]"));
  result.replace(userInfo, QStringLiteral("\\1[redacted]@"));
  result.replace(authScheme, QStringLiteral("[credentials redacted]"));
  result.replace(secretValue, QStringLiteral("\\1[redacted]"));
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
    QString prepared = redact(message);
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
    enqueue([this, line] { appendLine(line); });
  } catch (...) {
    // A recorder must never fail because of its log.
  }
}

QString ConnectionLog::buildLine(const QString &level, const QString &category, const QString &message) const {
  QString body = message;
  body.remove(QLatin1Char('\r'));
  body.replace(QLatin1Char('\n'), QStringLiteral(" | "));
  return formatTime(m_clock()) + QStringLiteral(" [") + level + QStringLiteral("] [") + category +
         QStringLiteral("] ") + body;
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

void ConnectionLog::enqueue(FileOperation operation) {
  m_queue.push_back(std::move(operation));
  scheduleDrain();
}

void ConnectionLog::scheduleDrain() {
  if (m_drainScheduled) {
    return;
  }
  m_drainScheduled = true;
  // File work stays out of the recorder's call: it runs on a later turn.
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_drainScheduled = false;
        drain();
      },
      Qt::QueuedConnection);
}

void ConnectionLog::drain() {
  if (m_draining) {
    return;
  }
  m_draining = true;
  initializeNow();
  // One at a time, in queue order; a failure is reported and the next one runs.
  while (!m_queue.empty()) {
    FileOperation operation = std::move(m_queue.front());
    m_queue.pop_front();
    try {
      operation();
    } catch (const std::exception &error) {
      setWriteError(describeException(error));
    } catch (...) {
      setWriteError(QStringLiteral("Unknown error"));
    }
  }
  m_draining = false;
}

QCoro::Task<void> ConnectionLog::initialize() {
  initializeNow();
  co_return;
}

QCoro::Task<void> ConnectionLog::flush() {
  drain();
  co_return;
}

QCoro::Task<void> ConnectionLog::clear() {
  initializeNow();
  m_lines.clear();
  requestNotification();
  enqueue([this] { removeFiles(); });
  drain();
  co_return;
}

void ConnectionLog::initializeNow() {
  if (m_initialized) {
    return;
  }
  // Once per run, even when it fails: lines then live in memory only.
  m_initialized = true;
  try {
    const QString directory = m_logsDirectory ? m_logsDirectory() : QString();
    if (directory.isEmpty()) {
      throw ZarvException(QStringLiteral("No logs directory"));
    }
    if (!QFileInfo(directory).isDir()) {
      // Parents as usual; the logs directory itself for the user alone.
      const QString parent = QFileInfo(directory).absolutePath();
      if (!QDir().mkpath(parent)) {
        failFile(QStringLiteral("Cannot create directory"), parent, QString::fromLocal8Bit(std::strerror(errno)));
      }
      if (!QDir().mkdir(directory, kOwnerDirectory)) {
        const int error = errno;
        if (!QFileInfo(directory).isDir()) {
          failFile(QStringLiteral("Cannot create directory"), directory, QString::fromLocal8Bit(std::strerror(error)));
        }
      }
    }
    m_logFile = QDir(directory).filePath(kFileName);
    reloadPreviousLines();
    requestNotification();
  } catch (const std::exception &error) {
    setWriteError(describeException(error));
  } catch (...) {
    setWriteError(QStringLiteral("Unknown error"));
  }
}

void ConnectionLog::reloadPreviousLines() {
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
    for (const QString &line : lines) {
      // Earlier runs may have used weaker rules.
      reloaded.append(redact(line));
    }
  }
  m_lines = reloaded + m_lines;
  if (m_lines.size() > kLineLimit) {
    m_lines.remove(0, m_lines.size() - kLineLimit);
  }
  const QFileInfo current(m_logFile);
  m_fileSize = current.exists() ? current.size() : 0;
}

void ConnectionLog::appendLine(const QString &line) {
  if (m_logFile.isEmpty()) {
    return;
  }
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  const qint64 length = bytes.size();
  if (m_fileSize + length > kFileLimit && QFile::exists(m_logFile)) {
    rotate();
  }
  QFile file(m_logFile);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerFile)) {
    failFile(QStringLiteral("Cannot open"), m_logFile, file.errorString());
  }
  if (file.write(bytes) != length || !file.flush()) {
    failFile(QStringLiteral("Cannot write"), m_logFile, file.errorString());
  }
  if (::fdatasync(file.handle()) != 0) {
    failFile(QStringLiteral("Cannot write"), m_logFile, QString::fromLocal8Bit(std::strerror(errno)));
  }
  file.close();
  m_fileSize += length;
  if (m_lastWriteError) {
    m_lastWriteError.reset();
    requestNotification();
  }
}

void ConnectionLog::rotate() {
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

void ConnectionLog::removeFiles() {
  if (m_logFile.isEmpty()) {
    return;
  }
  const QString paths[] = {m_logFile, generation(m_logFile, 1), generation(m_logFile, 2)};
  for (const QString &path : paths) {
    QFile file(path);
    if (file.exists() && !file.remove()) {
      failFile(QStringLiteral("Cannot delete"), path, file.errorString());
    }
  }
  m_fileSize = 0;
  if (m_lastWriteError) {
    m_lastWriteError.reset();
    requestNotification();
  }
}

void ConnectionLog::setWriteError(const QString &text) {
  m_lastWriteError = redact(text);
  requestNotification();
}

} // namespace zarv
