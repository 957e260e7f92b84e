#include "support/maker_api_standin.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

namespace zarv::test {

namespace {

QByteArray reasonPhrase(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 301:
    return "Moved Permanently";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 500:
    return "Internal Server Error";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  default:
    return "Status";
  }
}

// A self-signed certificate and its key for 127.0.0.1, valid for a day.
QSslConfiguration selfSignedConfiguration() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME *name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());

  auto pem = [](auto write) {
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray text(data, size);
    BIO_free(bio);
    return text;
  };
  const QByteArray certificatePem = pem([&](BIO *bio) { PEM_write_bio_X509(bio, certificate); });
  const QByteArray keyPem =
      pem([&](BIO *bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(certificate);
  EVP_PKEY_free(key);

  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
  configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

} // namespace

QByteArray MakerApiStandin::Request::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

bool MakerApiStandin::Request::hasHeader(const QByteArray &name) const {
  for (const auto &entry : headers) {
    if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

MakerApiStandin::Reply MakerApiStandin::success(const OrderedJson &data) {
  return envelope(0, QStringLiteral("ok"), data);
}

MakerApiStandin::Reply MakerApiStandin::envelope(int code, const QString &message, const OrderedJson &data,
                                                 int status) {
  OrderedJson body = OrderedJson::object();
  body["code"] = code;
  body["message"] = message.toStdString();
  body["data"] = data;
  return json(status, body);
}

MakerApiStandin::Reply MakerApiStandin::json(int status, const OrderedJson &body) {
  return raw(status, "application/json", zarv::json::toBytes(body));
}

MakerApiStandin::Reply MakerApiStandin::raw(int status, const QByteArray &contentType, const QByteArray &body) {
  Reply answer;
  answer.status = status;
  answer.contentType = contentType;
  answer.body = body;
  return answer;
}

MakerApiStandin::Reply MakerApiStandin::hang() {
  Reply answer;
  answer.behaviour = Behaviour::hang;
  return answer;
}

MakerApiStandin::Reply MakerApiStandin::drop() {
  Reply answer;
  answer.behaviour = Behaviour::drop;
  return answer;
}

MakerApiStandin::Reply MakerApiStandin::stallBody(int status, const OrderedJson &body) {
  Reply answer = json(status, body);
  answer.behaviour = Behaviour::stallBody;
  return answer;
}

MakerApiStandin::MakerApiStandin(Transport transport) : m_transport(transport) {
  if (transport == Transport::tlsSelfSigned) {
    auto *server = new QSslServer(this);
    server->setSslConfiguration(selfSignedConfiguration());
    m_server = server;
  } else {
    m_server = new QTcpServer(this);
  }
  if (!m_server->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("the maker API stand-in cannot listen on 127.0.0.1");
  }
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &MakerApiStandin::accept);
  installDefaultRoutes();
}

MakerApiStandin::~MakerApiStandin() {
  std::vector<QTcpSocket *> sockets;
  for (const auto &entry : m_buffers) {
    sockets.push_back(entry.first);
  }
  m_buffers.clear();
  for (QTcpSocket *socket : sockets) {
    socket->disconnect(this);
    socket->abort();
  }
}

void MakerApiStandin::installDefaultRoutes() {
  reply("POST", QStringLiteral("/api/client/devices/report"), success(nullptr));
}

quint16 MakerApiStandin::port() const { return m_server->serverPort(); }

QSslCertificate MakerApiStandin::certificate() const {
  const auto *server = qobject_cast<QSslServer *>(m_server);
  return server ? server->sslConfiguration().localCertificate() : QSslCertificate();
}

QUrl MakerApiStandin::origin() const {
  const QString scheme = m_transport == Transport::http ? QStringLiteral("http") : QStringLiteral("https");
  return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

QUrl MakerApiStandin::apiBase() const { return QUrl(origin().toString() + QStringLiteral("/api")); }

void MakerApiStandin::route(const QByteArray &method, const QString &path, Handler handler) {
  m_routes[qMakePair(method, path)] = std::move(handler);
}

void MakerApiStandin::reply(const QByteArray &method, const QString &path, const Reply &answer) {
  route(method, path, [answer](const Request &) { return answer; });
}

QList<MakerApiStandin::Request> MakerApiStandin::requests(const QString &path) const {
  QList<Request> matching;
  for (const Request &request : m_requests) {
    if (request.path == path) {
      matching.append(request);
    }
  }
  return matching;
}

bool MakerApiStandin::waitForRequests(const QString &path, int count, int timeoutMs) const {
  return QTest::qWaitFor([&] { return requests(path).size() >= count; }, timeoutMs);
}

void MakerApiStandin::accept() {
  while (QTcpSocket *socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    m_buffers[socket] = QByteArray();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      m_buffers.erase(socket);
      socket->deleteLater();
    });
  }
}

void MakerApiStandin::readFrom(QTcpSocket *socket) {
  auto found = m_buffers.find(socket);
  if (found == m_buffers.end()) {
    return;
  }
  QByteArray &buffer = found->second;
  buffer += socket->readAll();
  // One request per connection at a time; the answer closes the connection.
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) {
    return;
  }
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  Request request;
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  const QUrl target(QString::fromLatin1(requestLine.value(1)));
  request.path = target.path();
  request.query = QUrlQuery(target);
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
      continue;
    }
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    request.headers.append(qMakePair(name, value));
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      length = value.toLongLong();
    }
  }
  if (buffer.size() < headEnd + 4 + length) {
    return;
  }
  request.body = buffer.mid(headEnd + 4, length);
  buffer.clear();
  m_requests.append(request);
  answer(socket, request);
}

void MakerApiStandin::answer(QTcpSocket *socket, const Request &request) {
  const auto route = m_routes.find(qMakePair(request.method, request.path));
  const Reply answer =
      route != m_routes.end() ? route->second(request) : envelope(404, QStringLiteral("not found"), nullptr, 404);
  switch (answer.behaviour) {
  case Behaviour::hang:
    return;
  case Behaviour::drop:
    socket->disconnectFromHost();
    return;
  case Behaviour::respond:
  case Behaviour::stallBody:
    break;
  }
  QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
  if (!answer.contentType.isEmpty()) {
    head += "Content-Type: " + answer.contentType + "\r\n";
  }
  head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto &[name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  if (answer.behaviour == Behaviour::stallBody) {
    socket->write(head + answer.body.left(answer.body.size() / 2));
    return;
  }
  socket->write(head + answer.body);
  socket->disconnectFromHost();
}

} // namespace zarv::test
