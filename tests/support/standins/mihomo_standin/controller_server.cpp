/*
 * Serves an HTTP control interface on loopback whose answers come from the core's document, proxy
 * table and traffic ledger, and from a scenario that can script, delay or withhold them. Bytes
 * from a socket collect in its client entry until a whole request is there; it is then parsed,
 * checked against the secret, offered to the scenario's fixed answers and only then routed to a
 * handler. One request at a time is in progress per connection: the busy flag is set before
 * dispatch and cleared in finish, which also closes the connection or takes up the next buffered
 * request.
 */
#include "controller_server.h"

#include "proxy_table.h"
#include "scenario.h"
#include "standin_core.h"
#include "standin_log.h"
#include "traffic_ledger.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace zarv::standin {

namespace {

// Limit, 1,048,576 bytes, on what a connection may pile up while the blank line that ends the
// headers has not arrived.
constexpr qsizetype kMaxRequest = 1024 * 1024;

// A scenario can choose any status number, so codes without an entry here still need some reason
// text to keep the status line in its usual shape.
QByteArray reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 204: return "No Content";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 404: return "Not Found";
  case 408: return "Request Timeout";
  case 500: return "Internal Server Error";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  default: return "Status";
  }
}

QByteArray dump(const OrderedJson &value) { return QByteArray::fromStdString(value.dump()); }

QByteArray messageBody(const QString &message) { return dump(OrderedJson{{"message", message.toStdString()}}); }

// The delay test's time limit: the "timeout" query in ms, required as the
// real core requires it.
int timeoutOf(const QUrlQuery &query) {
  bool ok = false;
  // A missing, non-numeric or overflowing value clears ok, and zero or less is refused too, so
  // callers need to test only for a negative result: "timeout=5000" gives 5000, while "timeout=0"
  // and "timeout=abc" both give -1.
  const int timeout = query.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
  return ok && timeout > 0 ? timeout : -1;
}

} // namespace

ControllerServer::ControllerServer(StandinCore &core, QObject *parent)
    : QObject(parent), m_core(core), m_server(new QTcpServer(this)) {
  connect(m_server, &QTcpServer::newConnection, this, &ControllerServer::onNewConnection);
}

// Returns false with the reason in error, which is written without a null check, so callers must
// pass a valid pointer. The secret is stored first and stays set even when listening fails. An
// empty secret turns the authorization check off.
bool ControllerServer::listen(const QString &host, quint16 port, const QString &secret, QString *error) {
  m_secret = secret;
  QHostAddress address;
  // The stand-in never listens beyond this machine: an empty or wildcard
  // host binds loopback, any other non-loopback host is a listen error.
  if (host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("*") ||
      host == QLatin1String("localhost")) {
    address = QHostAddress(QHostAddress::LocalHost);
  } else if (!address.setAddress(host) || !address.isLoopback()) {
    *error = QStringLiteral("listen tcp %1:%2: the stand-in listens on loopback only").arg(host).arg(port);
    return false;
  }
  if (m_server->listen(address, port)) {
    return true;
  }
  *error = StandinLog::listenErrorText(address.toString(), port, m_server->serverError(), m_server->errorString());
  return false;
}

void ControllerServer::onNewConnection() {
  // Takes connections until none is pending, so several that arrived together are all picked up in
  // one call.
  while (QTcpSocket *socket = m_server->nextPendingConnection()) {
    m_clients.insert(socket, Client());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      m_clients[socket].buffer.append(socket->readAll());
      processBuffer(socket);
    });
    // The entry goes first, so a later processBuffer or finish for this socket finds nothing and
    // returns. The socket is still emitting its signal here, so its deletion has to wait for the
    // event loop.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      m_clients.remove(socket);
      socket->deleteLater();
    });
  }
}

