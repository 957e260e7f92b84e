/*
 * Sends HTTP requests to the web API and turns each reply into either a plain JSON value or an
 * ApiException. A call encodes its query and body first, then a coroutine builds the request,
 * waits for the reply under a watchdog, decodes the body, reports an unauthorised answer, and only
 * then decides between failure, envelope and type check. State sits in a core shared by the client
 * and its running calls; destroying the client marks the core as disposed and aborts what is
 * unfinished, and those calls then end on their own.
 */
#include "base/api/api_client.h"

#include "base/i18n/network_failure_text.h"

#include "base/api/api_exception.h"
#include "base/api/api_host.h"
#include "base/async/delete_later.h"
#include "base/exceptions.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv {

// Each running call holds a reference, so the network manager and the configuration last until the
// last call has ended, even after the client is gone.
struct ApiClient::Core {
  Config config;
  TokenReader readToken;
  UnauthorizedHandler onUnauthorized;
  QByteArray userAgent;
  QNetworkAccessManager network;
  bool disposed = false;
};

namespace {

// What came back, decoded the way the API's JSON answers are read: a body
// declared as JSON is parsed, any other body is passed on as text, nothing
// is null.
struct Decoded {
  // Null when the body was empty or could not be parsed; `decodeError` tells the two apart.
  OrderedJson value;
  std::optional<QString> decodeError;
};

// A parse error is kept, not thrown, because the status has to be judged first: a 502 with a
// broken JSON body should be reported as HTTP 502, not as a syntax error.
Decoded decodeBody(const QByteArray &body, const QByteArray &contentType) {
  Decoded decoded;
  if (body.trimmed().isEmpty()) {
    return decoded;
  }
  // A substring test, so types such as "application/problem+json" or one with a charset suffix
  // count as JSON too.
  if (contentType.toLower().contains("json")) {
    try {
      decoded.value = json::parse(body);
    } catch (const std::exception &error) {
      decoded.decodeError = describeException(error);
    }
  } else {
    decoded.value = body.toStdString();
  }
  return decoded;
}

// A JSON number taken as an integer; nullopt for anything else.
std::optional<int> integerCode(const OrderedJson &value) {
  if (value.is_number_integer()) {
    return static_cast<int>(value.get<std::int64_t>());
  }
  // Accepts a code written as a float, so 1001.0 reads as 1001.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
  }
  return std::nullopt;
}

// The pointer leads into `object` and is valid only while that object exists and is not changed.
const OrderedJson *member(const OrderedJson &object, const char *key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

QString failedText(int code) { return QStringLiteral("请求失败 (%1)").arg(code); }

// The API can refuse a token in two ways: by HTTP status 401, or by code 1001 in the envelope
// under any status. Without a status only the envelope counts.
bool saysUnauthorized(std::optional<int> status, const OrderedJson &body) {
  if (status == 401) {
    return true;
  }
  if (body.is_object()) {
    if (const OrderedJson *code = member(body, "code")) {
      return integerCode(*code) == 1001;
    }
  }
  return false;
}

// Qt turns every HTTP status of 400 and above into a reply error as well;
// those are answers, not transport failures.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
  const int value = static_cast<int>(error);
  // These are Qt's error numbers, not HTTP statuses: a 404 arrives as ContentNotFoundError, which
  // is 203. Of the protocol errors between the two ranges only the invalid-operation one stands
  // for a status; the rest remain transport failures.
  return (value >= 201 && value <= 299) || value == QNetworkReply::ProtocolInvalidOperationError ||
         (value >= 401 && value <= 499);
}

// Errors not listed, such as RemoteHostClosedError, get their text from networkFailureText instead
// of the general connection message.
bool isConnectionError(QNetworkReply::NetworkError error) {
  switch (error) {
  case QNetworkReply::ConnectionRefusedError:
  case QNetworkReply::HostNotFoundError:
  case QNetworkReply::NetworkSessionFailedError:
  case QNetworkReply::TemporaryNetworkFailureError:
  case QNetworkReply::BackgroundRequestNotAllowedError:
  case QNetworkReply::ProxyConnectionRefusedError:
  case QNetworkReply::ProxyNotFoundError:
  case QNetworkReply::ProxyConnectionClosedError:
    return true;
  default:
    return false;
  }
}

