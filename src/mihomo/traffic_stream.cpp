/*
 * Reads a traffic answer in portions, cuts it into lines and emits a sample for each JSON object.
 * Both readyRead and the zero-delay timer lead to readTurn(), which appends to m_pending and lets
 * handleLines() consume the complete lines. When the reply finishes, replyFailure() decides
 * between an error and draining what is left. Ending, failing and cancelling all set m_closed and
 * then release the reply, so later callbacks find nothing to do.
 */
#include "mihomo/traffic_stream.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_texts.h"
#include "mihomo/reply_deadline.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace zarv {

TrafficStream::TrafficStream(QNetworkReply *reply, ReplyDeadline *deadline, qsizetype maxLineBytes)
    : m_reply(reply), m_deadline(deadline), m_maxLine(maxLineBytes) {
  // Bytes the stream has not taken yet wait in the socket, not in memory.
  reply->setReadBufferSize(4 * kReadPerTurn);
  connect(reply, &QNetworkReply::readyRead, this, &TrafficStream::onReadyRead);
  connect(reply, &QNetworkReply::finished, this, &TrafficStream::onFinished);
}

TrafficStream::~TrafficStream() { release(); }

void TrafficStream::cancel() {
  m_closed = true;
  release();
}

void TrafficStream::release() {
  if (!m_reply) {
    return;
  }
  QNetworkReply *reply = m_reply;
  // The members are cleared before abort() because it can emit finished() at once; with the
  // signals disconnected too, releasing cannot re-enter this object. A second call returns at the
  // null check, so the destructor may follow cancel().
  m_reply = nullptr;
  m_deadline = nullptr;
  m_pending.clear();
  m_pending.squeeze();
  m_scanned = 0;
  reply->disconnect(this);
  if (!reply->isFinished()) {
    reply->abort();
  }
  reply->deleteLater();
}

bool TrafficStream::succeeded() const {
  const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

void TrafficStream::onReadyRead() {
  if (m_closed || !m_reply || !succeeded()) {
    return; // an error answer's body is not a feed; finished() reports it
  }
  readTurn();
}

void TrafficStream::scheduleTurn() {
  if (m_turnScheduled) {
    return;
  }
  m_turnScheduled = true;
  // Other events (painting, input, the next request) run before the rest.
  QTimer::singleShot(0, this, [this] {
    // Cleared first so that readTurn() can schedule the following turn.
    m_turnScheduled = false;
    if (!m_closed && m_reply) {
      readTurn();
    }
  });
}

void TrafficStream::readTurn() {
  m_pending += m_reply->read(kReadPerTurn);
  if (!handleLines(false)) {
    return;
  }
  // Complete lines are gone by now, so this measures only the unfinished one.
  if (m_pending.size() > m_maxLine) {
    fail(std::make_exception_ptr(MihomoApiException(
        QStringLiteral("The traffic feed sent a line longer than %1 KiB").arg(m_maxLine / 1024))));
    return;
  }
  if (m_reply->bytesAvailable() > 0) {
    scheduleTurn();
  } else if (m_replyFinished) {
    finishStream();
  }
}

bool TrafficStream::handleLines(bool flushPartial) {
  // A listener of sample() may cancel or delete the stream; the guard is tested before any member
  // is touched again.
  QPointer<TrafficStream> self(this);
  qsizetype begin = 0;
  auto handle = [&](qsizetype end) -> bool {
    const QByteArray line = m_pending.mid(begin, end - begin).trimmed();
    if (line.isEmpty()) {
      return true;
    }
    OrderedJson value;
    try {
      value = json::parse(line);
    } catch (const FormatException &) {
      return true; // not JSON: skipped
    }
    if (!value.is_object()) {
      return true;
    }
    TrafficStats stats;
    try {
      stats = TrafficStats::fromJson(value);
    } catch (...) {
      fail(std::current_exception());
      return false;
    }
    Q_EMIT sample(stats);
    return !self.isNull() && !m_closed;
  };
  // Only what arrived since the last scan is looked at: the part before it
  // holds no line end.
  for (qsizetype i = m_scanned; i < m_pending.size(); ++i) {
    const char c = m_pending.at(i);
    // In a CR LF pair the second character closes an empty line, which handle() skips.
    if (c == '\n' || c == '\r') {
      if (!handle(i)) {
        return false;
      }
      begin = i + 1;
    }
  }
  if (flushPartial && begin < m_pending.size()) {
    if (!handle(m_pending.size())) {
      return false;
    }
    begin = m_pending.size();
  }
  // The unfinished tail moves to the front and counts as scanned: if {"do is left after the last
  // line end, 4 bytes stay and the next scan starts at index 4.
  m_pending.remove(0, begin);
  m_scanned = m_pending.size();
  return true;
}

void TrafficStream::onFinished() {
  if (m_closed || !m_reply) {
    return;
  }
  if (const auto failure = replyFailure(m_reply, m_deadline)) {
    const QString message = failure->message.isEmpty() ? mihomo_texts::controllerRequestFailed() : failure->message;
    fail(std::make_exception_ptr(MihomoApiException(message, failure->statusCode)));
    return;
  }
  m_replyFinished = true;
  readTurn();
}

void TrafficStream::finishStream() {
  if (!handleLines(true)) {
    return;
  }
  m_closed = true;
  release();
  Q_EMIT ended();
}

void TrafficStream::fail(std::exception_ptr error) {
  m_closed = true;
  m_error = error;
  release();
  // Emitted last, since a listener may delete the stream.
  Q_EMIT failed(describeException(error));
}

} // namespace zarv
