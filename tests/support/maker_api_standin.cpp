#include "support/maker_api_standin.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "base/api/zarv_free_transport.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <vector>

namespace zarv::test {

namespace {

// Codes not listed, such as the 302 of the redirects below, get a filler word; HTTP clients go by
// the number.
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
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Starting a minute in the past keeps the certificate from counting as not yet valid when it is
  // used at once.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME *name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  // The signature covers the fields set above, so signing comes last. Issuer and subject are the
  // same name, and the key signs its own certificate.
  X509_sign(certificate, key, EVP_sha256());

  auto pem = [](auto write) {
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the text out, because `data` points into the memory that BIO_free releases.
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
  // On the server side this means that clients are not asked for a certificate.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

template <typename Write> QByteArray pemOf(Write write) {
  BIO *bio = BIO_new(BIO_s_mem());
  write(bio);
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QByteArray text(data, size);
  BIO_free(bio);
  return text;
}

// Builds one extension from OpenSSL's configuration syntax and adds it. No configuration database
// is attached, so `value` must be complete in itself. X509_add_ext stores a copy, which is why the
// extension is freed here. Call it before signing, and after the subject's public key is set,
// since "hash" is computed from that key.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Returns a certificate without issuer, extensions or signature. The caller adds these in that
// order and frees the result with X509_free.
X509 *newCertificate(EVP_PKEY *key, const char *commonName, long serial) {
  X509 *certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
  return certificate;
}

// A test certificate authority and a server certificate for 127.0.0.1 that
// it issued. Returns the server's configuration and the authority.
QPair<QSslConfiguration, QSslCertificate> authorityIssuedConfiguration() {
  EVP_PKEY *authorityKey = EVP_EC_gen("P-256");
  X509 *authority = newCertificate(authorityKey, "Zarv test authority", 1);
  X509_set_issuer_name(authority, X509_get_subject_name(authority));
  addExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server certificate is built: its authority key identifier is taken
  // from this one, and "keyid:always" fails without it.
  addExtension(authority, authority, NID_subject_key_identifier, "hash");
  X509_sign(authority, authorityKey, EVP_sha256());

  EVP_PKEY *serverKey = EVP_EC_gen("P-256");
  X509 *server = newCertificate(serverKey, "127.0.0.1", 2);
  X509_set_issuer_name(server, X509_get_subject_name(authority));
  addExtension(server, authority, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, authority, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(server, authority, NID_ext_key_usage, "serverAuth");
  addExtension(server, authority, NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, not the server's own; this is what makes the chain verify.
  X509_sign(server, authorityKey, EVP_sha256());

  const QByteArray authorityPem = pemOf([&](BIO *bio) { PEM_write_bio_X509(bio, authority); });
  const QByteArray serverPem = pemOf([&](BIO *bio) { PEM_write_bio_X509(bio, server); });
  const QByteArray keyPem =
      pemOf([&](BIO *bio) { PEM_write_bio_PrivateKey(bio, serverKey, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(server);
  X509_free(authority);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(authorityKey);

  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(serverPem, QSsl::Pem));
  configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  // The server presents just its own certificate, so a client has to be given the authority to
  // accept the connection.
  return {configuration, QSslCertificate(authorityPem, QSsl::Pem)};
}

QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count);
  return bytes;
}

// AES-256-GCM: ciphertext followed by the 16-byte tag.
QByteArray sealGcm(const QByteArray &key, const QByteArray &iv, const QByteArray &plain, const QByteArray &aad) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
  // GCM ciphertext is as long as the plaintext, and the tag adds 16 bytes: 5 bytes of input give
  // 21 of output.
  QByteArray out(plain.size() + 16, Qt::Uninitialized);
  int length = 0;
  int total = 0;
  // The cipher is chosen first without key or IV, because the IV length has to be set before the
  // IV itself is passed.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, u(key), u(iv));
  // A null output marks this input as additional data: it is authenticated but not part of the
  // result.
  EVP_EncryptUpdate(ctx, nullptr, &length, u(aad), static_cast<int>(aad.size()));
  if (!plain.isEmpty()) {
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, u(plain),
                      static_cast<int>(plain.size()));
    total = length;
  }
  // Writes no further bytes in GCM mode, but completes the tag, which can be read only after this
  // call.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &length);
  total += length;
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + total);
  EVP_CIPHER_CTX_free(ctx);
  out.truncate(total + 16);
  return out;
}

} // namespace

// Returns the first header of that name, ignoring case. An absent header and one with an empty
// value both give an empty result; hasHeader tells them apart.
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

// `code` goes into the JSON body and `status` into the HTTP status line. They are independent, so
// an error code can travel in an answer with status 200.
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

// Throws if no port can be opened. The authority certificate object exists for every transport,
// but stays null except with tlsTestAuthority, so authorityCertificate() can always copy it.
MakerApiStandin::MakerApiStandin(Transport transport)
    : m_transport(transport), m_authority(std::make_unique<QSslCertificate>()) {
  if (transport == Transport::tlsSelfSigned) {
    auto *server = new QSslServer(this);
    server->setSslConfiguration(selfSignedConfiguration());
    m_server = server;
  } else if (transport == Transport::tlsTestAuthority) {
    auto *server = new QSslServer(this);
    const auto [configuration, authority] = authorityIssuedConfiguration();
    server->setSslConfiguration(configuration);
    *m_authority = authority;
    m_server = server;
  } else {
    m_server = new QTcpServer(this);
  }
  if (!m_server->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("the maker API stand-in cannot listen on 127.0.0.1");
  }
  // This signal comes once a connection is in the pending queue, which for a TLS server is after
  // the handshake; newConnection does not promise that.
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &MakerApiStandin::accept);
  installDefaultRoutes();
}

