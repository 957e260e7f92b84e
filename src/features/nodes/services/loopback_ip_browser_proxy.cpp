/*
 * Listens on a free loopback port and relays permitted CONNECT requests through a second CONNECT
 * to the upstream proxy on the same machine. serve drives each connection through three phases:
 * reading the client's request head, connecting and authenticating upstream, then copying bytes
 * both ways. The phase is held in a State shared by the socket callbacks, and everything runs on
 * signals without blocking. The password is added only on the upstream side. The browser lookup at
 * the end gives fixed negative answers.
 */
#include "features/nodes/services/loopback_ip_browser_proxy.h"

#include "base/exceptions.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace zarv {

namespace {

// Limits only the TCP connect to the upstream; the timer is stopped as soon as that succeeds.
constexpr int kUpstreamConnectMs = 3000;

} // namespace

const QSet<QString> &LoopbackIPBrowserProxy::allowedHosts() {
  static const QSet<QString> hosts{
      // IP-information services (the sources node records name).
      QStringLiteral("ping0.cc"),
      QStringLiteral("ippure.com"),
      // One IP-echo service: dual-stack, IPv4 only, IPv6 only.
      QStringLiteral("api64.ipify.org"),
      QStringLiteral("api.ipify.org"),
      QStringLiteral("api6.ipify.org"),
      // Further IP-echo services.
      QStringLiteral("ifconfig.me"),
      QStringLiteral("icanhazip.com"),
  };
  return hosts;
}

LoopbackIPBrowserProxy::LoopbackIPBrowserProxy(const QString &password, quint16 upstreamPort, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_upstreamPort(upstreamPort),
      m_authorization((QStringLiteral("zarv:") + password).toUtf8().toBase64()) {
  // Port 0 lets the system choose a free port, which browserProxy reads back from the server.
  if (!m_server->listen(QHostAddress::LocalHost, 0)) {
    throw StateError(QStringLiteral("Cannot listen on 127.0.0.1: ") + m_server->errorString());
  }
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
    // One signal may stand for several waiting clients, so the queue is drained each time.
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
      serve(client);
    }
  });
}

LoopbackIPBrowserProxy::~LoopbackIPBrowserProxy() = default;

// The port is 0 once close has been called, since the server no longer listens.
NodeIPBrowserProxy LoopbackIPBrowserProxy::browserProxy() const { return {m_server->serverPort()}; }

void LoopbackIPBrowserProxy::close() { m_server->close(); }

