#include "mihomo/mihomo_controller_api.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/json/sax_reader.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_texts.h"
#include "mihomo/reply_deadline.h"
#include "mihomo/traffic_stream.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv {

namespace {

// The HTTP client's own failure: no answer, or a status outside 2xx.
struct ClientFailure {
  QString message;
  std::optional<int> statusCode;
  // Too large or never complete, rather than no answer.
  bool unreadable = false;
};

// JSON answers become values; an empty body is null and any other text
// stays a text, which callers then read as "not an object". JSON nested
// deeper than json::kMaxParseDepth is an error, never a text: read as "not an
// object" it would pass for an empty list.
OrderedJson decodeBody(const QByteArray &body) {
  if (body.trimmed().isEmpty()) {
    return nullptr;
  }
  try {
    return json::parse(body);
  } catch (const FormatException &) {
    // Valid JSON that parse refused was refused for its depth. The check
    // builds nothing and keeps no stack per level.
    if (OrderedJson::accept(body.cbegin(), body.cend())) {
      throw;
    }
    return OrderedJson(body.toStdString());
  }
}

// Joining and parsing grow with the answer: both run on a worker. (Plain
// functions: a lambda made inside a co_await expression of a coroutine is
// not something every compiler gets right.)
// An answer of unconfirmed length still open at its end broke off (see
// answerLengthUnconfirmed); the failure reaches the caller as the client's
// own.
QByteArray joinWholeAnswer(QList<QByteArray> chunks, bool unconfirmed) {
  QByteArray body = ReplyDeadline::joinChunks(std::move(chunks));
  if (unconfirmed && jsonEndsInsideAValue(body)) {
    throw ClientFailure{answerBrokeOffText(QStringLiteral("the connection closed before its end")), std::nullopt};
  }
  return body;
}

QCoro::Task<OrderedJson> decodeOnWorker(QList<QByteArray> chunks, bool unconfirmed) {
  return onWorker([chunks = std::move(chunks), unconfirmed]() mutable {
    return decodeBody(joinWholeAnswer(std::move(chunks), unconfirmed));
  });
}

QCoro::Task<QByteArray> joinOnWorker(QList<QByteArray> chunks, bool unconfirmed) {
  return onWorker(
      [chunks = std::move(chunks), unconfirmed]() mutable { return joinWholeAnswer(std::move(chunks), unconfirmed); });
}

// Builds the answer of "/connections" but its top-level "connections"
// member, whose elements are passed over as they are read: the readers of
// the counters need nothing of the list, which is most of a busy core's
// answer.
class AnswerWithoutList {
public:
  explicit AnswerWithoutList(OrderedJson &out) : m_tree(out, false) {}
  bool tooDeep() const { return m_tooDeep; }

  bool null() {
    return value([this] { return m_tree.null(); });
  }
  bool boolean(bool v) {
    return value([&] { return m_tree.boolean(v); });
  }
  bool number_integer(OrderedJson::number_integer_t v) {
    return value([&] { return m_tree.number_integer(v); });
  }
  bool number_unsigned(OrderedJson::number_unsigned_t v) {
    return value([&] { return m_tree.number_unsigned(v); });
  }
  bool number_float(OrderedJson::number_float_t v, const std::string &text) {
    return value([&] { return m_tree.number_float(v, text); });
  }
  bool string(std::string &text) {
    return value([&] { return m_tree.string(text); });
  }
  bool key(std::string &name) {
    if (m_skipDepth > 0) {
      return true;
    }
    m_skipValue = m_depth == 1 && name == "connections";
    return m_skipValue || m_tree.key(name);
  }
  bool start_object(std::size_t size) {
    return open([&] { return m_tree.start_object(size); });
  }
  bool start_array(std::size_t size) {
    return open([&] { return m_tree.start_array(size); });
  }
  bool end_object() {
    return close([this] { return m_tree.end_object(); });
  }
  bool end_array() {
    return close([this] { return m_tree.end_array(); });
  }

private:
  template <class Build> bool value(Build build) {
    if (m_skipDepth > 0) {
      return true;
    }
    if (m_skipValue) {
      m_skipValue = false;
      return true;
    }
    return build();
  }
  template <class Build> bool open(Build build) {
    if (++m_depth > json::kMaxParseDepth) {
      m_tooDeep = true;
      return false;
    }
    if (m_skipDepth > 0 || m_skipValue) {
      m_skipValue = false;
      ++m_skipDepth;
      return true;
    }
    return build();
  }
  template <class Build> bool close(Build build) {
    --m_depth;
    if (m_skipDepth > 0) {
      --m_skipDepth;
      return true;
    }
    return build();
  }

