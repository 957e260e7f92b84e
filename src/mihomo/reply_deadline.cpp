#include "mihomo/reply_deadline.h"

#include "base/i18n/network_failure_text.h"
#include "base/json/json.h"
#include "base/text/bounded_text.h"

#include <nlohmann/json.hpp>

#include <QNetworkReply>
#include <QTimer>

#include <utility>

namespace zarv {

namespace {

QString replyLimitSeconds(std::chrono::milliseconds limit) { return QString::number(limit.count() / 1000.0); }

QString replyLimitSize(qint64 bytes) {
  if (bytes >= 1024 * 1024) {
    return QStringLiteral("%1 MiB").arg(bytes / (1024.0 * 1024.0), 0, 'g', 3);
  }
  return QStringLiteral("%1 KiB").arg(bytes / 1024.0, 0, 'g', 3);
}

// The start of a refusal's answer, as far as a message of the controller's
// can reach: what the caller took already, then what the reply still holds.
// One byte past the limit tells an answer too long to be one.
QByteArray errorAnswerStart(QNetworkReply *reply, const QList<QByteArray> &taken) {
  QByteArray start;
  for (const QByteArray &chunk : taken) {
    start += chunk.left(kControllerMessageAnswerBytes + 1 - start.size());
    if (start.size() > kControllerMessageAnswerBytes) {
      return start;
    }
  }
  if (reply->isOpen()) {
    start += reply->peek(kControllerMessageAnswerBytes + 1 - start.size());
  }
  return start;
}

bool isMessageControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

} // namespace

QString controllerOwnMessage(const QByteArray &answer) {
  if (answer.isEmpty() || answer.size() > kControllerMessageAnswerBytes) {
    return QString();
  }
  OrderedJson value;
  try {
    value = json::parse(answer);
  } catch (const std::exception &) {
    return QString();
  }
  const auto found = value.is_object() ? value.find("message") : value.end();
  if (!value.is_object() || found == value.end() || !found->is_string()) {
    return QString();
  }
  // A peer's text: a line break or a bell must not reach a toast or the log
  // raw, nor a direction control reorder the sentence it is put in.
  const QString raw = QString::fromStdString(found->get<std::string>());
  QString clean;
  clean.reserve(raw.size());
  for (const char32_t code : raw.toUcs4()) {
    if (code <= 0xFFFF && isBidiControl(static_cast<char16_t>(code))) {
      continue;
    }
    if (isMessageControl(code)) {
      clean += QLatin1Char(' ');
    } else {
      clean += QString::fromUcs4(&code, 1);
    }
  }
  return displayPrefix(clean.simplified(), kControllerMessageLength);
}

// What the network layer may hold that nobody has read yet. Without a bound
// its reading thread takes an endless answer from a fast peer (loopback) in
// one go and never comes round to reporting it, so no cap could act.
constexpr qint64 kReplyReadBuffer = 1024 * 1024;

ReplyDeadline::ReplyDeadline(QNetworkReply *reply, const ReplyLimits &limits)
    : QObject(reply), m_reply(reply), m_timer(new QTimer(this)), m_limits(limits) {
  if (m_limits.maxBytes) {
    reply->setReadBufferSize(kReplyReadBuffer);
    m_readTimer = new QTimer(this);
    m_readTimer->setSingleShot(true);
    connect(m_readTimer, &QTimer::timeout, this, &ReplyDeadline::collect);
  }
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &ReplyDeadline::expireSilence);
  // Once the request is written the connection exists; from then on
  // silence counts, so a long stream stays alive while data flows.
  connect(reply, &QNetworkReply::requestSent, this, [this] { arm(m_limits.silence, false); });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
    arm(m_limits.silence, false);
    checkDeclaredSize();
  });
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    arm(m_limits.silence, false);
    collectSoon();
  });
  connect(reply, &QNetworkReply::finished, m_timer, &QTimer::stop);
  if (m_readTimer) {
    connect(reply, &QNetworkReply::finished, m_readTimer, &QTimer::stop);
  }
  if (m_limits.total) {
    m_totalTimer = new QTimer(this);
    m_totalTimer->setSingleShot(true);
    connect(m_totalTimer, &QTimer::timeout, this, &ReplyDeadline::expireTotal);
    connect(reply, &QNetworkReply::finished, m_totalTimer, &QTimer::stop);
    m_totalTimer->start(*m_limits.total);
  }
  arm(m_limits.connect, true);
}

void ReplyDeadline::arm(std::chrono::milliseconds limit, bool connecting) {
  if (m_expired || m_reply->isFinished()) {
    return;
  }
  m_connecting = connecting;
  m_timer->start(limit);
}

void ReplyDeadline::expireSilence() {
  giveUp(m_connecting ? QStringLiteral("Connecting to the controller took longer than %1 s")
                            .arg(replyLimitSeconds(m_limits.connect))
                      : QStringLiteral("The controller did not answer within %1 s").arg(replyLimitSeconds(m_limits.silence)));
}

void ReplyDeadline::expireTotal() {
  m_totalExpired = true;
  giveUp(QStringLiteral("The controller's answer did not complete within %1 s").arg(replyLimitSeconds(*m_limits.total)));
}

void ReplyDeadline::checkDeclaredSize() {
  // The declared length refuses a huge answer before any of it is read.
  const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
  if (m_limits.maxBytes && !m_expired && declared.isValid() && declared.toLongLong() > *m_limits.maxBytes) {
    m_tooLarge = true;
    giveUp(QStringLiteral("The controller's answer is larger than %1").arg(replyLimitSize(*m_limits.maxBytes)));
  }
}

