#include "mihomo/reply_deadline.h"

#include <QNetworkReply>
#include <QTimer>

namespace zarv {

ReplyDeadline::ReplyDeadline(QNetworkReply *reply, std::chrono::milliseconds connectLimit,
                             std::chrono::milliseconds receiveLimit)
    : QObject(reply), m_reply(reply), m_timer(new QTimer(this)), m_connectLimit(connectLimit),
      m_receiveLimit(receiveLimit) {
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &ReplyDeadline::expire);
  // Once the request is written the connection exists; from then on only
  // silence counts, so a long stream stays alive while data flows.
  connect(reply, &QNetworkReply::requestSent, this, [this] { arm(m_receiveLimit, false); });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { arm(m_receiveLimit, false); });
  connect(reply, &QNetworkReply::readyRead, this, [this] { arm(m_receiveLimit, false); });
  connect(reply, &QNetworkReply::finished, m_timer, &QTimer::stop);
  arm(m_connectLimit, true);
}

void ReplyDeadline::arm(std::chrono::milliseconds limit, bool connecting) {
  if (m_expired || m_reply->isFinished()) {
    return;
  }
  m_connecting = connecting;
  m_timer->start(limit);
}

void ReplyDeadline::expire() {
  if (m_reply->isFinished()) {
    return;
  }
  m_expired = true;
  m_description = m_connecting
                      ? QStringLiteral("Connecting to the controller took longer than %1 s").arg(m_connectLimit.count() / 1000.0)
                      : QStringLiteral("The controller did not answer within %1 s").arg(m_receiveLimit.count() / 1000.0);
  m_reply->abort();
}

std::optional<ReplyFailure> replyFailure(QNetworkReply *reply, const ReplyDeadline *deadline) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int code = status.toInt();
    if (code >= 200 && code <= 299) {
      return std::nullopt;
    }
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString message = QStringLiteral("The controller answered with status %1").arg(code);
    if (!reason.isEmpty()) {
      message += QStringLiteral(" (%1)").arg(reason);
    }
    return ReplyFailure{message, code};
  }
  if (deadline && deadline->expired()) {
    return ReplyFailure{deadline->description(), std::nullopt};
  }
  if (reply->error() != QNetworkReply::NoError) {
    return ReplyFailure{reply->errorString(), std::nullopt};
  }
  // Finished without an HTTP answer and without an error.
  return ReplyFailure{QString(), std::nullopt};
}

} // namespace zarv