  nlohmann::detail::json_sax_dom_parser<OrderedJson> m_tree;
  int m_depth = 0;
  int m_skipDepth = 0;
  bool m_skipValue = false;
  bool m_tooDeep = false;
};

[[noreturn]] void throwTooDeep() {
  throw FormatException(QStringLiteral("JSON is nested deeper than %1 levels").arg(json::kMaxParseDepth));
}

// The answer of "/connections" as an object ({} when it is none), without
// its list when `withList` is false.
QCoro::Task<OrderedJson> decodeConnectionsOnWorker(QByteArray bytes, bool withList) {
  return onWorker([bytes = std::move(bytes), withList] {
    OrderedJson answer;
    if (withList) {
      answer = decodeBody(bytes);
    } else {
      AnswerWithoutList reader(answer);
      if (!json::saxRead(bytes.constData(), bytes.constData() + bytes.size(), reader)) {
        if (reader.tooDeep()) {
          throwTooDeep();
        }
        return OrderedJson::object(); // not JSON: no answer, as decodeBody reads it
      }
    }
    if (!answer.is_object()) {
      return OrderedJson::object();
    }
    return answer; // moved: a ternary would copy the whole list
  });
}

// A failed request as its callers see it.
[[noreturn]] void throwFailure(const ClientFailure &failure) {
  const QString message = failure.message.isEmpty() ? mihomo_texts::controllerRequestFailed() : failure.message;
  if (failure.unreadable) {
    throw ControllerAnswerUnreadableException(message);
  }
  throw MihomoApiException(message, failure.statusCode);
}

QByteArray delayQuery(const QString &url) {
  return QByteArrayLiteral("?url=") + MihomoControllerApi::encodeComponent(url) +
         QByteArrayLiteral("&timeout=") + QByteArray::number(MihomoControllerApi::kDelayTestTimeoutMs);
}

// A JSON number cut towards zero, as the core's delays are read.
int truncatedInt(const OrderedJson &value) {
  if (value.is_number_integer()) {
    return static_cast<int>(value.get<std::int64_t>());
  }
  return static_cast<int>(std::trunc(value.get<double>()));
}

QNetworkRequest controllerRequest(const QString &baseUrl, const QString &secret, const QByteArray &pathAndQuery) {
  // The path is already encoded; StrictMode keeps every escape as it is.
  QNetworkRequest request(QUrl::fromEncoded(baseUrl.toLatin1() + pathAndQuery, QUrl::StrictMode));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!secret.isEmpty()) {
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + secret.toUtf8());
  }
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  return request;
}

} // namespace

struct MihomoControllerApi::Response {
  int statusCode = 0;
  OrderedJson body;
  QByteArray bytes; // only when not decoded
};

struct MihomoControllerApi::SharedConnections {
  explicit SharedConnections(Clock &clock) : clock(&clock) {}
  // The client's clock; none once the client has gone (a fetch in flight
  // may end after it, and after its clock).
  Clock *clock;
  SingleFlight<ConnectionsReply> flight;
  std::optional<ConnectionsReply> last;
  std::int64_t lastAtMs = 0; // on the clock's monotonic time
  quint64 serial = 0;
  // The answers cannot be read: asked again only after `backoffMs`.
  bool unreadable = false;
  QString unreadableReason;
  std::int64_t unreadableAtMs = 0;
  qint64 backoffMs = 0;

  std::int64_t nowMs() const { return clock != nullptr ? clock->monotonicMs() : 0; }
};

MihomoControllerApi::MihomoControllerApi(int port, QString secret, Limits limits, Clock &clock)
    : MihomoControllerApi(port, std::move(secret), limits, std::make_unique<QNetworkAccessManager>(), clock) {}

