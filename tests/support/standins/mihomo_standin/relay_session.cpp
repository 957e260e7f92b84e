/*
 * Carries one client connection of the proxy port from handshake to relay. The first byte decides
 * between SOCKS5 and HTTP; the handler for the current phase waits until m_buffer holds a whole
 * message, and both protocols meet in openUpstream. After the connect, bytes pass through
 * forwardToUpstream and forwardToClient, which also feed the session's own counters and the shared
 * ledger. m_phase is the state that every socket and timer callback depends on: it moves to Done
 * before sockets are closed, so that signals arriving late do not restart work. The object frees
 * itself with deleteLater once neither socket is open.
 */
#include "relay_session.h"

#include "proxy_table.h"
#include "standin_log.h"
#include "traffic_ledger.h"

#include <nlohmann/json.hpp>

#include <QTcpSocket>
#include <QtEndian>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace zarv::standin {

namespace {

// Limit for an HTTP head that has not ended yet; it keeps a client that never sends the blank line
// from growing m_buffer without end.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr int kConnectLimitMs = 5000;

// SOCKS5 reply codes (RFC 1928).
constexpr char kSocksOk = 0x00;
constexpr char kSocksGeneralFailure = 0x01;
constexpr char kSocksNotAllowed = 0x02;
constexpr char kSocksHostUnreachable = 0x04;
constexpr char kSocksRefused = 0x05;
constexpr char kSocksCommandUnsupported = 0x07;
constexpr char kSocksAddressUnsupported = 0x08;

QByteArray socksReply(char code) {
  QByteArray reply("\x05", 1);
  reply.append(code);
  reply.append("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  return reply;
}

// The status text doubles as the body: "403 Forbidden" gives 13 characters plus the newline, so
// Content-Length is 14. Each line in extraHeaders must bring its own CRLF, since it is pasted in
// front of Content-Type.
QByteArray httpStatusOnly(const QByteArray &status, const QByteArray &extraHeaders = {}) {
  const QByteArray body = status + "\n";
  return "HTTP/1.1 " + status + "\r\n" + extraHeaders + "Content-Type: text/plain\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// "host:port" with an optional [IPv6] host.
bool splitHostPort(const QString &text, QString *host, quint16 *port) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:8080"
  // splits at index 5 into "[::1]" and 8080, and the brackets are then removed. A colon at index 0
  // means an empty host and fails.
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) {
    return false;
  }
  bool ok = false;
  const uint value = text.mid(colon + 1).toUInt(&ok);
  if (!ok || value == 0 || value > 65535) {
    return false;
  }
  *host = text.left(colon);
  if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']'))) {
    *host = host->mid(1, host->size() - 2);
  }
  *port = static_cast<quint16>(value);
  return true;
}

} // namespace

RelaySession::RelaySession(QTcpSocket *client, const QStringList &authentication, ProxyTable &table,
                           TrafficLedger &ledger, QObject *parent)
    : QObject(parent), m_client(client), m_authentication(authentication), m_table(table), m_ledger(ledger),
      m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_start(QDateTime::currentDateTimeUtc()) {
  // The session becomes the socket's parent, so the socket lives exactly as long as the session
  // unless something deletes it earlier.
  m_client->setParent(this);
  connect(m_client, &QTcpSocket::readyRead, this, &RelaySession::onClientData);
  connect(m_client, &QTcpSocket::disconnected, this, &RelaySession::onSideClosed);
  // Bytes that arrived before the connect above raise no new readyRead, so they are picked up
  // here. The zero timer defers that to the event loop, after the constructor and its caller are
  // finished.
  if (m_client->bytesAvailable() > 0) {
    QTimer::singleShot(0, this, &RelaySession::onClientData);
  }
}

RelaySession::~RelaySession() = default;

std::optional<QHostAddress> RelaySession::loopbackTarget(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
    return QHostAddress(QHostAddress::LocalHost);
  }
  QHostAddress address;
  if (!address.setAddress(host) || !address.isLoopback()) {
    return std::nullopt;
  }
  return address;
}