// Handles at most one request per call and may be called at any time: it returns without change
// when the client is gone, a request is in progress or the data is incomplete. Bytes that arrive
// while busy stay in the buffer until finish schedules another call.
void ControllerServer::processBuffer(QTcpSocket *socket) {
  if (!m_clients.contains(socket)) {
    return;
  }
  Client &client = m_clients[socket];
  if (client.busy) {
    return;
  }
  const qsizetype headEnd = client.buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) {
    if (client.buffer.size() > kMaxRequest) {
      // Without the end of the headers there is no telling where a next request would begin, so
      // the connection cannot be reused and is closed after the 400.
      client.closeAfter = true;
      client.busy = true;
      respondMessage(socket, 400, QStringLiteral("request too large"));
    }
    return;
  }
  Request request;
  // Splitting at the line feed leaves a carriage return at the end of each line, which the trims
  // remove. Header names are put in lower case, so lookups must use lower-case names.
  const QList<QByteArray> lines = client.buffer.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) {
      request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
  }
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  // The 4 is the length of the blank-line marker. "GET /version HTTP/1.1" puts headEnd at 21, so
  // without a body 25 bytes make a whole request. With a Content-Length of 10 the call returns
  // until 35 bytes are there, and the headers are parsed afresh next time.
  if (client.buffer.size() < headEnd + 4 + length) {
    return;
  }
  request.body = client.buffer.mid(headEnd + 4, length);
  // Removes just this request, so one sent right behind it stays in the buffer. The busy flag must
  // be set before any answer starts; a request that is deliberately left unanswered keeps it set,
  // and later ones on that connection then wait too.
  client.buffer.remove(0, headEnd + 4 + length);
  client.busy = true;
  client.closeAfter = request.headers.value("connection").toLower() == "close";
  if (requestLine.size() != 3) {
    client.closeAfter = true;
    respondMessage(socket, 400, QStringLiteral("malformed request"));
    return;
  }
  request.method = requestLine[0];
  QByteArray target = requestLine[1];
  const qsizetype question = target.indexOf('?');
  if (question >= 0) {
    request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    target.truncate(question);
  }
  // Split first, decode each part after: a "%2F" inside a name stays in it.
  const QList<QByteArray> parts = target.split('/');
  for (const QByteArray &part : parts) {
    // Empty parts are dropped, so "/proxies/" and "/proxies" lead to the same handler, and "/"
    // gives an empty list.
    if (!part.isEmpty()) {
      request.segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(part)));
    }
  }
  dispatch(socket, request);
}

// The order matters: the secret is checked before scripted answers, so these need it too, and
// scripted answers come before the routes, so they can replace any of them. Each branch checks the
// number of segments before it indexes into them.
void ControllerServer::dispatch(QTcpSocket *socket, const Request &request) {
  if (!m_secret.isEmpty() && request.headers.value("authorization") != "Bearer " + m_secret.toUtf8()) {
    respondMessage(socket, 401, QStringLiteral("Unauthorized"));
    return;
  }
  if (applyOverride(socket, request)) {
    return;
  }
  Scenario &scenario = m_core.scenario();
  ProxyTable &proxies = m_core.proxies();
  const QByteArray &method = request.method;
  const QStringList &path = request.segments;
  const QString first = path.value(0);

  if (method == "GET" && path == QStringList{QStringLiteral("version")}) {
    if (scenario.flag("neverReady") || scenario.flag("versionHangs")) {
      return; // the connection stays open without an answer
    }
    const QString version = scenario.text("version", QStringLiteral("v1.19.0-standin"));
    respond(socket, 200, dump(OrderedJson{{"meta", true}, {"version", version.toStdString()}}));
  } else if (path == QStringList{QStringLiteral("configs")} && method == "GET") {
    getConfigs(socket);
  } else if (path == QStringList{QStringLiteral("configs")} && method == "PUT") {
    putConfigs(socket, request);
  } else if (first == QLatin1String("proxies") && path.size() == 1 && method == "GET") {
    respond(socket, 200, dump(OrderedJson{{"proxies", proxies.toJson()}}));
  } else if (first == QLatin1String("proxies") && path.size() == 2 && method == "GET") {
    if (!proxies.contains(path[1])) {
      respondMessage(socket, 404, QStringLiteral("resource not found"));
    } else {
      respond(socket, 200, dump(proxies.entryJson(path[1])));
    }
  } else if (first == QLatin1String("proxies") && path.size() == 2 && method == "PUT") {
    putProxy(socket, path[1], request);
  } else if (first == QLatin1String("proxies") && path.size() == 3 && path[2] == QLatin1String("delay") &&
             method == "GET") {
    proxyDelay(socket, path[1], request);
  } else if (first == QLatin1String("group") && path.size() == 3 && path[2] == QLatin1String("delay") &&
             method == "GET") {
    groupDelay(socket, path[1], request);
  } else if (first == QLatin1String("connections") && path.size() == 1 && method == "GET") {
    respond(socket, 200, dump(m_core.ledger().connectionsJson(scenario)));
  } else if (first == QLatin1String("connections") && path.size() == 1 && method == "DELETE") {
    m_core.ledger().closeAll(scenario);
    respond(socket, 204, {});
  } else if (first == QLatin1String("connections") && path.size() == 2 && method == "DELETE") {
    m_core.ledger().closeConnection(path[1]);
    respond(socket, 204, {});
  } else if (path == QStringList{QStringLiteral("traffic")} && method == "GET") {
    streamTraffic(socket);
  } else {
    respondMessage(socket, 404, QStringLiteral("resource not found"));
  }
}

