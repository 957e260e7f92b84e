#pragma once

// The core's live traffic feed: one JSON object per line, each emitted as a
// TrafficStats sample. Blank lines, lines that are not JSON and JSON values
// that are not objects are skipped; an object with a value of the wrong type
// ends the stream with an error. The stream never retries.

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
  // Takes the reply of a running GET "/traffic" request.
  TrafficStream(QNetworkReply *reply, ReplyDeadline *deadline);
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
  // False when the stream was closed (or destroyed) while handling a line.
  bool handleLines(bool flushPartial);
  void fail(std::exception_ptr error);
  void release();
  bool succeeded() const;

  QNetworkReply *m_reply;
  ReplyDeadline *m_deadline;
  QByteArray m_pending;
  bool m_closed = false;
  std::exception_ptr m_error;
};

} // namespace zarv
