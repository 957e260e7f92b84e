#pragma once

// Limits of one controller request: a limit until the request is on the
// wire, a limit on silence while waiting for and reading the answer, an
// overall deadline, and a cap on the answer's size. Silence alone is no
// guard: a controller that sends a byte now and then, or an answer that
// never ends, would hold the caller and its memory for ever. When a limit
// passes, the reply is aborted (its buffer goes with it) and the deadline
// tells why.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkReply;
class QTimer;

namespace zarv {

struct ReplyLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds silence{5000};
  // From the start of the request until its answer is complete; none for a
  // stream that is meant to go on.
  std::optional<std::chrono::milliseconds> total;
  // Answers longer than this are given up; none for a stream whose reader
  // takes the bytes as they come. With a cap the deadline reads the answer
  // itself as it arrives (takeChunks()), one read per turn of the event loop.
  std::optional<qint64> maxBytes;
};

class ReplyDeadline : public QObject {
  Q_OBJECT
public:
  // Lives as a child of `reply`.
  ReplyDeadline(QNetworkReply *reply, const ReplyLimits &limits);

  // Given up on a limit: the answer is not complete, whatever its status.
  bool expired() const { return m_expired; }
  bool tooLarge() const { return m_tooLarge; }
  // Too large, or not complete within the overall deadline: an answer that
  // cannot be read, as opposed to one that never came.
  bool overran() const { return m_tooLarge || m_totalExpired; }
  // With a size cap: the answer read so far and whatever the finished reply
  // still holds, in the pieces it arrived in (joining a large answer is left
  // to whoever parses it, off the interface thread).
  QList<QByteArray> takeChunks();
  QByteArray takeBody() { return joinChunks(takeChunks()); }
  static QByteArray joinChunks(QList<QByteArray> chunks);
  // Why the request was given up, for failure messages.
  QString description() const { return m_description; }
  // With a size cap (the deadline reads the answer): every byte of the
  // answer read so far, taken or not; none without one.
  std::optional<qint64> bodyBytes() const {
    return m_limits.maxBytes ? std::optional<qint64>(m_bodyBytes) : std::nullopt;
  }

private:
  void arm(std::chrono::milliseconds limit, bool connecting);
  void expireSilence();
  void expireTotal();
  void checkDeclaredSize();
  void collect();
  void collectSoon();
  void giveUp(const QString &why);

  QNetworkReply *m_reply;
  QTimer *m_timer;
  QTimer *m_totalTimer = nullptr;
  QTimer *m_readTimer = nullptr;
  ReplyLimits m_limits;
  QList<QByteArray> m_chunks;
  qint64 m_received = 0;
  qint64 m_bodyBytes = 0;
  bool m_totalExpired = false;
  bool m_connecting = true;
  bool m_expired = false;
  bool m_tooLarge = false;
  QString m_description;
};

// How a finished request failed: given up on a limit, no answer (refused,
// aborted), an answer whose status is outside 200 to 299, or an answer cut
// short. None when it succeeded.
struct ReplyFailure {
  QString message; // empty when the client had no description
  std::optional<int> statusCode;
};
// `taken`: the answer as far as the caller has read it already (a deadline
// with a size cap reads it), where a refusal's own message is looked for.
std::optional<ReplyFailure> replyFailure(QNetworkReply *reply, const ReplyDeadline *deadline,
                                         const QList<QByteArray> &taken = {});

// The controller refuses a request with an answer {"message": "..."}. Its
// message as a failure text carries it: looked for only in a small answer,
// control characters as blanks, direction controls dropped, blanks run
// together, cut to kControllerMessageLength. Empty when there is none.
inline constexpr qsizetype kControllerMessageAnswerBytes = 16 * 1024;
inline constexpr qsizetype kControllerMessageLength = 300;
QString controllerOwnMessage(const QByteArray &answer);

// The network layer ends some answers cut short as if they were whole,
// without an error: a chunked answer whose connection closes before the last
// chunk, an answer without a declared length (it ends with its connection),
// and a compressed one, whose declared length the layer drops when it
// inflates the answer. Only an answer whose declared length the deadline
// counted (see replyFailure) is known to be whole; any other is known by what
// it holds: JSON whose brackets are still open at its end. (Text that is not
// JSON is left to its reader.)
bool answerLengthUnconfirmed(const QNetworkReply *reply);
bool jsonEndsInsideAValue(const QByteArray &body);
QString answerBrokeOffText(const QString &detail);

} // namespace zarv