MakerApiStandin::~MakerApiStandin() {
  std::vector<QTcpSocket *> sockets;
  for (const auto &entry : m_buffers) {
    sockets.push_back(entry.first);
  }
  // The map is emptied and the handlers are disconnected before the aborts, since the
  // `disconnected` handler would otherwise erase entries during teardown. The sockets are children
  // of this object and are deleted with it.
  m_buffers.clear();
  for (QTcpSocket *socket : sockets) {
    socket->disconnect(this);
    socket->abort();
  }
}

// These are ordinary routes: a test that sets the same method and path again replaces them.
void MakerApiStandin::installDefaultRoutes() {
  reply("POST", QStringLiteral("/api/client/devices/report"), success(nullptr));
  reply("POST", QLatin1String(kImportsPath), success(OrderedJson{{"accepted", true}}));
}

QString MakerApiStandin::securePath(const QString &operation) {
  return QLatin1String(ZarvFreeTransport::kSecurePath) + operation;
}

QList<OrderedJson> MakerApiStandin::importEvents() const {
  QList<OrderedJson> events;
  for (const Request &request : requests(QLatin1String(kImportsPath))) {
    events.append(zarv::json::parse(request.body));
  }
  return events;
}

// Has to run before answerFree can be reached, as that dereferences `m_free`; the routes are
// therefore added here and not among the default ones. A second call replaces the service.
void MakerApiStandin::serveFreeService(FreeService service) {
  m_free = std::make_shared<FreeService>(std::move(service));
  route("POST", securePath(QStringLiteral("session")),
        [this](const Request &request) { return answerFree(QStringLiteral("session"), request); });
  for (const QString operation : {QStringLiteral("catalog"), QStringLiteral("verified")}) {
    route("GET", securePath(operation), [this, operation](const Request &request) { return answerFree(operation, request); });
  }
}

