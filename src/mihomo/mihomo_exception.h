#pragma once

// The failures of the proxy-core layer. Every class of the family shows the
// same text form, "MihomoException: <message>" with " (cause=<cause>)" when
// another error caused it; callers tell them apart by class.

#include "base/exceptions.h"

#include <exception>
#include <optional>

namespace zarv {

class MihomoException : public ZarvException {
public:
  explicit MihomoException(QString message, std::exception_ptr cause = nullptr);
  std::exception_ptr cause() const { return m_cause; }
  QString toString() const override;

private:
  std::exception_ptr m_cause;
};

// A controller request failed; the HTTP status when an answer arrived.
class MihomoApiException : public MihomoException {
public:
  explicit MihomoApiException(QString message, std::optional<int> statusCode = std::nullopt,
                              std::exception_ptr cause = nullptr);
  std::optional<int> statusCode() const { return m_statusCode; }

private:
  std::optional<int> m_statusCode;
};

// The core's answer could not be read: larger than its cap, not complete
// within the overall deadline (an answer that never ends), or not JSON at
// all. Unlike a core that does not answer, this is a state the user is told
// about: the text form gives the fixed sentence users read, the message what
// exactly happened.
class ControllerAnswerUnreadableException : public MihomoApiException {
public:
  enum class Kind { tooLargeOrEndless, notJson };
  explicit ControllerAnswerUnreadableException(QString detail, Kind kind = Kind::tooLargeOrEndless);
  Kind kind() const { return m_kind; }
  QString toString() const override;

private:
  Kind m_kind;
};

// The core could not be started or did not become ready.
class MihomoStartException : public MihomoException {
public:
  using MihomoException::MihomoException;
};

// A listener of the core could not start: a port of the program taken by
// another one, a port that needs an administrator, an address that is not
// this computer's, the TUN device refused. It concerns the program's own
// listeners, never a node the core carries: another node meets it too.
class CoreListenerException : public MihomoStartException {
public:
  using MihomoStartException::MihomoStartException;
};

// No core executable, or its process could not be created.
class MihomoUnavailableException : public MihomoException {
public:
  using MihomoException::MihomoException;
};

} // namespace zarv
