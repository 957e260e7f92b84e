/*
 * Builds the texts of the application's exceptions and turns caught errors into a QString.
 * toString() is virtual and is the one source of the text: what() converts its result to UTF-8,
 * and describeException() calls it directly for the application's own types and falls back to
 * what() for others. The exception_ptr overload unwraps its pointer and hands the error to the
 * other overload.
 */
#include "base/exceptions.h"

namespace zarv {

ZarvException::ZarvException(QString message) : m_message(std::move(message)) {}

// The text is kept in m_what so that the returned pointer outlives the call. Each call rebuilds
// it, so a pointer from an earlier call must not be used after the next what() on the same object,
// nor after the object is gone. Because toString() is virtual, a StateError with the message
// "closed" gives "Bad state: closed".
const char *ZarvException::what() const noexcept {
  m_what = toString().toStdString();
  return m_what.c_str();
}

// An empty message leaves out the colon as well, so the text is the bare type name.
QString FormatException::toString() const {
  return message().isEmpty() ? QStringLiteral("FormatException") : QStringLiteral("FormatException: ") + message();
}

QString StateError::toString() const { return QStringLiteral("Bad state: ") + message(); }

QString ArgumentError::toString() const {
  return message().isEmpty() ? QStringLiteral("Invalid argument(s)") : QStringLiteral("Invalid argument(s): ") + message();
}

TimeoutException::TimeoutException(QString message, qint64 limitMs)
    : ZarvException(std::move(message)), m_limitMs(limitMs) {}

// A limit of 5000 with the message "handshake" gives "TimeoutException after 5000 ms: handshake".
// The message is appended after arg() has run, so a "%1" inside it stays as written.
QString TimeoutException::toString() const {
  const QString head = QStringLiteral("TimeoutException after %1 ms").arg(m_limitMs);
  return message().isEmpty() ? head : head + QStringLiteral(": ") + message();
}

// The application's own types are tried first, which takes their QString as it is and skips the
// round trip through UTF-8. For other exceptions the bytes of what() are read as UTF-8.
QString describeException(const std::exception &error) {
  if (const auto *own = dynamic_cast<const ZarvException *>(&error)) {
    return own->toString();
  }
  return QString::fromUtf8(error.what());
}

// A null pointer gives an empty string. Rethrowing is how the stored object is reached; something
// thrown that does not derive from std::exception ends in the fixed text, so no exception type
// escapes from here.
QString describeException(std::exception_ptr error) {
  if (!error) {
    return QString();
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return describeException(e);
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

} // namespace zarv