// Scenario "responses": a fixed answer for "METHOD /decoded/path".
bool ControllerServer::applyOverride(QTcpSocket *socket, const Request &request) {
  const OrderedJson responses = m_core.scenario().data().value("responses", OrderedJson::object());
  // The query is not part of the key, so one entry covers all timeouts of a delay test. Segments
  // are joined after decoding, so "a%2Fb" and "a/b" make the same key.
  const std::string key =
      (QString::fromLatin1(request.method) + QStringLiteral(" /") + request.segments.join(QLatin1Char('/')))
          .toStdString();
  if (!responses.is_object() || !responses.contains(key) || !responses[key].is_object()) {
    return false;
  }
  const OrderedJson &spec = responses[key];
  // True tells dispatch that the request is taken care of, here by leaving it open without an
  // answer.
  if (spec.value("hang", false)) {
    return true;
  }
  const int status = spec.value("status", 200);
  QByteArray body;
  // The text is sent without being parsed, so a scenario can serve a body that is not JSON; it
  // wins over "body" when both are given.
  if (spec.contains("bodyText") && spec["bodyText"].is_string()) {
    body = QByteArray::fromStdString(spec["bodyText"].get<std::string>());
  } else if (spec.contains("body")) {
    body = dump(spec["body"]);
  }
  // Status and body are captured by value because spec refers to a local object that is gone when
  // a delayed answer runs.
  respondLater(socket, spec.value("waitMs", 0), [this, status, body](QTcpSocket *s) { respond(s, status, body); });
  return true;
}

void ControllerServer::getConfigs(QTcpSocket *socket) {
  const CoreDocument &doc = m_core.document();
  OrderedJson answer = {{"port", 0},           {"socks-port", 0},         {"redir-port", 0},
                        {"tproxy-port", 0},    {"mixed-port", doc.mixedPort}, {"allow-lan", false},
                        {"bind-address", "*"}, {"mode", doc.mode.toStdString()}, {"log-level", "info"},
                        {"ipv6", false}};
  // Later layers win: the document's settings overwrite the defaults above key by key, so a
  // setting such as "mode" replaces the value taken from the document field.
  const OrderedJson settings = OrderedJson::parse(doc.settingsJson);
  for (const auto &[key, value] : settings.items()) {
    answer[key] = value;
  }
  OrderedJson tun = {{"enable", false},     {"device", ""},         {"stack", "gvisor"},
                     {"dns-hijack", OrderedJson::array()},          {"auto-route", false},
                     {"auto-detect-interface", false},              {"strict-route", false}};
  if (!doc.tunJson.empty()) {
    const OrderedJson written = OrderedJson::parse(doc.tunJson);
    for (const auto &[key, value] : written.items()) {
      tun[key] = value;
    }
  }
  const OrderedJson &scenario = m_core.scenario().data();
  // Unlike the document's tun section, which is merged over the defaults, this value replaces the
  // whole object. A null here means that no tun section is added to the answer below.
  if (scenario.contains("configsTun")) {
    tun = scenario["configsTun"];
  }
  if (!tun.is_null()) {
    answer["tun"] = std::move(tun);
  }
  respond(socket, 200, dump(answer));
}

void ControllerServer::putConfigs(QTcpSocket *socket, const Request &request) {
  QString path;
  if (!request.body.trimmed().isEmpty()) {
    // With exceptions turned off, broken JSON yields a discarded value that is not an object, so
    // it ends in the 400 too. An empty body or one without "path" is accepted and passes an empty
    // path to reload.
    const OrderedJson body = OrderedJson::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || (body.contains("path") && !body["path"].is_string())) {
      respondMessage(socket, 400, QStringLiteral("Body invalid"));
      return;
    }
    path = QString::fromStdString(body.value("path", std::string()));
  }
  const StandinCore::ReloadResult result = m_core.reload(path);
  if (result.status / 100 == 2) {
    respond(socket, result.status, {});
  } else {
    respondMessage(socket, result.status, result.message);
  }
}

