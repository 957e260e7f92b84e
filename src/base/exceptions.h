#pragma once

// The error types of the application. Each carries the text a user sees;
// what() returns the same text in UTF-8 for logs and generic handlers.

#include <QString>

#include <exception>
#include <string>

namespace zarv {

class ZarvException : public std::exception {
public:
  explicit ZarvException(QString message);
  const QString &message() const { return m_message; }
  // The form shown to users, e.g. "Bad state: <message>".
  virtual QString toString() const { return m_message; }
  const char *what() const noexcept override;

private:
  QString m_message;
  mutable std::string m_what;
};

// Malformed input: "FormatException: <message>".
class FormatException : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

// An operation not allowed in the current state: "Bad state: <message>".
class StateError : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

// A caller passed a value outside what is accepted: "Invalid argument(s): <message>".
class ArgumentError : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

// A time limit passed before the awaited work completed. The work itself goes on.
class TimeoutException : public ZarvException {
public:
  TimeoutException(QString message, qint64 limitMs);
  qint64 limitMs() const { return m_limitMs; }
  QString toString() const override;

private:
  qint64 m_limitMs;
};

// The user-visible text of any exception caught as std::exception_ptr.
QString describeException(std::exception_ptr error);
QString describeException(const std::exception &error);

} // namespace zarv
