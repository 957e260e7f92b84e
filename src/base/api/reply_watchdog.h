#pragma once

// Time limits on the phases of one HTTP exchange. Qt's own transfer time-out
// only measures silence; the web API and the device report need separate
// limits for connecting, sending, the response head and the gaps between body
// chunks. When a limit passes, the reply is aborted and timedOut() is true.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace zarv {

struct TransferLimits {
  // From the start until the connection is up (the request starts to go out).
  std::chrono::milliseconds connect{15000};
  // From then until the request is sent.
  std::chrono::milliseconds send{15000};
  // From the request sent until the response head; none: the send limit goes
  // on running until the head arrives.
  std::optional<std::chrono::milliseconds> head{std::chrono::milliseconds(30000)};
  // Between two chunks of the body.
  std::chrono::milliseconds bodyGap{30000};
  // The whole exchange, however the bytes trickle in; none: no such limit.
  std::optional<std::chrono::milliseconds> total;
};

class ReplyWatchdog : public QObject {
  Q_OBJECT
public:
  // Becomes a child of `reply` and watches it from now on.
  ReplyWatchdog(QNetworkReply *reply, const TransferLimits &limits);

  bool timedOut() const { return m_timedOut; }
  // The limit that passed, when one did.
  std::chrono::milliseconds expiredLimit() const { return m_limit; }
  // The overall limit passed (not a silence).
  bool totalExpired() const { return m_totalExpired; }

private:
  enum class Phase { connecting, sending, waitingForHead, body, finished };
  void enter(Phase phase, std::chrono::milliseconds limit);
  void connected();
  void expire();

  QNetworkReply *m_reply;
  TransferLimits m_limits;
  QTimer m_timer;
  QTimer m_totalTimer;
  std::chrono::milliseconds m_limit{0};
  bool m_totalExpired = false;
  Phase m_phase = Phase::connecting;
  bool m_timedOut = false;
};

} // namespace zarv