OrderedJson RelaySession::describe() const {
  OrderedJson chains = OrderedJson::array();
  for (const QString &name : m_chains) {
    chains.push_back(name.toStdString());
  }
  return {{"id", m_id.toStdString()},
          {"metadata",
           {{"network", "tcp"},
            {"type", m_socks ? "Socks5" : "HTTP"},
            {"sourceIP", m_client->peerAddress().toString().toStdString()},
            {"sourcePort", std::to_string(m_client->peerPort())},
            {"host", m_address.toString() == m_host ? "" : m_host.toStdString()},
            {"destinationIP", m_address.toString().toStdString()},
            {"destinationPort", std::to_string(m_port)},
            {"process", ""},
            {"processPath", ""}}},
          {"upload", m_upload},
          {"download", m_download},
          {"start", m_start.toString(Qt::ISODateWithMs).toStdString()},
          {"chains", std::move(chains)},
          {"rule", "Match"},
          {"rulePayload", ""}};
}

void RelaySession::close() {
  // Done comes first because abort can emit disconnected at once; onSideClosed would otherwise
  // still find Relaying and try to forward leftover bytes.
  m_phase = Phase::Done;
  if (m_upstream) {
    m_upstream->abort();
  }
  m_client->abort();
  deleteLater();
}

// During the handshake bytes collect in m_buffer, since a message may arrive in several pieces;
// each call tries the current phase again with all bytes so far. While relaying, the buffer is
// bypassed.
void RelaySession::onClientData() {
  if (m_phase == Phase::Done) {
    return;
  }
  if (m_phase == Phase::Relaying) {
    forwardToUpstream(m_client->readAll());
    return;
  }
  m_buffer.append(m_client->readAll());
  if (m_phase == Phase::Start && !m_buffer.isEmpty()) {
    // A SOCKS5 greeting starts with its version byte 5, which cannot start an HTTP method, so one
    // byte is enough to tell the protocols apart.
    m_socks = m_buffer.at(0) == 0x05;
    m_phase = m_socks ? Phase::SocksMethods : Phase::HttpHead;
  }
  switch (m_phase) {
  case Phase::HttpHead:
    handleHttpHead();
    break;
  case Phase::SocksMethods:
    handleSocksMethods();
    break;
  case Phase::SocksAuth:
    handleSocksAuth();
    break;
  case Phase::SocksRequest:
    handleSocksRequest();
    break;
  default:
    break; // Connecting: bytes wait in m_buffer
  }
}

// An empty list lets everyone in. Otherwise the "user:password" text must equal one entry exactly,
// including case.
bool RelaySession::credentialsAccepted(const QString &userPass) const {
  return m_authentication.isEmpty() || m_authentication.contains(userPass);
}

// Does nothing until the blank line has arrived, then checks the request line, the credentials and
// the target in that order, and prepares in m_pendingUpstream what the target must receive first.
void RelaySession::handleHttpHead() {
  const qsizetype end = m_buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (m_buffer.size() > kMaxHead) {
      failClient("400 Bad Request", 0);
    }
    return;
  }
  const QByteArray head = m_buffer.left(end);
  const QByteArray rest = m_buffer.mid(end + 4);
  m_buffer.clear();
  // Splitting at the newline leaves a carriage return on each line, which trimmed() removes.
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray &line : lines) {
    line = line.trimmed();
  }
  // The parts must be separated by single spaces; a double space yields an empty fourth part and
  // thus a 400.
  const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
  if (requestLine.size() != 3) {
    failClient("400 Bad Request", 0);
    return;
  }
  QByteArray authorization;
  QList<QByteArray> kept;
  for (const QByteArray &line : std::as_const(lines)) {
    const qsizetype colon = line.indexOf(':');
    // Header names are compared in lower case because HTTP ignores their case. The credentials and
    // the connection headers concern only the hop between client and proxy, so they are not copied
    // to the request for the target.
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "proxy-authorization") {
      authorization = line.mid(colon + 1).trimmed();
    } else if (name != "proxy-connection" && name != "connection" && name != "keep-alive") {
      kept.append(line);
    }
  }
  if (!m_authentication.isEmpty()) {
    const QString userPass = authorization.startsWith("Basic ")
                                 ? QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6).trimmed()))
                                 : QString();
    if (!credentialsAccepted(userPass)) {
      // Done makes onClientData ignore whatever the client still sends. disconnectFromHost lets
      // the queued 407 go out before the socket closes.
      m_phase = Phase::Done;
      m_client->write(httpStatusOnly("407 Proxy Authentication Required",
                                     "Proxy-Authenticate: Basic realm=\"mihomo\"\r\n"));
      m_client->disconnectFromHost();
      return;
    }
  }

  const QByteArray method = requestLine[0];
  const QString target = QString::fromUtf8(requestLine[1]);
  QString host;
  quint16 port = 0;
  m_connectMethod = method == "CONNECT";
  if (m_connectMethod) {
    if (!splitHostPort(target, &host, &port)) {
      failClient("400 Bad Request", 0);
      return;
    }
    // Bytes behind the CONNECT head already belong to the tunnel, for instance a TLS hello sent
    // without waiting for the answer.
    m_pendingUpstream = rest;
  } else {
    // A plain forward request: the target server gets the origin form of
    // the request and closes after one answer, so one client connection is
    // one relayed request.
    const QUrl url(target);
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
      failClient("400 Bad Request", 0);
      return;
    }
    host = url.host();
    port = static_cast<quint16>(url.port(80));
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty()) {
      path = "/";
    }
    if (url.hasQuery()) {
      path += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray rewritten = method + " " + path + " " + requestLine[2] + "\r\n";
    for (const QByteArray &line : std::as_const(kept)) {
      rewritten += line + "\r\n";
    }
    rewritten += "Connection: close\r\n\r\n";
    // The rest is the part of the request body that came along with the head; later body bytes
    // wait in m_buffer until the connection stands.
    m_pendingUpstream = rewritten + rest;
  }
  openUpstream(host, port);
}