void ControllerServer::putProxy(QTcpSocket *socket, const QString &group, const Request &request) {
  const OrderedJson body = OrderedJson::parse(request.body.toStdString(), nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    respondMessage(socket, 400, QStringLiteral("Body invalid"));
    return;
  }
  const QString member = QString::fromStdString(body["name"].get<std::string>());
  switch (m_core.proxies().select(group, member)) {
  case ProxyTable::Selection::Done:
    respond(socket, 204, {});
    break;
  case ProxyTable::Selection::UnknownGroup:
    respondMessage(socket, 404, QStringLiteral("resource not found"));
    break;
  case ProxyTable::Selection::NotSelectable:
    respondMessage(socket, 400, QStringLiteral("Must be a Selector"));
    break;
  case ProxyTable::Selection::UnknownMember:
    respondMessage(socket, 400, QStringLiteral("Selector update error: proxy not exist"));
    break;
  }
}

// A delay test never reaches the probe URL: the answer comes from the
// scenario ("delays", "defaultDelay").
void ControllerServer::proxyDelay(QTcpSocket *socket, const QString &name, const Request &request) {
  ProxyTable &proxies = m_core.proxies();
  if (!proxies.contains(name)) {
    respondMessage(socket, 404, QStringLiteral("resource not found"));
    return;
  }
  const int timeout = timeoutOf(request.query);
  if (timeout < 0) {
    respondMessage(socket, 400, QStringLiteral("Body invalid"));
    return;
  }
  const DelayBehaviour behaviour = proxies.delayBehaviour(name, m_core.scenario());
  if (behaviour.hang) {
    return;
  }
  // A wait equal to the limit still gives the proxy's own result. With a wait of 800 and a timeout
  // of 500, the 504 goes out after 500 ms.
  if (behaviour.waitMs > timeout) {
    respondLater(socket, timeout, [this](QTcpSocket *s) { respondMessage(s, 504, QStringLiteral("Timeout")); });
    return;
  }
  respondLater(socket, behaviour.waitMs, [this, behaviour](QTcpSocket *s) {
    if (behaviour.status / 100 == 2) {
      respond(s, behaviour.status, dump(OrderedJson{{"delay", behaviour.delay}}));
    } else {
      respondMessage(s, behaviour.status,
                     behaviour.status == 504 ? QStringLiteral("Timeout")
                                             : QStringLiteral("An error occurred in the delay test"));
    }
  });
}

void ControllerServer::groupDelay(QTcpSocket *socket, const QString &name, const Request &request) {
  ProxyTable &proxies = m_core.proxies();
  if (!proxies.isGroup(name)) {
    respondMessage(socket, 404, QStringLiteral("resource not found"));
    return;
  }
  const int timeout = timeoutOf(request.query);
  if (timeout < 0) {
    respondMessage(socket, 400, QStringLiteral("Body invalid"));
    return;
  }
  // Members are tested side by side: the answer comes when the slowest one
  // is done or the time limit has passed; failed and late members are left
  // out, and no result at all is a 504.
  OrderedJson results = OrderedJson::object();
  int wait = 0;
  for (const QString &member : proxies.members(name)) {
    const DelayBehaviour behaviour = proxies.delayBehaviour(member, m_core.scenario());
    if (behaviour.hang || behaviour.waitMs > timeout) {
      wait = timeout;
      continue;
    }
    // A member that fails in time still lengthens the wait. With a limit of 1000 and members that
    // succeed after 200, fail after 300 and would need 1500, the answer comes after 1000 ms and
    // holds just the first. A group without members gets its 504 at once.
    wait = std::max(wait, behaviour.waitMs);
    if (behaviour.status / 100 == 2) {
      results[member.toStdString()] = behaviour.delay;
    }
  }
  respondLater(socket, wait, [this, results](QTcpSocket *s) {
    if (results.empty()) {
      respondMessage(s, 504, QStringLiteral("Timeout"));
    } else {
      respond(s, 200, dump(results));
    }
  });
}

