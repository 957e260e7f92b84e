#pragma once

// Time limits for one controller request: a limit until the request is on
// the wire, then a limit on silence while waiting for and reading the
// answer. When one passes, the reply is aborted and the deadline tells why.

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkReply;
class QTimer;

namespace zarv {

class ReplyDeadline : public QObject {
  Q_OBJECT
public:
  // Lives as a child of `reply`.
  ReplyDeadline(QNetworkReply *reply, std::chrono::milliseconds connectLimit, std::chrono::milliseconds receiveLimit);

  bool expired() const { return m_expired; }
  // Why the request was given up, for failure messages.
  QString description() const { return m_description; }

private:
  void arm(std::chrono::milliseconds limit, bool connecting);
  void expire();

  QNetworkReply *m_reply;
  QTimer *m_timer;
  std::chrono::milliseconds m_connectLimit;
  std::chrono::milliseconds m_receiveLimit;
  bool m_connecting = true;
  bool m_expired = false;
  QString m_description;
};

// How a finished request failed: no answer (refused, aborted, time limit) or
// an answer whose status is outside 200 to 299. None when it succeeded.
struct ReplyFailure {
  QString message; // empty when the client had no description
  std::optional<int> statusCode;
};
std::optional<ReplyFailure> replyFailure(QNetworkReply *reply, const ReplyDeadline *deadline);

} // namespace zarv