// The greeting is the version, a count and that many method bytes: 05 02 00 02 offers two methods
// and needs four bytes. The cast to uchar matters where char is signed, because a count above 127
// would turn negative.
void RelaySession::handleSocksMethods() {
  if (m_buffer.size() < 2 || m_buffer.size() < 2 + static_cast<uchar>(m_buffer.at(1))) {
    return;
  }
  const QByteArray methods = m_buffer.mid(2, static_cast<uchar>(m_buffer.at(1)));
  m_buffer.remove(0, 2 + methods.size());
  // Method 0 is "no authentication", 2 is "user name and password". Exactly one is acceptable,
  // depending on whether accounts are set; 0xff in the reply tells the client that it was not
  // offered.
  const char wanted = m_authentication.isEmpty() ? 0x00 : 0x02;
  if (!methods.contains(wanted)) {
    m_phase = Phase::Done;
    m_client->write(QByteArray("\x05\xff", 2));
    m_client->disconnectFromHost();
    return;
  }
  m_client->write(QByteArray("\x05", 1) + QByteArray(1, wanted));
  m_phase = wanted == 0x02 ? Phase::SocksAuth : Phase::SocksRequest;
  // A client may send its next message together with this one. Those bytes have left the socket
  // already and would raise no further readyRead, so the next handler runs right away.
  if (!m_buffer.isEmpty()) {
    m_phase == Phase::SocksAuth ? handleSocksAuth() : handleSocksRequest();
  }
}

void RelaySession::handleSocksAuth() {
  // RFC 1929: 01, user length, user, password length, password.
  if (m_buffer.size() < 2) {
    return;
  }
  // For user "ab" and password "xyz" the message has 3 + 2 + 3 = 8 bytes: the password length is
  // at index 4 and the password starts at index 5. Each length is read only after the size check
  // that covers it.
  const int userLength = static_cast<uchar>(m_buffer.at(1));
  if (m_buffer.size() < 3 + userLength) {
    return;
  }
  const int passLength = static_cast<uchar>(m_buffer.at(2 + userLength));
  if (m_buffer.size() < 3 + userLength + passLength) {
    return;
  }
  const QString userPass = QString::fromUtf8(m_buffer.mid(2, userLength)) + QLatin1Char(':') +
                           QString::fromUtf8(m_buffer.mid(3 + userLength, passLength));
  m_buffer.remove(0, 3 + userLength + passLength);
  if (!credentialsAccepted(userPass)) {
    m_phase = Phase::Done;
    // This exchange has its own version number 1, not 5; any status other than zero means failure.
    m_client->write(QByteArray("\x01\x01", 2));
    m_client->disconnectFromHost();
    return;
  }
  m_client->write(QByteArray("\x01\x00", 2));
  m_phase = Phase::SocksRequest;
  if (!m_buffer.isEmpty()) {
    handleSocksRequest();
  }
}

