#pragma once

// The one client of the maker's web API (update check, promotions,
// free-subscription import events). It fixes the base address, the time
// limits and the default headers, adds the User-Agent and, when a token is
// known, the bearer token, unwraps the answer envelope
// {"code": number, "message": text, "data": any} and turns every failure into
// an ApiException.
//
// Stages of every call, in order: User-Agent, authorisation (the token on
// the way out; an unauthorised answer calls the handler on the way back),
// error mapping. The client neither retries nor logs.

#include "base/api/reply_watchdog.h"
#include "base/json/json.h"

#include <QByteArray>
#include <QCoroFwd>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

// What the caller expects the unwrapped value to be; a value of another kind
// fails with ApiException::kTypeMismatch. The "OrNull" kinds accept null too,
// and `any` accepts everything, null included.
enum class ApiType { any, object, objectOrNull, list, listOrNull, string, stringOrNull };

using ApiQuery = QList<QPair<QString, QString>>;

struct ApiRequestOptions {
  // Sent in addition to the defaults, replacing a default of the same name.
  QList<QPair<QByteArray, QByteArray>> headers;
};

class ApiClient {
public:
  // The application version the API is told in the User-Agent.
  static constexpr const char *kClientVersion = "1.0.461";

  struct Config {
    QUrl baseUrl; // the API host followed by "/api"
    // Connect 15 s, send 15 s, receive 30 s (head, and between body chunks).
    TransferLimits limits;
    // Named in the User-Agent; the composition root fills it in.
    QString operatingSystemVersion = QStringLiteral("Linux");
  };
  using TokenReader = std::function<std::optional<QString>()>;
  using UnauthorizedHandler = std::function<void()>;

  // The client of the configured host (ApiHost) with the standard limits.
  static std::unique_ptr<ApiClient> create(const QString &operatingSystemVersion, TokenReader readToken,
                                           UnauthorizedHandler onUnauthorized);

  ApiClient(Config config, TokenReader readToken, UnauthorizedHandler onUnauthorized);
  // Calls still running end with ApiException::kCancelled.
  ~ApiClient();
  ApiClient(const ApiClient &) = delete;
  ApiClient &operator=(const ApiClient &) = delete;

  const QUrl &baseUrl() const;
  const QByteArray &userAgent() const;
  // "Zarv/<version> (Linux; <os version up to its first blank>)"
  static QByteArray buildUserAgent(const QString &operatingSystemVersion);
  // Paths that never carry the bearer token.
  static bool isPublicPath(const QString &path);

  // GET of base address + path; the result is the unwrapped "data".
  // (Instantiated for every ApiType in the .cpp file.)
  template <ApiType T = ApiType::any>
  QCoro::Task<OrderedJson> get(const QString &path, const ApiQuery &query = {}, const ApiRequestOptions &options = {});
  // POST of a JSON body.
  template <ApiType T = ApiType::any> QCoro::Task<OrderedJson> post(const QString &path, const OrderedJson &body);

  QCoro::Task<OrderedJson> request(ApiType expected, const QByteArray &method, const QString &path,
                                   const ApiQuery &query, const ApiRequestOptions &options, const OrderedJson *body);

private:
  struct Core;
  static QCoro::Task<OrderedJson> perform(std::shared_ptr<Core> core, ApiType expected, QByteArray method, QString path,
                                          QByteArray query, ApiRequestOptions options, std::optional<QByteArray> body);
  // Shared with running calls so that they may outlive the client.
  std::shared_ptr<Core> m_core;
};

} // namespace zarv