MihomoControllerApi::MihomoControllerApi(int port, QString secret, Limits limits,
                                         std::unique_ptr<QNetworkAccessManager> network, Clock &clock)
    : m_port(port), m_secret(std::move(secret)), m_limits(limits), m_network(std::move(network)),
      m_connections(std::make_shared<SharedConnections>(clock)) {
  // The desktop's proxy setting may point at the core itself; the controller
  // is always reached directly.
  m_network->setProxy(QNetworkProxy::NoProxy);
  // A redirect would carry the bearer secret to another address.
  m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MihomoControllerApi::~MihomoControllerApi() { m_connections->clock = nullptr; }

QString MihomoControllerApi::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QByteArray MihomoControllerApi::encodeComponent(const QString &text) {
  // toPercentEncoding leaves letters, digits and "-._~" alone; a URI
  // component also keeps "!*'()".
  return text.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()"));
}

QByteArray MihomoControllerApi::encodePathSegment(const QString &name) {
  // "." and ".." survive encoding (the URL layer decodes %2E again) and
  // would be resolved as dot segments, sending the request to another
  // endpoint; names come from subscriptions, so refuse them.
  if (name == QLatin1String(".") || name == QLatin1String("..")) {
    throw ArgumentError(QStringLiteral("\"%1\" cannot be used as a name in a controller path").arg(name));
  }
  return encodeComponent(name);
}

QCoro::Task<MihomoControllerApi::Response> MihomoControllerApi::send(QByteArray method, QByteArray pathAndQuery,
                                                                      std::optional<QByteArray> body,
                                                                      bool delayTest, qint64 maxBytes, bool decode) {
  const QNetworkRequest request = controllerRequest(baseUrl(), m_secret, pathAndQuery);
  if (method != "GET") {
    // A change (a connection closed, a configuration reloaded) makes the
    // shared connection list stale.
    m_connections->last.reset();
  }

  QNetworkReply *raw = nullptr;
  if (method == "GET") {
    raw = m_network->get(request);
  } else if (method == "PUT") {
    raw = m_network->put(request, body.value_or(QByteArray()));
  } else if (method == "DELETE") {
    raw = m_network->deleteResource(request);
  } else {
    raw = m_network->sendCustomRequest(request, method, body.value_or(QByteArray()));
  }
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
  ReplyLimits limits;
  limits.connect = m_limits.connect;
  limits.silence = delayTest ? m_limits.delaySilence : m_limits.silence;
  limits.total = delayTest ? m_limits.delayDeadline : m_limits.deadline;
  limits.maxBytes = maxBytes;
  auto *deadline = new ReplyDeadline(raw, limits);
  if (!raw->isFinished()) {
    co_await qCoro(raw).waitForFinished();
  }
  QList<QByteArray> chunks = deadline->takeChunks();
  if (const auto failure = replyFailure(raw, deadline, chunks)) {
    throw ClientFailure{failure->message, failure->statusCode, deadline->overran()};
  }
  Response response;
  response.statusCode = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool unconfirmed = answerLengthUnconfirmed(raw);
  // Let go before the worker: the client, and with its network access the
  // reply, may go while the answer is read.
  reply.reset();
  if (decode) {
    response.body = co_await decodeOnWorker(std::move(chunks), unconfirmed);
  } else {
    response.bytes = co_await joinOnWorker(std::move(chunks), unconfirmed);
  }
  co_return response;
}

QCoro::Task<OrderedJson> MihomoControllerApi::safeRequest(QByteArray method, QByteArray pathAndQuery, qint64 maxBytes,
                                                          std::optional<QByteArray> body) {
  std::optional<ClientFailure> failure;
  Response response;
  try {
    response = co_await send(std::move(method), std::move(pathAndQuery), std::move(body), false, maxBytes);
  } catch (const ClientFailure &f) {
    failure = f;
  }
  if (failure) {
    throwFailure(*failure);
  }
  co_return response.body;
}

QCoro::Task<QByteArray> MihomoControllerApi::safeRequestBytes(QByteArray method, QByteArray pathAndQuery,
                                                               qint64 maxBytes) {
  std::optional<ClientFailure> failure;
  Response response;
  try {
    response = co_await send(std::move(method), std::move(pathAndQuery), std::nullopt, false, maxBytes, false);
  } catch (const ClientFailure &f) {
    failure = f;
  }
  if (failure) {
    throwFailure(*failure);
  }
  co_return response.bytes;
}

QCoro::Task<QString> MihomoControllerApi::getVersion() {
  const OrderedJson answer = co_await safeRequest("GET", "/version", m_limits.smallAnswerBytes);
  if (!answer.is_object()) {
    co_return QStringLiteral("unknown");
  }
  co_return json::optString(answer, "version").value_or(QStringLiteral("unknown"));
}

QCoro::Task<OrderedJson> MihomoControllerApi::getConfigs() {
  OrderedJson answer = co_await safeRequest("GET", "/configs", m_limits.mediumAnswerBytes);
  if (!answer.is_object()) {
    throw MihomoApiException(QStringLiteral("Invalid Mihomo runtime configuration"));
  }
  co_return answer;
}

QCoro::Task<void> MihomoControllerApi::reloadConfig(QString path) {
  OrderedJson body = OrderedJson::object();
  body["path"] = path.toStdString();
  co_await safeRequest("PUT", "/configs?force=true", m_limits.smallAnswerBytes, json::toBytes(body));
}

QCoro::Task<OrderedJson> MihomoControllerApi::getProxies() {
  OrderedJson answer = co_await safeRequest("GET", "/proxies", m_limits.listAnswerBytes);
  if (!answer.is_object()) {
    co_return OrderedJson::object();
  }
  const auto proxies = answer.find("proxies");
  if (proxies == answer.end() || proxies->is_null()) {
    co_return OrderedJson::object();
  }
  if (!proxies->is_object()) {
    throw FormatException(QStringLiteral("\"proxies\" is not an object"));
  }
  // Moved, not copied: a copy of a large list costs as much as its parse.
  OrderedJson list = std::move(*proxies);
  co_return list;
}

QCoro::Task<void> MihomoControllerApi::selectProxy(QString group, QString name) {
  OrderedJson body = OrderedJson::object();
  body["name"] = name.toStdString();
  co_await safeRequest("PUT", QByteArrayLiteral("/proxies/") + encodePathSegment(group), m_limits.smallAnswerBytes,
                     json::toBytes(body));
}

QCoro::Task<int> MihomoControllerApi::testNodeDelay(QString name, QString url) {
  Response response;
  bool failed = false;
  try {
    response = co_await send("GET", QByteArrayLiteral("/proxies/") + encodePathSegment(name) + "/delay" + delayQuery(url),
                             std::nullopt, true, m_limits.smallAnswerBytes);
  } catch (const ClientFailure &) {
    // Refused, timed out or an error status: the caller only needs "no delay".
    failed = true;
  }
  if (failed || !response.body.is_object()) {
    co_return -1;
  }
  const auto delay = response.body.find("delay");
  if (delay == response.body.end() || delay->is_null()) {
    co_return -1;
  }
  if (!delay->is_number()) {
    throw FormatException(QStringLiteral("\"delay\" is not a number"));
  }
  co_return truncatedInt(*delay);
}

QCoro::Task<MihomoControllerApi::GroupDelays> MihomoControllerApi::testGroupDelay(QString group, QString url) {
  Response response;
  std::optional<ClientFailure> failure;
  try {
    response = co_await send("GET", QByteArrayLiteral("/group/") + encodePathSegment(group) + "/delay" + delayQuery(url),
                             std::nullopt, true, m_limits.mediumAnswerBytes);
  } catch (const ClientFailure &f) {
    failure = f;
  }
  if (failure) {
    if (failure->statusCode == 504) {
      co_return GroupDelays{};
    }
    const QString description = failure->message.isEmpty() ? mihomo_texts::controllerRequestFailed() : failure->message;
    throw MihomoApiException(QStringLiteral("Group connection test failed: ") + description, failure->statusCode);
  }
  if (!response.body.is_object()) {
    throw MihomoApiException(QStringLiteral("Invalid group connection test result"));
  }
  GroupDelays delays;
  for (const auto &[member, value] : response.body.items()) {
    if (value.is_number()) {
      delays.emplace_back(QString::fromStdString(member), truncatedInt(value));
    }
  }
  co_return delays;
}

QCoro::Task<MihomoControllerApi::ConnectionsReply> MihomoControllerApi::getConnectionsReply(quint64 after) {
  SharedConnections &shared = *m_connections;
  const std::int64_t now = shared.nowMs();
  if (shared.last && shared.last->serial > after && now - shared.lastAtMs < m_limits.sharedAnswerAge.count()) {
    ConnectionsReply reply = *shared.last;
    reply.ageMs = now - shared.lastAtMs;
    co_return reply;
  }
  if (shared.unreadable && !shared.flight.isRunning() && now - shared.unreadableAtMs < shared.backoffMs) {
    throw ControllerAnswerUnreadableException(shared.unreadableReason);
  }
  // Just received: its age is none.
  std::function<QCoro::Task<ConnectionsReply>()> fetch = [this] { return fetchConnectionsReply(); };
  co_return co_await shared.flight.run(std::move(fetch));
}

QCoro::Task<MihomoControllerApi::ConnectionsReply> MihomoControllerApi::fetchConnectionsReply() {
  // The answer is decoded on a worker, during which the client may go (its
  // container is disposed): what is needed afterwards is held here.
  const std::shared_ptr<SharedConnections> connections = m_connections;
  const Limits limits = m_limits;
  QByteArray bytes;
  std::optional<QString> unreadable;
  try {
    bytes = co_await safeRequestBytes("GET", "/connections", limits.listAnswerBytes);
  } catch (const ControllerAnswerUnreadableException &e) {
    unreadable = e.message();
  }
  SharedConnections &shared = *connections;
  if (unreadable) {
    // One line when the state begins, not one per refused reader.
    if (!shared.unreadable) {
      ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                       QStringLiteral("The core's connection list cannot be read (%1); asking "
                                                      "again less often until it can")
                                           .arg(*unreadable));
    }
    shared.backoffMs = shared.unreadable ? std::min<qint64>(shared.backoffMs * 2, limits.unreadableBackoffMax.count())
                                         : limits.unreadableBackoff.count();
    shared.unreadable = true;
    shared.unreadableReason = *unreadable;
    shared.unreadableAtMs = shared.nowMs();
    throw ControllerAnswerUnreadableException(*unreadable);
  }
  if (shared.unreadable) {
    shared.unreadable = false;
    shared.backoffMs = 0;
    ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("connection"),
                                     QStringLiteral("The core's connection list can be read again"));
  }
  shared.last = ConnectionsReply{std::move(bytes), ++shared.serial, 0};
  shared.lastAtMs = shared.nowMs();
  // A copy: co_return may move from what it is given, and the kept answer
  // must stay.
  ConnectionsReply reply = *shared.last;
  co_return reply;
}

