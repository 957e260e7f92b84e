#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

namespace zarv::standin {

// The stand-in's output, written the way the real core writes its log:
//   time="2024-05-01T12:00:00.123+02:00" level=info msg="..."
// Every line is flushed at once so that a reader sees it before the event it
// announces can be observed (a readiness line before the first request).
class StandinLog {
public:
  // Which stream carries the lines and how they end ("\n", "\r\n" or "\r").
  static void configure(bool toStderr, const QByteArray &lineEnding);

  static void info(const QString &message) { write("info", message); }
  static void warning(const QString &message) { write("warning", message); }
  static void error(const QString &message) { write("error", message); }
  static void fatal(const QString &message) { write("fatal", message); }
  static void write(const char *level, const QString &message);
  // A line exactly as given (scenario lines, junk).
  static void raw(const QString &text);

  // A failed listen in the words of the core's runtime:
  // "listen tcp 127.0.0.1:7890: bind: address already in use".
  static QString listenErrorText(const QString &host, quint16 port, QAbstractSocket::SocketError error,
                                 const QString &detail);
};

} // namespace zarv::standin