QString kindName(const OrderedJson &value) {
  switch (value.type()) {
  case OrderedJson::value_t::null:
    return QStringLiteral("null");
  case OrderedJson::value_t::object:
    return QStringLiteral("object");
  case OrderedJson::value_t::array:
    return QStringLiteral("list");
  case OrderedJson::value_t::string:
    return QStringLiteral("string");
  case OrderedJson::value_t::boolean:
    return QStringLiteral("bool");
  case OrderedJson::value_t::number_integer:
  case OrderedJson::value_t::number_unsigned:
    return QStringLiteral("int");
  default:
    return QStringLiteral("number");
  }
}

// Sets the name in every case, on a match too, so the caller can build its mismatch message from
// it. A new ApiType needs a case here; otherwise it reaches the final return and never matches.
bool matches(ApiType expected, const OrderedJson &value, QString *expectedName) {
  switch (expected) {
  case ApiType::any:
    *expectedName = QStringLiteral("any");
    return true;
  case ApiType::object:
    *expectedName = QStringLiteral("object");
    return value.is_object();
  case ApiType::objectOrNull:
    *expectedName = QStringLiteral("object?");
    return value.is_object() || value.is_null();
  case ApiType::list:
    *expectedName = QStringLiteral("list");
    return value.is_array();
  case ApiType::listOrNull:
    *expectedName = QStringLiteral("list?");
    return value.is_array() || value.is_null();
  case ApiType::string:
    *expectedName = QStringLiteral("string");
    return value.is_string();
  case ApiType::stringOrNull:
    *expectedName = QStringLiteral("string?");
    return value.is_string() || value.is_null();
  }
  return false;
}

QByteArray encodedQuery(const ApiQuery &query) {
  QByteArray text;
  for (const auto &[key, value] : query) {
    if (!text.isEmpty()) {
      text += '&';
    }
    // Encoding key and value separately keeps a '&' or '=' inside them from splitting the pair:
    // the value "a&b" is sent as "a%26b".
    text += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
  }
  return text;
}

// The error-mapping stage for everything that is not an answer below 500.
ApiException mapFailure(QNetworkReply::NetworkError error, const QUrl &url, bool timedOut, std::optional<int> status,
                        const OrderedJson &body) {
  // The server's own code outranks everything below. A 500 with {"code": 7, "message": "x"}
  // becomes code 7 with text "x", while a missing, null, non-numeric or zero code falls through to
  // the transport checks.
  if (body.is_object()) {
    if (const OrderedJson *code = member(body, "code"); code && !code->is_null()) {
      if (const auto number = integerCode(*code); number && *number != 0) {
        const OrderedJson *message = member(body, "message");
        const QString text =
            message && message->is_string() ? QString::fromStdString(message->get<std::string>()) : failedText(*number);
        const OrderedJson *data = member(body, "data");
        return ApiException(*number, text, status, data ? *data : OrderedJson());
      }
    }
  }
  // Tested before cancellation, so a call the watchdog timed out is reported as a time-out even if
  // the reply's error is OperationCanceledError.
  if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::ProxyTimeoutError) {
    return ApiException(ApiException::kTimeout, QStringLiteral("网络超时，请检查连接"), status);
  }
  if (error == QNetworkReply::SslHandshakeFailedError) {
    return ApiException(ApiException::kTransportError, QStringLiteral("证书校验失败"), status);
  }
  // Time-outs are already gone and perform treats lower statuses as answers, so from there this
  // sees only 500 and above.
  if (status && error != QNetworkReply::OperationCanceledError &&
      (error == QNetworkReply::NoError || isHttpStatusError(error))) {
    return ApiException(*status, QStringLiteral("HTTP %1").arg(*status), status);
  }
  if (error == QNetworkReply::OperationCanceledError) {
    return ApiException(ApiException::kCancelled, QStringLiteral("请求已取消"), status);
  }
  if (isConnectionError(error)) {
    return ApiException(ApiException::kTransportError, QStringLiteral("网络连接失败"), status);
  }
  return ApiException(ApiException::kTransportError, networkFailureText(error, url, status), status);
}

} // namespace

