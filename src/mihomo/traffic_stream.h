#pragma once

// The core's live traffic feed: one JSON object per line, each emitted as a
// TrafficStats sample. Blank lines, lines that are not JSON and JSON values
// that are not objects are skipped; an object with a value of the wrong type
// ends the stream with an error. The stream never retries.
//
// A feed may be hostile or broken: it is read at most a bounded amount per
// turn of the event loop (the reply buffers no more than a bounded amount
// meanwhile), each byte is scanned for a line end once, and a line longer
// than the cap ends the stream with an error.

#include "mihomo/traffic_stats.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>

class QNetworkReply;

namespace zarv {

class ReplyDeadline;

class TrafficStream : public QObject {
  Q_OBJECT
public:
  // Bytes read from the reply in one turn of the event loop.
  static constexpr qint64 kReadPerTurn = 64 * 1024;

  // Takes the reply of a running GET "/traffic" request. `maxLineBytes`
  // bounds one line.
  TrafficStream(QNetworkReply *reply, ReplyDeadline *deadline, qsizetype maxLineBytes = 64 * 1024);
  ~TrafficStream() override;

  // Stops reading and releases the connection; no signal follows.
  void cancel();
  // Ended, failed or cancelled.
  bool isClosed() const { return m_closed; }
  // The failure that ended the stream (MihomoApiException for a failed
  // request or connection, FormatException for an unreadable sample).
  std::exception_ptr error() const { return m_error; }

Q_SIGNALS:
  void sample(const zarv::TrafficStats &stats);
  // The core ended the answer.
  void ended();
  // The stream ended with error(); `message` is its text form.
  void failed(const QString &message);

private:
  void onReadyRead();
  void onFinished();
  // Reads and handles one bounded portion; schedules the next while bytes
  // are left, and ends the stream once the finished reply is drained.
  void readTurn();
  void scheduleTurn();
  void finishStream();
  // False when the stream was closed (or destroyed) while handling a line.
  bool handleLines(bool flushPartial);
  void fail(std::exception_ptr error);
  void release();
  bool succeeded() const;

  QNetworkReply *m_reply;
  ReplyDeadline *m_deadline;
  QByteArray m_pending;
  // Bytes of m_pending already scanned for a line end.
  qsizetype m_scanned = 0;
  qsizetype m_maxLine;
  bool m_turnScheduled = false;
  bool m_replyFinished = false;
  bool m_closed = false;
  std::exception_ptr m_error;
};

} // namespace zarv
