/*
 * Formats log lines and writes them to one process-wide stream. The level helpers reach write(),
 * which builds the line and passes it to raw(), where the ending is added and the stream flushed.
 * configure() changes both globals, so it has to run before the first line it should affect.
 */
#include "standin_log.h"

#include <QDateTime>

#include <cstdio>

namespace zarv::standin {

namespace {
FILE *g_stream = stdout;
QByteArray g_lineEnding = "\n";
} // namespace

void StandinLog::configure(bool toStderr, const QByteArray &lineEnding) {
  g_stream = toStderr ? stderr : stdout;
  g_lineEnding = lineEnding.isEmpty() ? QByteArray("\n") : lineEnding;
}

void StandinLog::write(const char *level, const QString &message) {
  QString quoted = message;
  // Backslashes go first: in the other order a"b would become a\\"b, because the backslash added
  // for the quote would be doubled too.
  quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  const QString time = QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                           .toString(Qt::ISODateWithMs);
  // One arg() call fills all places in a single pass, so a "%1" inside the message stays as it is.
  raw(QStringLiteral("time=\"%1\" level=%2 msg=\"%3\"").arg(time, QLatin1String(level), quoted));
}

void StandinLog::raw(const QString &text) {
  const QByteArray bytes = text.toUtf8() + g_lineEnding;
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), g_stream);
  std::fflush(g_stream);
}

QString StandinLog::listenErrorText(const QString &host, quint16 port, QAbstractSocket::SocketError error,
                                    const QString &detail) {
  QString reason;
  switch (error) {
  case QAbstractSocket::AddressInUseError:
    reason = QStringLiteral("bind: address already in use");
    break;
  case QAbstractSocket::SocketAccessError:
    reason = QStringLiteral("bind: permission denied");
    break;
  case QAbstractSocket::SocketAddressNotAvailableError:
    reason = QStringLiteral("bind: cannot assign requested address");
    break;
  default:
    reason = detail.toLower();
    break;
  }
  // An IPv6 host needs brackets to keep its colons apart from the port: ::1 gives [::1]:7890.
  const QString address = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
  return QStringLiteral("listen tcp %1:%2: %3").arg(address).arg(port).arg(reason);
}

} // namespace zarv::standin