// One JSON object per line, the first at once and then one per interval,
// in a chunked answer that lasts until the client closes.
void ControllerServer::streamTraffic(QTcpSocket *socket) {
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The timer belongs to the socket and goes away with it, which ends the stream when the client
  // closes.
  auto *timer = new QTimer(socket);
  // The counters are shared pointers because connect stores its own copy of tick; that copy and
  // the direct call below must count the same lines.
  auto sent = std::make_shared<qint64>(0);
  auto last = std::make_shared<std::pair<qint64, qint64>>();
  m_core.ledger().totals(&last->first, &last->second);
  auto tick = [this, socket, timer, sent, last] {
    const Scenario &scenario = m_core.scenario();
    const OrderedJson &data = scenario.data();
    const qint64 endAfter = scenario.number("trafficEndAfter", -1);
    // A limit of 0 ends the stream before any line is sent. The zero-length chunk closes the
    // chunked body, and finish then frees the connection for another request.
    if (endAfter >= 0 && *sent >= endAfter) {
      timer->stop();
      timer->deleteLater();
      socket->write("0\r\n\r\n");
      finish(socket);
      return;
    }
    QByteArray line;
    const OrderedJson lines = data.value("trafficLines", OrderedJson::array());
    const auto scripted = static_cast<size_t>(lines.is_array() ? lines.size() : 0);
    const size_t index = static_cast<size_t>(*sent);
    if (scripted > 0 && (index < scripted || scenario.flag("trafficLinesRepeat"))) {
      const OrderedJson &item = lines[index % scripted];
      line = item.is_string() ? QByteArray::fromStdString(item.get<std::string>()) : dump(item);
    } else {
      qint64 upTotal = 0;
      qint64 downTotal = 0;
      m_core.ledger().totals(&upTotal, &downTotal);
      const OrderedJson base = data.value("trafficRate", OrderedJson::object());
      // The rate is the growth since the last computed line plus a fixed amount from the scenario,
      // not divided by the interval: a total going from 1000 to 1500 with a base of 20 gives 520.
      // Scripted lines leave last alone, so the first computed line after them covers their whole
      // span.
      const qint64 up = upTotal - last->first + (base.is_object() ? base.value("up", qint64(0)) : 0);
      const qint64 down = downTotal - last->second + (base.is_object() ? base.value("down", qint64(0)) : 0);
      *last = {upTotal, downTotal};
      line = dump(OrderedJson{{"up", up}, {"down", down}, {"upTotal", upTotal}, {"downTotal", downTotal}});
    }
    line += '\n';
    // A chunk starts with its size in hexadecimal, counting the line feed but not the closing
    // CRLF: a 26-byte line is announced as "1a".
    socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
    ++*sent;
  };
  connect(timer, &QTimer::timeout, socket, tick);
  // Started before the first tick, so that a stream which ends in that tick can stop the timer;
  // the other way round it would be started again. The interval is read once, while the other
  // scenario values are read at each tick.
  timer->start(static_cast<int>(m_core.scenario().number("trafficIntervalMs", 1000)));
  tick();
}

// Writes a whole answer and ends the request through finish, so it must run once per request. A
// 204 carries neither body nor length. Other answers get a line feed after the JSON, which
// Content-Length includes, so empty JSON is sent as one byte.
void ControllerServer::respond(QTcpSocket *socket, int status, const QByteArray &json) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
  if (status == 204) {
    head += "\r\n";
    socket->write(head);
  } else {
    const QByteArray body = json + "\n";
    head += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n";
    socket->write(head + body);
  }
  finish(socket);
}

void ControllerServer::respondMessage(QTcpSocket *socket, int status, const QString &message) {
  respond(socket, status, messageBody(message));
}

// With no delay the answer runs before this returns. Otherwise the client may leave in the
// meantime: the guarded pointer turns null once the socket is deleted, and the state check covers
// one that is closing but still exists.
void ControllerServer::respondLater(QTcpSocket *socket, int delayMs, std::function<void(QTcpSocket *)> answer) {
  if (delayMs <= 0) {
    answer(socket);
    return;
  }
  QPointer<QTcpSocket> guarded(socket);
  QTimer::singleShot(delayMs, this, [guarded, answer = std::move(answer)] {
    if (guarded && guarded->state() == QAbstractSocket::ConnectedState) {
      answer(guarded.data());
    }
  });
}

void ControllerServer::finish(QTcpSocket *socket) {
  if (!m_clients.contains(socket)) {
    return;
  }
  Client &client = m_clients[socket];
  client.busy = false;
  if (client.closeAfter) {
    // Disconnecting can emit disconnected at once, which removes the entry that client refers to,
    // so client must not be used after this call.
    socket->disconnectFromHost();
    return;
  }
  if (!client.buffer.isEmpty()) {
    // Going through the event loop keeps a row of buffered requests from nesting calls ever
    // deeper, and with the socket as context the call is dropped if the socket is deleted first.
    QTimer::singleShot(0, socket, [this, socket] { processBuffer(socket); });
  }
}

} // namespace zarv::standin