void LoopbackIPBrowserProxy::serve(QTcpSocket *client) {
  // The connection's state lives with the client socket; the upstream socket
  // is its child, so closing the client ends both.
  client->setParent(this);
  // The socket now belongs to the proxy object and not to the server, and frees itself when it
  // disconnects; destroying the proxy ends those still open.
  connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  struct State {
    QByteArray head;
    QByteArray upstreamHead;
    QTcpSocket *upstream = nullptr;
    bool connected = false; // upstream connected and our CONNECT sent
    bool tunnel = false;
    // The client's bytes after its request head, held until the upstream is
    // connected: sent earlier they would reach it before our CONNECT.
    QByteArray early;
    bool closing = false;
  };
  auto state = std::make_shared<State>();
  const QPointer<QTcpSocket> peer(client);
  // Aborting discards unsent data, unlike disconnectFromHost, which first writes it out. The
  // guarded pointer makes a late call harmless after the client is gone.
  const auto drop = [peer] {
    if (peer) {
      peer->abort();
      peer->deleteLater();
    }
  };
  connect(client, &QTcpSocket::readyRead, client, [this, client, state, drop, peer] {
    // An upstream socket exists only after the head was accepted, so from here on the client's
    // bytes are opaque and are forwarded or held, not parsed.
    if (state->upstream != nullptr) {
      if (state->connected) {
        state->upstream->write(client->readAll());
      } else {
        state->early += client->readAll();
      }
      return;
    }
    state->head += client->readAll();
    // The head may arrive in several reads and is gathered until its blank line. The limit counts
    // all bytes gathered so far, so a client that never finishes its head cannot grow the buffer
    // without end.
    if (state->head.size() > kMaxHeadBytes) {
      drop();
      return;
    }
    const qsizetype end = state->head.indexOf("\r\n\r\n");
    if (end < 0) {
      return;
    }
    const QString firstLine = QString::fromLatin1(state->head.left(end)).split(QStringLiteral("\r\n")).constFirst();
    static const QRegularExpression pattern(QStringLiteral("^CONNECT ([A-Za-z0-9.-]+):443 HTTP/1\\.[01]$"));
    // "CONNECT API.ipify.org:443 HTTP/1.1" yields "api.ipify.org" and passes. Another method or
    // port does not match, leaving an empty host that is not in the set and gets the 403.
    const QRegularExpressionMatch match = pattern.match(firstLine);
    const QString host = match.hasMatch() ? match.captured(1).toLower() : QString();
    if (!allowedHosts().contains(host)) {
      client->write("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
      client->disconnectFromHost();
      return;
    }
    // If the blank line starts at offset 76, the head ends at 80 and everything from byte 80 on
    // belongs to the tunnel.
    state->early = state->head.mid(end + 4);
    state->head.clear();
    auto *upstream = new QTcpSocket(client);
    state->upstream = upstream;
    auto *limit = new QTimer(upstream);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, upstream, drop);
    limit->start(kUpstreamConnectMs);
    connect(upstream, &QTcpSocket::connected, upstream, [this, upstream, limit, host, state] {
      limit->stop();
      const QByteArray target = host.toLatin1() + ":443";
      // The CONNECT must be written first, then the held bytes, and only then is connected set, so
      // that later client data lines up behind both.
      upstream->write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Authorization: Basic " +
                      m_authorization + "\r\n\r\n");
      upstream->write(state->early);
      state->early.clear();
      state->connected = true;
    });
    const auto pump = [upstream, state, drop, peer] {
      if (!peer) {
        return;
      }
      if (state->tunnel) {
        peer->write(upstream->readAll());
        return;
      }
      // Until the upstream accepts, its answer is gathered here. A status other than 200, such as
      // 407, drops the client without passing the answer on; on 200 the whole buffer is forwarded,
      // including tunnel bytes that came with the head.
      state->upstreamHead += upstream->readAll();
      if (state->upstreamHead.size() > kMaxHeadBytes) {
        drop();
        return;
      }
      const qsizetype headEnd = state->upstreamHead.indexOf("\r\n\r\n");
      if (headEnd < 0) {
        return;
      }
      static const QRegularExpression ok(QStringLiteral("^HTTP/1\\.[01] 200\\b"));
      const QString status = QString::fromLatin1(state->upstreamHead.left(state->upstreamHead.indexOf("\r\n")));
      if (!ok.match(status).hasMatch()) {
        drop();
        return;
      }
      state->tunnel = true;
      peer->write(state->upstreamHead);
      state->upstreamHead.clear();
    };
    connect(upstream, &QTcpSocket::readyRead, upstream, pump);
    // The upstream ended the tunnel: what it sent reaches the client before
    // the client's side is closed.
    const auto finish = [upstream, state, drop, peer, pump] {
      // A remote close arrives as both an error and a disconnect, and the second call must do
      // nothing.
      if (state->closing) {
        return;
      }
      state->closing = true;
      // The last bytes may complete the upstream's head and open the tunnel, so the tunnel flag is
      // tested only after this call.
      pump();
      if (!state->tunnel || !peer) {
        drop();
        return;
      }
      peer->write(upstream->readAll());
      peer->disconnectFromHost();
    };
    connect(upstream, &QTcpSocket::disconnected, upstream, finish);
    connect(upstream, &QTcpSocket::errorOccurred, upstream, [finish, drop](QAbstractSocket::SocketError error) {
      // A close by the upstream is reported as an error first: its last
      // bytes still go to the client.
      if (error == QAbstractSocket::RemoteHostClosedError) {
        finish();
      } else {
        drop();
      }
    });
    upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
  });
}

std::optional<NodeIPBrowserResult> NodeIPBrowser::lookup() { return std::nullopt; }

bool NodeIPBrowser::canLookUp() { return false; }

} // namespace zarv