// Checks the signature first, then builds the answer. Keys form a chain: the base key and the
// token give the session key, which in turn gives the response key. A session request is answered
// with a plain JSON record, the other operations with a sealed one.
MakerApiStandin::Reply MakerApiStandin::answerFree(const QString &operation, const Request &request) {
  const FreeService &free = *m_free;
  const qint64 now = free.now ? free.now() : QDateTime::currentSecsSinceEpoch();
  const QString token = QString::fromUtf8(request.header("X-Zarv-Session"));
  const bool session = operation == QLatin1String("session");
  // Every request must be signed as the service expects.
  const QString canonical = ZarvFreeTransport::canonicalRequest(
      free.requestLabel, request.method, request.path, QString::fromLatin1(request.header("X-Zarv-Time")),
      QString::fromLatin1(request.header("X-Zarv-Nonce")), token, request.body);
  const QByteArray sessionKey = ZarvFreeTransport::mac(free.baseKey, free.sessionLabel + QLatin1Char('\n') + token);
  // A session request has no token yet, so it is signed with the base key; later requests are
  // signed with the key derived from their token.
  const QByteArray signingKey = session ? free.baseKey : sessionKey;
  if (request.header("X-Zarv-Key-ID") != free.keyId.toUtf8() ||
      request.header("X-Zarv-Signature") != ZarvFreeTransport::encode(ZarvFreeTransport::mac(signingKey, canonical)).toLatin1() ||
      (session ? !token.isEmpty() : token.isEmpty())) {
    return envelope(401, QStringLiteral("bad signature"), nullptr, 401);
  }
  const auto redirect = [this] {
    Reply moved = raw(302, "text/plain", "moved");
    // Points back to this server, so a client that follows the redirect leaves a request for
    // /elsewhere in the record.
    moved.headers.append({"Location", origin().toString().toLatin1() + "/elsewhere"});
    return moved;
  };
  if (session) {
    if (m_freeTamper == FreeTamper::sessionRedirect) {
      return redirect();
    }
    // With `now` at 1000 and a lifetime of 60, the token is "tok-1000-" plus 12 random hex digits
    // and `expires_at` is 1060. The random part keeps two tokens of the same second apart.
    OrderedJson record = {{"version", 1}, {"token", "tok-" + QString::number(now).toStdString() + "-" +
                                                        randomBytes(6).toHex().toStdString()},
                          {"expires_at", now + free.sessionLifetime}};
    switch (m_freeTamper) {
    case FreeTamper::emptyToken: record["token"] = ""; break;
    case FreeTamper::token512: record["token"] = std::string(512, 'a'); break;
    case FreeTamper::token513: record["token"] = std::string(513, 'a'); break;
    case FreeTamper::nonStringToken: record["token"] = 7; break;
    case FreeTamper::expiresNow: record["expires_at"] = now; break;
    case FreeTamper::expiresNextSecond: record["expires_at"] = now + 1; break;
    // A whole value, but written as a floating-point number, so its JSON type is not integer.
    case FreeTamper::fractionalExpiry: record["expires_at"] = 1.5e9; break;
    case FreeTamper::sessionVersion2: record["version"] = 2; break;
    // The remaining settings concern the other operations; the session itself is then granted
    // normally, so that the client gets that far.
    default: break;
    }
    return json(200, record);
  }
  if (m_freeTamper == FreeTamper::operationRedirect) {
    return redirect();
  }
  if (m_freeTamper == FreeTamper::oversizedBody) {
    // One byte more than 12 MiB (12 * 1024 * 1024).
    return raw(200, "application/json", QByteArray(12582912 + 1, 'x'));
  }
  // Sends the previous sealed answer again unchanged. Its additional data was the earlier request,
  // so it does not open for one with another nonce. Before the first sealed answer there is
  // nothing to replay, and a normal one is made.
  if (m_freeTamper == FreeTamper::replayEnvelope && !m_lastEnvelope.isEmpty()) {
    return raw(200, "application/json", m_lastEnvelope);
  }
  QByteArray plain = operation == QLatin1String("catalog") ? free.catalog : free.verifiedPayload.toUtf8();
  if (operation == QLatin1String("catalog") && m_freeTamper == FreeTamper::catalogWithoutList) {
    plain = R"({"subscriptions": {}})";
  }
  if (m_freeTamper == FreeTamper::emptyPlaintext) {
    // The empty text is still sealed correctly, which leaves a ciphertext of just the 16-byte tag.
    plain.clear();
  }
  const QByteArray responseKey = ZarvFreeTransport::mac(sessionKey, free.responseLabel);
  QByteArray iv = randomBytes(12);
  // The canonical request serves as additional data, which ties the answer to exactly this
  // request.
  QByteArray sealed = sealGcm(responseKey, iv, plain, canonical.toUtf8());
  OrderedJson answer = {{"v", 1}, {"alg", "A256GCM"}};
  // The damage is done after sealing, so a client meets one wrong detail in an otherwise correct
  // answer. The IV goes from 12 bytes to 11 or 13, and a ciphertext of 15 bytes is too short to
  // hold even the tag.
  switch (m_freeTamper) {
  case FreeTamper::shortIv: iv = iv.left(11); break;
  case FreeTamper::longIv: iv.append('\x01'); break;
  case FreeTamper::shortCiphertext: sealed = sealed.left(15); break;
  // The last byte belongs to the tag: one changed bit makes authentication fail while the lengths
  // stay right.
  case FreeTamper::flippedTag: sealed[sealed.size() - 1] = char(sealed.back() ^ 0x01); break;
  case FreeTamper::wrongAlgorithm: answer["alg"] = "A128GCM"; break;
  default: break;
  }
  answer["iv"] = ZarvFreeTransport::encode(iv).toStdString();
  answer["ciphertext"] = ZarvFreeTransport::encode(sealed).toStdString();
  const QByteArray body = zarv::json::toBytes(answer);
  // Kept for replayEnvelope, in the form that was sent, damage included.
  m_lastEnvelope = body;
  return raw(200, "application/json", body);
}

