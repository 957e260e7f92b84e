#pragma once

// Every failure of a call to the maker's web API: the API's own code from its
// answer envelope, the HTTP status of a failed response, or one of the
// client's own codes below. The message is the text the user sees.

#include "base/exceptions.h"
#include "base/json/json.h"

#include <memory>
#include <optional>

namespace zarv {

class ApiException : public ZarvException {
public:
  // The client's own codes.
  static constexpr int kTransportError = -1;
  static constexpr int kTypeMismatch = -2;
  static constexpr int kCancelled = -3;
  static constexpr int kTimeout = -4;
  static constexpr int kNoStatus = 9001;

  // `data` is the envelope's "data" (for a type mismatch, the whole value).
  ApiException(int code, QString message, std::optional<int> statusCode = std::nullopt);
  ApiException(int code, QString message, std::optional<int> statusCode, const OrderedJson &data);

  int code() const { return m_code; }
  std::optional<int> statusCode() const { return m_statusCode; }
  bool hasData() const { return m_data != nullptr; }
  // Null when there is none.
  const OrderedJson &data() const;

  // "ApiException(code=<code>, message=<message>)"
  QString toString() const override;

private:
  int m_code;
  std::optional<int> m_statusCode;
  std::shared_ptr<const OrderedJson> m_data;
};

} // namespace zarv
