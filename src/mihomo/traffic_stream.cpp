#include "mihomo/traffic_stream.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_texts.h"
#include "mihomo/reply_deadline.h"

#include <QNetworkReply>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace zarv {

TrafficStream::TrafficStream(QNetworkReply *reply, ReplyDeadline *deadline)
    : m_reply(reply), m_deadline(deadline) {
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
  m_reply = nullptr;
  m_deadline = nullptr;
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
  m_pending += m_reply->readAll();
  handleLines(false);
}

bool TrafficStream::handleLines(bool flushPartial) {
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
  for (qsizetype i = 0; i < m_pending.size(); ++i) {
    const char c = m_pending.at(i);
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
  m_pending.remove(0, begin);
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
  m_pending += m_reply->readAll();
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
  Q_EMIT failed(describeException(error));
}

} // namespace zarv