// Five bytes are the minimum because byte 4 holds the name length when the address type is 3. For
// "localhost" the address takes 1 + 9 = 10 bytes, the port sits at indexes 14 and 15, and the
// request is 16 bytes long.
void RelaySession::handleSocksRequest() {
  if (m_buffer.size() < 5) {
    return;
  }
  const char command = m_buffer.at(1);
  const char type = m_buffer.at(3);
  qsizetype addressLength = 0;
  if (type == 0x01) {
    addressLength = 4;
  } else if (type == 0x04) {
    addressLength = 16;
  } else if (type == 0x03) {
    addressLength = 1 + static_cast<uchar>(m_buffer.at(4));
  } else {
    failClient({}, kSocksAddressUnsupported);
    return;
  }
  if (m_buffer.size() < 4 + addressLength + 2) {
    return;
  }
  const QByteArray raw = m_buffer.mid(4, addressLength);
  // The port is sent high byte first: 1F 90 gives 0x1F90, which is 8080.
  const quint16 port = static_cast<quint16>((static_cast<uchar>(m_buffer.at(4 + addressLength)) << 8) |
                                            static_cast<uchar>(m_buffer.at(5 + addressLength)));
  m_pendingUpstream = m_buffer.mid(6 + addressLength);
  m_buffer.clear();
  // Only CONNECT is served; the other commands get a reply of their own kind.
  if (command != 0x01) {
    failClient({}, kSocksCommandUnsupported);
    return;
  }
  QString host;
  if (type == 0x01) {
    // The four bytes are in network order, while QHostAddress expects a host-order number: 7F 00
    // 00 01 becomes 127.0.0.1.
    host = QHostAddress(qFromBigEndian<quint32>(raw.constData())).toString();
  } else if (type == 0x04) {
    host = QHostAddress(reinterpret_cast<const quint8 *>(raw.constData())).toString();
  } else {
    host = QString::fromUtf8(raw.mid(1));
  }
  openUpstream(host, port);
}

// The target and the chain are checked before a socket exists, so a refused request opens no
// connection. The chain is fixed here; a group switched later does not change what this session
// reports or which outbound its bytes are counted for.
void RelaySession::openUpstream(const QString &host, quint16 port) {
  m_host = host;
  m_port = port;
  const std::optional<QHostAddress> address = loopbackTarget(host);
  if (!address) {
    refuse(host, port, QStringLiteral("only loopback targets are relayed"));
    return;
  }
  m_chains = m_table.relayChains();
  // The first chain entry is the outbound itself. The prefix test also covers names such as
  // "REJECT-DROP".
  if (m_chains.value(0).startsWith(QLatin1String("REJECT"))) {
    refuse(host, port, QStringLiteral("rejected by %1").arg(m_chains.value(0)));
    return;
  }
  m_address = *address;
  // Must be set before connectToHost, as onUpstreamFailed ignores errors in any other phase.
  m_phase = Phase::Connecting;
  m_upstream = new QTcpSocket(this);
  m_connectTimer = new QTimer(this);
  m_connectTimer->setSingleShot(true);
  connect(m_connectTimer, &QTimer::timeout, this, [this] { onUpstreamFailed(true); });
  connect(m_upstream, &QTcpSocket::connected, this, &RelaySession::onUpstreamConnected);
  connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] { onUpstreamFailed(false); });
  connect(m_upstream, &QTcpSocket::readyRead, this, [this] { forwardToClient(m_upstream->readAll()); });
  connect(m_upstream, &QTcpSocket::disconnected, this, &RelaySession::onSideClosed);
  m_connectTimer->start(kConnectLimitMs);
  m_upstream->connectToHost(m_address, m_port);
}

