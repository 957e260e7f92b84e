/*
 * Builds API exceptions with or without response data and renders them as text. Copies of an
 * exception share one immutable data document.
 */
#include "base/api/api_exception.h"

#include <nlohmann/json.hpp>

namespace zarv {

ApiException::ApiException(int code, QString message, std::optional<int> statusCode)
    : ZarvException(std::move(message)), m_code(code), m_statusCode(statusCode) {}

ApiException::ApiException(int code, QString message, std::optional<int> statusCode, const OrderedJson &data)
    : ZarvException(std::move(message)), m_code(code), m_statusCode(statusCode),
      m_data(std::make_shared<const OrderedJson>(data)) {}

const OrderedJson &ApiException::data() const {
  // Static, so the reference returned for an exception without data stays valid after the call.
  static const OrderedJson none;
  return m_data ? *m_data : none;
}

QString ApiException::toString() const {
  return QStringLiteral("ApiException(code=%1, message=%2)").arg(m_code).arg(message());
}

} // namespace zarv