QCoro::Task<OrderedJson> MihomoControllerApi::getConnections() {
  const ConnectionsReply reply = co_await getConnectionsReply();
  co_return co_await decodeConnectionsOnWorker(reply.bytes, true);
}

QCoro::Task<std::pair<OrderedJson, quint64>> MihomoControllerApi::getConnectionsTraffic(quint64 after) {
  const ConnectionsReply reply = co_await getConnectionsReply(after);
  OrderedJson answer = co_await decodeConnectionsOnWorker(reply.bytes, false);
  co_return std::pair{std::move(answer), reply.serial};
}

QCoro::Task<void> MihomoControllerApi::closeConnection(QString id) {
  // The core's ids are UUIDs, which encoding leaves as they are; an id with
  // "/", "?" or ".." must not reach another endpoint.
  co_await safeRequest("DELETE", QByteArrayLiteral("/connections/") + encodePathSegment(id), m_limits.smallAnswerBytes);
}

QCoro::Task<void> MihomoControllerApi::closeAllConnections() { co_await safeRequest("DELETE", "/connections", m_limits.smallAnswerBytes); }

std::unique_ptr<TrafficStream> MihomoControllerApi::streamTraffic() {
  QNetworkReply *reply = m_network->get(controllerRequest(baseUrl(), m_secret, "/traffic"));
  // A feed goes on for as long as the core runs: silence is its only time
  // limit, and the stream takes the bytes as they come, line by line.
  ReplyLimits limits;
  limits.connect = m_limits.connect;
  limits.silence = m_limits.silence;
  auto *deadline = new ReplyDeadline(reply, limits);
  return std::make_unique<TrafficStream>(reply, deadline, m_limits.trafficLineBytes);
}

} // namespace zarv