void ReplyDeadline::collectSoon() {
  // The network layer's thread posts a piece of the answer as soon as the
  // last was read; reading each one as it is posted would keep the event loop
  // in its queue of posted events for as long as a fast peer sends (seconds
  // for an answer that never ends). A timer comes after the posted events, so
  // the loop turns between reads; the buffer above bounds what one read takes.
  if (m_readTimer && !m_readTimer->isActive()) {
    m_readTimer->start(0);
  }
}

void ReplyDeadline::collect() {
  if (!m_limits.maxBytes || m_expired) {
    return;
  }
  // Read as it comes so that the network layer keeps reading; what was
  // received counts against the cap, and past it everything is let go. The
  // pieces are kept as they came: appending to one array would copy the
  // answer again whenever it outgrew its room.
  QByteArray piece = m_reply->readAll();
  if (piece.isEmpty()) {
    return;
  }
  m_received += piece.size();
  m_bodyBytes += piece.size();
  if (m_received > *m_limits.maxBytes) {
    m_tooLarge = true;
    m_chunks.clear();
    giveUp(QStringLiteral("The controller's answer is larger than %1").arg(replyLimitSize(*m_limits.maxBytes)));
    return;
  }
  m_chunks.append(std::move(piece));
}

QList<QByteArray> ReplyDeadline::takeChunks() {
  if (!m_expired && m_reply->isOpen()) {
    collect();
  }
  m_received = 0;
  return std::exchange(m_chunks, QList<QByteArray>());
}

QByteArray ReplyDeadline::joinChunks(QList<QByteArray> chunks) {
  if (chunks.size() == 1) {
    return chunks.takeFirst();
  }
  qsizetype size = 0;
  for (const QByteArray &chunk : chunks) {
    size += chunk.size();
  }
  QByteArray joined;
  joined.reserve(size);
  for (const QByteArray &chunk : chunks) {
    joined.append(chunk);
  }
  return joined;
}

void ReplyDeadline::giveUp(const QString &why) {
  if (m_expired || m_reply->isFinished()) {
    return;
  }
  m_expired = true;
  m_description = why;
  m_timer->stop();
  if (m_totalTimer) {
    m_totalTimer->stop();
  }
  if (m_readTimer) {
    m_readTimer->stop();
  }
  m_reply->abort();
}

std::optional<ReplyFailure> replyFailure(QNetworkReply *reply, const ReplyDeadline *deadline,
                                         const QList<QByteArray> &taken) {
  // Checked first: an answer given up part-way may well have begun with
  // status 200, and its partial body must not pass for the whole.
  if (deadline && deadline->expired()) {
    return ReplyFailure{deadline->description(), std::nullopt};
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int code = status.toInt();
    if (code < 200 || code > 299) {
      // The status alone says little; the controller says why in its answer.
      // (The reason phrase is the protocol's English, not the controller's.)
      const QString said = controllerOwnMessage(errorAnswerStart(reply, taken));
      const QString message = said.isEmpty()
                                  ? QStringLiteral("The controller answered with status %1").arg(code)
                                  : QStringLiteral("The controller answered with status %1: %2").arg(code).arg(said);
      return ReplyFailure{message, code};
    }
    if (reply->error() != QNetworkReply::NoError) {
      // A 2xx head whose body broke off (connection closed or reset). The
      // network layer's own wording is English only; the failure is named
      // in a text of ours, without the status, which was not the fault.
      return ReplyFailure{answerBrokeOffText(networkFailureText(reply->error(), reply->url(), std::nullopt)),
                          std::nullopt};
    }
    // The network layer may also end an answer cut short of its declared
    // length without an error. Only the deadline that read the whole answer
    // can count it, and a compressed answer's length is not what was read.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const std::optional<qint64> read = deadline ? deadline->bodyBytes() : std::nullopt;
    if (read && declared.isValid() && (encoding.isEmpty() || encoding == "identity") &&
        *read < declared.toLongLong()) {
      return ReplyFailure{answerBrokeOffText(QStringLiteral("%1 of its %2 bytes arrived")
                                                 .arg(*read)
                                                 .arg(declared.toLongLong())),
                          std::nullopt};
    }
    return std::nullopt;
  }
  if (reply->error() != QNetworkReply::NoError) {
    return ReplyFailure{networkFailureText(*reply), std::nullopt};
  }
  // Finished without an HTTP answer and without an error.
  return ReplyFailure{QString(), std::nullopt};
}

bool answerLengthUnconfirmed(const QNetworkReply *reply) {
  const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
  return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked") ||
         !reply->header(QNetworkRequest::ContentLengthHeader).isValid() ||
         (!encoding.isEmpty() && encoding != "identity");
}

bool jsonEndsInsideAValue(const QByteArray &body) {
  qsizetype i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\n' || body[i] == '\r' || body[i] == '\t')) {
    ++i;
  }
  if (i == body.size() || (body[i] != '{' && body[i] != '[')) {
    return false;
  }
  // The value closed when its depth came back to nothing; whatever follows
  // is its reader's to judge.
  return json::walkBrackets(body.constData() + i, body.constData() + body.size(),
                            [](long long depth) { return depth > 0; });
}

QString answerBrokeOffText(const QString &detail) {
  return QStringLiteral("The controller's answer broke off: ") + detail;
}

} // namespace zarv