void RelaySession::onUpstreamConnected() {
  m_connectTimer->stop();
  m_phase = Phase::Relaying;
  // Registered only now, so attempts that fail to connect do not appear among the live
  // connections.
  m_ledger.addLive(this);
  StandinLog::info(QStringLiteral("[TCP] %1:%2 --> %3:%4 match Match using %5")
                       .arg(m_client->peerAddress().toString())
                       .arg(m_client->peerPort())
                       .arg(m_host)
                       .arg(m_port)
                       .arg(m_chains.value(0)));
  // The success reply has to precede relayed bytes. A plain HTTP request gets none, because the
  // target's own response is the answer.
  if (m_socks) {
    m_client->write(socksReply(kSocksOk));
  } else if (m_connectMethod) {
    m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
  }
  // The order is the order of arrival: the prepared head and early bytes, then what came in while
  // connecting, then what is still unread in the socket.
  QByteArray early = m_pendingUpstream + m_buffer + m_client->readAll();
  m_pendingUpstream.clear();
  m_buffer.clear();
  if (!early.isEmpty()) {
    forwardToUpstream(early);
  }
}

void RelaySession::onUpstreamFailed(bool timedOut) {
  // Qt also reports a peer's normal close as an error, which arrives while relaying and belongs to
  // onSideClosed. The check also keeps timeout and error from both answering the client.
  if (m_phase != Phase::Connecting) {
    return;
  }
  m_connectTimer->stop();
  StandinLog::warning(QStringLiteral("[TCP] dial %1:%2 error: %3").arg(m_host).arg(m_port).arg(
      timedOut ? QStringLiteral("i/o timeout") : m_upstream->errorString()));
  const bool refused = m_upstream->error() == QAbstractSocket::ConnectionRefusedError;
  m_phase = Phase::Done;
  m_upstream->abort();
  failClient("502 Bad Gateway", timedOut ? kSocksHostUnreachable : refused ? kSocksRefused : kSocksGeneralFailure);
}

void RelaySession::forwardToUpstream(const QByteArray &bytes) {
  if (bytes.isEmpty() || !m_upstream) {
    return;
  }
  m_upstream->write(bytes);
  m_upload += bytes.size();
  // Bytes count as soon as they are handed to the socket, including a rewritten request head, so
  // the upload can differ from what the client sent.
  m_ledger.count(m_chains.value(0), bytes.size(), 0);
}

void RelaySession::forwardToClient(const QByteArray &bytes) {
  if (bytes.isEmpty()) {
    return;
  }
  m_client->write(bytes);
  m_download += bytes.size();
  m_ledger.count(m_chains.value(0), 0, bytes.size());
}

// Runs for whichever side closes first, and again when the other follows; only the call that finds
// both closed frees the session.
void RelaySession::onSideClosed() {
  if (m_phase == Phase::Relaying) {
    // Pass on what is still buffered, then let the other side finish its
    // writes before it closes.
    forwardToClient(m_upstream->readAll());
    forwardToUpstream(m_client->readAll());
  }
  const bool connecting = m_phase == Phase::Connecting;
  m_phase = Phase::Done;
  if (connecting) {
    m_connectTimer->stop();
    m_upstream->abort();
  }
  const bool clientOpen = m_client->state() != QAbstractSocket::UnconnectedState;
  const bool upstreamOpen = m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState;
  if (clientOpen) {
    m_client->disconnectFromHost();
  }
  if (upstreamOpen) {
    m_upstream->disconnectFromHost();
  }
  // The states are read again because disconnectFromHost closes at once when nothing is left to
  // write. Otherwise the later disconnected signal leads back here.
  const bool stillOpen = m_client->state() != QAbstractSocket::UnconnectedState ||
                         (m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState);
  if (!stillOpen) {
    deleteLater();
  }
}

void RelaySession::refuse(const QString &host, quint16 port, const QString &reason) {
  StandinLog::warning(QStringLiteral("[TCP] %1:%2 --> %3:%4 refused: %5")
                          .arg(m_client->peerAddress().toString())
                          .arg(m_client->peerPort())
                          .arg(host)
                          .arg(port)
                          .arg(reason));
  failClient("403 Forbidden", kSocksNotAllowed);
}

// Uses one of its two arguments, depending on m_socks, so callers that know the protocol pass an
// empty status or code 0 for the other.
void RelaySession::failClient(const QByteArray &httpStatus, char socksReplyCode) {
  m_phase = Phase::Done;
  m_client->write(m_socks ? socksReply(socksReplyCode) : httpStatusOnly(httpStatus));
  m_client->disconnectFromHost();
  // A client that is already closed sends no further disconnected signal, so the session has to be
  // released here.
  if (m_client->state() == QAbstractSocket::UnconnectedState) {
    deleteLater();
  }
}

} // namespace zarv::standin
