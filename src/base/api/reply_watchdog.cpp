#include "base/api/reply_watchdog.h"

#include <QNetworkReply>

namespace zarv {

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply, const TransferLimits &limits)
    : QObject(reply), m_reply(reply), m_limits(limits) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &ReplyWatchdog::expire);

  // Qt reports no "connected" event for plain HTTP; the first sign that bytes
  // go out (TLS done, upload progress, request sent) ends the connect phase.
  connect(reply, &QNetworkReply::encrypted, this, &ReplyWatchdog::connected);
  connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
    if (sent > 0) {
      connected();
    }
  });
  connect(reply, &QNetworkReply::requestSent, this, [this] {
    connected();
    if (m_phase == Phase::sending) {
      if (m_limits.head) {
        enter(Phase::waitingForHead, *m_limits.head);
      } else {
        m_phase = Phase::waitingForHead; // the send limit keeps running
      }
    }
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
    if (m_phase != Phase::finished && m_phase != Phase::body) {
      enter(Phase::body, m_limits.bodyGap);
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    if (m_phase != Phase::finished) {
      enter(Phase::body, m_limits.bodyGap);
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this] {
    m_phase = Phase::finished;
    m_timer.stop();
    m_totalTimer.stop();
  });
  if (m_limits.total) {
    m_totalTimer.setSingleShot(true);
    // Never early: a caller sharing one deadline among attempts reads its
    // own clock to tell that it has run out.
    m_totalTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
      if (m_phase == Phase::finished || m_reply->isFinished() || m_timedOut) {
        return;
      }
      m_totalExpired = true;
      m_limit = *m_limits.total;
      m_timedOut = true;
      m_timer.stop();
      m_reply->abort();
    });
    m_totalTimer.start(*m_limits.total);
  }
  enter(Phase::connecting, m_limits.connect);
}

void ReplyWatchdog::enter(Phase phase, std::chrono::milliseconds limit) {
  m_phase = phase;
  m_limit = limit;
  m_timer.start(limit);
}

void ReplyWatchdog::connected() {
  if (m_phase == Phase::connecting) {
    enter(Phase::sending, m_limits.send);
  }
}

void ReplyWatchdog::expire() {
  if (m_phase == Phase::finished || m_reply->isFinished()) {
    return;
  }
  m_timedOut = true;
  m_totalTimer.stop();
  m_reply->abort();
}

} // namespace zarv