quint16 MakerApiStandin::port() const { return m_server->serverPort(); }

// Gives the server's own certificate, also when the test authority issued it; null over plain
// HTTP, where the cast fails.
QSslCertificate MakerApiStandin::certificate() const {
  const auto *server = qobject_cast<QSslServer *>(m_server);
  return server ? server->sslConfiguration().localCertificate() : QSslCertificate();
}

QSslCertificate MakerApiStandin::authorityCertificate() const { return *m_authority; }

QUrl MakerApiStandin::origin() const {
  const QString scheme = m_transport == Transport::http ? QStringLiteral("http") : QStringLiteral("https");
  return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

QUrl MakerApiStandin::apiBase() const { return QUrl(origin().toString() + QStringLiteral("/api")); }

// The key is the exact method and path without the query; setting it again replaces the handler.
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
    // The entry must exist before data is handled, because readFrom ignores sockets without one.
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
  // Path and query are kept apart, so "/a?x=1" is routed and found by requests() as "/a".
  request.path = target.path();
  request.query = QUrlQuery(target);
  // A request without Content-Length is taken to have no body.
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
  // With a 100-byte head and Content-Length 20, 124 bytes are needed. Until then this parse is
  // thrown away and the head is read again when more arrives, so a request is recorded once.
  if (buffer.size() < headEnd + 4 + length) {
    return;
  }
  request.body = buffer.mid(headEnd + 4, length);
  buffer.clear();
  // Recorded before it is answered, so requests that hang, are dropped or have no route also
  // count, and a handler can already find its own request.
  m_requests.append(request);
  answer(socket, request);
}

void MakerApiStandin::answer(QTcpSocket *socket, const Request &request) {
  const auto route = m_routes.find(qMakePair(request.method, request.path));
  const Reply answer =
      route != m_routes.end() ? route->second(request) : envelope(404, QStringLiteral("not found"), nullptr, 404);
  switch (answer.behaviour) {
  case Behaviour::hang:
    // The socket stays open until the client gives up or the destructor aborts it.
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
  // Announces the full length for stallBody as well: of an 11-byte body 5 bytes are sent, and the
  // client keeps waiting for the other 6.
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
  // Closes only after the queued bytes have been written, so the answer arrives whole.
  socket->disconnectFromHost();
}

} // namespace zarv::test