// Static, with every argument by value, because the client and the caller's variables may be gone
// when the coroutine resumes; it may use only its own copies and `core`.
QCoro::Task<OrderedJson> ApiClient::perform(std::shared_ptr<Core> core, ApiType expected, QByteArray method,
                                            QString path, QByteArray query, ApiRequestOptions options,
                                            std::optional<QByteArray> body) {
  if (core->disposed) {
    throw ApiException(ApiException::kCancelled, QStringLiteral("请求已取消"));
  }
  // Joined as text, since resolving a path with a leading slash against the base would drop the
  // base's own "/api" part. The path has to bring that slash itself.
  QUrl url(core->config.baseUrl.toString() + path);
  if (!query.isEmpty()) {
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  }
  QNetworkRequest request(url);
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Accept", "application/json");
  // Order decides who wins: these replace the defaults above, while the User-Agent and a known
  // token's Authorization header are set afterwards and replace these.
  for (const auto &[name, value] : options.headers) {
    request.setRawHeader(name, value);
  }
  request.setRawHeader("User-Agent", core->userAgent);
  if (!ApiClient::isPublicPath(path) && core->readToken) {
    // Read anew for each call, so a changed token takes effect without a new client. An empty
    // token sends no header.
    const std::optional<QString> token = core->readToken();
    if (token && !token->isEmpty()) {
      request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
  }

  // The constructor turns off the manager's automatic deletion, so this pointer must release the
  // reply on every way out, exceptions included.
  std::unique_ptr<QNetworkReply, DeleteLater> reply(body ? core->network.sendCustomRequest(request, method, *body)
                                                         : core->network.sendCustomRequest(request, method));
  // The guarded pointer becomes null if the watchdog is deleted during the wait; the check below
  // then counts the call as not timed out.
  QPointer<ReplyWatchdog> watchdog = new ReplyWatchdog(reply.get(), core->config.limits);
  co_await reply.get();

  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const std::optional<int> status =
      statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
  const QNetworkReply::NetworkError error = reply->error();
  const bool timedOut = watchdog && watchdog->timedOut();
  const Decoded decoded = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
  // A status below 500 is an answer even when Qt reports an error for it: a 404 goes on to the
  // envelope check and can yield the server's code and message.
  const bool answered =
      status && *status < 500 && !timedOut && (error == QNetworkReply::NoError || isHttpStatusError(error));

  // Runs before any throw, so the handler is told whatever the call's outcome. It is skipped once
  // the client has been destroyed during the wait.
  if (saysUnauthorized(status, decoded.value) && !core->disposed && core->onUnauthorized) {
    core->onUnauthorized();
  }
  if (!answered) {
    throw mapFailure(error, reply->url(), timedOut, status, decoded.value);
  }
  if (decoded.decodeError) {
    throw ApiException(ApiException::kTransportError, *decoded.decodeError, status);
  }

  OrderedJson value = decoded.value;
  if (value.is_object()) {
    const OrderedJson *codeValue = member(value, "code");
    // An object without a numeric code gets -1 and fails as a refused call. Arrays, strings and
    // other non-objects skip the envelope and go straight to the type check.
    const int code = codeValue ? integerCode(*codeValue).value_or(-1) : -1;
    const OrderedJson *messageValue = member(value, "message");
    const QString message = messageValue && messageValue->is_string()
                                ? QString::fromStdString(messageValue->get<std::string>())
                                : QString();
    const OrderedJson *dataValue = member(value, "data");
    // A copy, because `dataValue` points into `value`, which is overwritten below. A missing
    // "data" becomes null, which only `any` and the OrNull kinds accept.
    OrderedJson data = dataValue ? *dataValue : OrderedJson();
    if (code != 0) {
      throw ApiException(code, message.isEmpty() ? failedText(code) : message, status, data);
    }
    value = std::move(data);
  }

  QString expectedName;
  if (!matches(expected, value, &expectedName)) {
    throw ApiException(ApiException::kTypeMismatch,
                       QStringLiteral("响应数据类型不匹配：期望 %1，实际 %2").arg(expectedName, kindName(value)),
                       status, value);
  }
  co_return value;
}

std::unique_ptr<ApiClient> ApiClient::create(const QString &operatingSystemVersion, TokenReader readToken,
                                             UnauthorizedHandler onUnauthorized) {
  Config config;
  config.baseUrl = ApiHost::apiBase();
  config.operatingSystemVersion = operatingSystemVersion;
  return std::make_unique<ApiClient>(std::move(config), std::move(readToken), std::move(onUnauthorized));
}

ApiClient::ApiClient(Config config, TokenReader readToken, UnauthorizedHandler onUnauthorized)
    : m_core(std::make_shared<Core>()) {
  m_core->config = std::move(config);
  m_core->readToken = std::move(readToken);
  m_core->onUnauthorized = std::move(onUnauthorized);
  m_core->userAgent = buildUserAgent(m_core->config.operatingSystemVersion);
  m_core->network.setAutoDeleteReplies(false);
}

ApiClient::~ApiClient() {
  // Set before the aborts, since abort() can let a waiting call resume, and that call must already
  // see that the handler may no longer be called. An aborted reply then maps to kCancelled.
  m_core->disposed = true;
  const auto replies = m_core->network.findChildren<QNetworkReply *>();
  for (QNetworkReply *reply : replies) {
    if (!reply->isFinished()) {
      reply->abort();
    }
  }
}

const QUrl &ApiClient::baseUrl() const { return m_core->config.baseUrl; }

const QByteArray &ApiClient::userAgent() const { return m_core->userAgent; }

QByteArray ApiClient::buildUserAgent(const QString &operatingSystemVersion) {
  // Keeps the text before the first blank: "6.8.0 generic" gives "Zarv/1.0.461 (Linux; 6.8.0)".
  const QString system = operatingSystemVersion.section(QLatin1Char(' '), 0, 0);
  return QStringLiteral("Zarv/%1 (Linux; %2)").arg(QString::fromLatin1(kClientVersion), system).toUtf8();
}

// Compares only the end of the path, so any prefix is accepted, but "/auth/login/" with a trailing
// slash is not public and would carry the token.
bool ApiClient::isPublicPath(const QString &path) {
  static const char *const publicPaths[] = {"/client/check-update", "/auth/send-code",  "/auth/verify-code",
                                            "/auth/login",          "/auth/register",   "/auth/qr/create",
                                            "/auth/qr/status",      "/auth/qr/exchange"};
  for (const char *candidate : publicPaths) {
    if (path.endsWith(QLatin1String(candidate))) {
      return true;
    }
  }
  return false;
}

QCoro::Task<OrderedJson> ApiClient::request(ApiType expected, const QByteArray &method, const QString &path,
                                            const ApiQuery &query, const ApiRequestOptions &options,
                                            const OrderedJson *body) {
  // Everything is copied before the first suspension, so the caller's
  // temporaries may go away.
  std::optional<QByteArray> payload;
  // A null pointer means a request without a body; a pointer to a JSON null still sends a payload.
  if (body) {
    payload = json::toBytes(*body);
  }
  return perform(m_core, expected, method, path, encodedQuery(query), options, std::move(payload));
}

template <ApiType T>
QCoro::Task<OrderedJson> ApiClient::get(const QString &path, const ApiQuery &query, const ApiRequestOptions &options) {
  return request(T, "GET", path, query, options, nullptr);
}

template <ApiType T> QCoro::Task<OrderedJson> ApiClient::post(const QString &path, const OrderedJson &body) {
  // Passing the address is enough: request() turns the body into bytes before it returns its task.
  return request(T, "POST", path, {}, {}, &body);
}

// The templates are defined only in this source file, so other files can link just the kinds
// instantiated here; a new ApiType needs its own entry.
#define ZARV_API_CALLS(kind)                                                                                           \
  template QCoro::Task<OrderedJson> ApiClient::get<kind>(const QString &, const ApiQuery &,                            \
                                                         const ApiRequestOptions &);                                   \
  template QCoro::Task<OrderedJson> ApiClient::post<kind>(const QString &, const OrderedJson &);
ZARV_API_CALLS(ApiType::any)
ZARV_API_CALLS(ApiType::object)
ZARV_API_CALLS(ApiType::objectOrNull)
ZARV_API_CALLS(ApiType::list)
ZARV_API_CALLS(ApiType::listOrNull)
ZARV_API_CALLS(ApiType::string)
ZARV_API_CALLS(ApiType::stringOrNull)
#undef ZARV_API_CALLS

} // namespace zarv
