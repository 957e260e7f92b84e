/*
 * Stores what each proxy-core failure carries and turns it into text. The constructors hand
 * message and cause down to the base classes, and one subclass builds its text differently.
 */
#include "mihomo/mihomo_exception.h"

#include "mihomo/mihomo_texts.h"

namespace zarv {

MihomoException::MihomoException(QString message, std::exception_ptr cause)
    : ZarvException(std::move(message)), m_cause(std::move(cause)) {}

QString MihomoException::toString() const {
  QString text = QStringLiteral("MihomoException: ") + message();
  if (m_cause) {
    text += QStringLiteral(" (cause=") + describeException(m_cause) + QLatin1Char(')');
  }
  return text;
}

MihomoApiException::MihomoApiException(QString message, std::optional<int> statusCode, std::exception_ptr cause)
    : MihomoException(std::move(message), std::move(cause)), m_statusCode(statusCode) {}

ControllerAnswerUnreadableException::ControllerAnswerUnreadableException(QString detail, Kind kind)
    : MihomoApiException(std::move(detail)), m_kind(kind) {}

// The detail goes where a cause would stand, after the fixed sentence. This hides no real cause:
// the constructor passes none, so m_cause is null here.
QString ControllerAnswerUnreadableException::toString() const {
  const QString sentence =
      m_kind == Kind::notJson ? mihomo_texts::answersNotJson() : mihomo_texts::answersUnreadable();
  return QStringLiteral("MihomoException: ") + sentence + QStringLiteral(" (cause=") + message() + QLatin1Char(')');
}

} // namespace zarv
