#include "support/event_wait.h"
#include "features/nodes/services/loopback_ip_browser_proxy.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

// The private core's mixed port: records what arrives and answers the
// CONNECT with the given status line, then echoes.
class Upstream : public QObject {
public:
  // Port 0 lets the system choose a free port, which port() reports afterwards. The status is
  // given without its line ending; the blank line is added when it is sent.
  explicit Upstream(QByteArray status) : m_status(std::move(status)) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Qt makes the socket a child of the server. Taking it over ties its lifetime to this
        // object instead.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray chunk = socket->readAll();
          received += chunk;
          // Tests the collected bytes, not the chunk, so a head split over several reads is still
          // recognised. The answered flag and the buffer belong to the whole object, not to one
          // socket, so use one instance for one tunnel.
          if (!m_answered && received.contains("\r\n\r\n")) {
            m_answered = true;
            socket->write(m_status + "\r\n\r\n");
          } else if (m_answered && !received.endsWith("\r\n\r\n")) {
            // Bytes that arrive in the same read as the end of the head are recorded but not
            // echoed. Whether early client data is echoed therefore depends on how the reads fall.
            socket->write("echo:" + chunk);
          }
        });
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }
  QByteArray received;

private:
  QTcpServer m_server;
  QByteArray m_status;
  bool m_answered = false;
};

// Connects on construction and waits until the connection is up, so a later unconnected state
// means the connection has ended, not that it has yet to begin.
struct Client {
  explicit Client(quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A fatal assertion cannot be used in a constructor, so a failed connection is only recorded
    // and the test goes on.
    EXPECT_TRUE(QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, test::kEventWaitMs));
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
  }
  // Gives false when the time runs out; the caller decides whether that fails the test.
  bool closed(int ms = test::kEventWaitMs) {
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
  }
  QTcpSocket socket;
  QByteArray received;
};

} // namespace

// The three lines fail on the port, on the lower-case method and on the host. Each needs a new
// client, because the proxy closes the connection after its 403.
TEST(LoopbackIPBrowserProxy, RefusesWhatIsNotAnAllowedHostOn443) {
  Upstream upstream("HTTP/1.1 200 Connection established");
  LoopbackIPBrowserProxy proxy(QStringLiteral("secret"), upstream.port());
  for (const QByteArray &line : {QByteArray("CONNECT api.ipify.org:8443 HTTP/1.1"),
                                 QByteArray("connect api.ipify.org:443 HTTP/1.1"),
                                 QByteArray("CONNECT example.com:443 HTTP/1.1")}) {
    Client client(proxy.browserProxy().port);
    client.socket.write(line + "\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.closed()) << line.constData();
    EXPECT_EQ(client.received, QByteArray("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"));
  }
  // A refusal must come before the upstream is contacted, so not one byte may have reached it.
  EXPECT_TRUE(upstream.received.isEmpty());
}

TEST(LoopbackIPBrowserProxy, TunnelsThroughTheAuthenticatedUpstream) {
  Upstream upstream("HTTP/1.1 200 Connection established");
  LoopbackIPBrowserProxy proxy(QStringLiteral("secret"), upstream.port());
  Client client(proxy.browserProxy().port);
  // The host is sent in mixed case and must go upstream in lower case, in a head the proxy writes
  // itself. HELLO follows the head directly and must be forwarded after the new one, not dropped
  // with the old.
  client.socket.write("CONNECT API.Ipify.ORG:443 HTTP/1.1\r\nHost: API.Ipify.ORG:443\r\n\r\nHELLO");
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.received.contains("200"); }, test::kEventWaitMs));
  EXPECT_EQ(upstream.received, "CONNECT api.ipify.org:443 HTTP/1.1\r\nHost: api.ipify.org:443\r\n"
                               "Proxy-Authorization: Basic " +
                                   QByteArray("zarv:secret").toBase64() + "\r\n\r\nHELLO");
  client.socket.write("ping");
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.received.endsWith("echo:ping"); }, test::kEventWaitMs));
  // Only the start and the end are compared, since an echo of HELLO may lie between them if it
  // reached the upstream in a read of its own.
  EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 Connection established\r\n\r\n"));
}

TEST(LoopbackIPBrowserProxy, ClosesSilentlyOnOversizedHeadsAndRefusedTunnels) {
  Upstream refusing("HTTP/1.1 407 Proxy Authentication Required");
  LoopbackIPBrowserProxy proxy(QStringLiteral("wrong"), refusing.port());
  {
    Client client(proxy.browserProxy().port);
    // The head is complete after 38 bytes; the 9000 bytes behind it are what make the input too
    // large.
    client.socket.write("CONNECT api.ipify.org:443 HTTP/1.1\r\n\r\n" + QByteArray(9000, 'x'));
    ASSERT_TRUE(client.closed());
    EXPECT_TRUE(client.received.isEmpty());
  }
  {
    Client client(proxy.browserProxy().port);
    // The upstream's 407 is not passed on: the client sees only the close, unlike the 403 for a
    // host that is not allowed.
    client.socket.write("CONNECT icanhazip.com:443 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.closed());
    EXPECT_TRUE(client.received.isEmpty());
    // The upstream's record covers both clients, so starting with this request also proves that
    // the oversized one never got there.
    EXPECT_TRUE(refusing.received.startsWith("CONNECT icanhazip.com:443"));
  }
  EXPECT_FALSE(NodeIPBrowser::lookup().has_value());
}

TEST(LoopbackIPBrowserProxy, ListensOnTheLoopbackAddressAlone) {
  Upstream upstream("HTTP/1.1 200 Connection established");
  LoopbackIPBrowserProxy proxy(QStringLiteral("secret"), upstream.port());
  const quint16 port = proxy.browserProxy().port;
  // With port 0 the failed connections below would prove nothing.
  ASSERT_NE(port, 0);
  // Every 127/8 address reaches this host, but a socket bound to 127.0.0.1
  // alone accepts only there: a wildcard bind would answer on 127.0.0.2 and
  // on every other address of the machine too.
  Client other(port);
  QTcpSocket elsewhere;
  elsewhere.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
  // Expected to run out, so this wait and the one for IPv6 each take their full second when the
  // test passes.
  EXPECT_FALSE(QTest::qWaitFor([&] { return elsewhere.state() == QAbstractSocket::ConnectedState; }, 1000));
  EXPECT_EQ(other.socket.state(), QAbstractSocket::ConnectedState);
  QTcpSocket v6;
  v6.connectToHost(QHostAddress::LocalHostIPv6, port);
  EXPECT_FALSE(QTest::qWaitFor([&] { return v6.state() == QAbstractSocket::ConnectedState; }, 1000));
}

// Bytes the client sends after its head, while the upstream is still being
// connected, reach the upstream after the CONNECT request, not before it.
TEST(LoopbackIPBrowserProxy, ClientBytesBeforeTheUpstreamConnectsFollowTheConnect) {
  const QByteArray connectRequest = "CONNECT api.ipify.org:443 HTTP/1.1\r\nHost: api.ipify.org:443\r\n"
                                    "Proxy-Authorization: Basic " +
                                    QByteArray("zarv:secret").toBase64() + "\r\n\r\n";
  // The order depends on timing, so it is tried ten times with new objects each time.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    Upstream upstream("HTTP/1.1 200 Connection established");
    LoopbackIPBrowserProxy proxy(QStringLiteral("secret"), upstream.port());
    Client client(proxy.browserProxy().port);
    client.socket.write("CONNECT api.ipify.org:443 HTTP/1.1\r\nHost: api.ipify.org:443\r\n\r\n");
    // Hands the bytes to the system now. Left in Qt's buffer, the head could go out together with
    // EARLY and the case would not arise.
    client.socket.flush();
    // The proxy reads the head and starts connecting upstream; the next
    // bytes arrive before that connection is up.
    QCoreApplication::processEvents();
    client.socket.write("EARLY");
    client.socket.flush();
    // The 5 is the length of EARLY. Waiting for the size alone lets the comparison below show a
    // wrong order instead of a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return upstream.received.size() >= connectRequest.size() + 5; }, test::kEventWaitMs))
        << upstream.received.constData();
    EXPECT_EQ(upstream.received, connectRequest + "EARLY");
    client.socket.abort();
  }
}

// An upstream that answers and closes at once: the client gets all of it
// before its connection is closed.
TEST(LoopbackIPBrowserProxy, WhatTheUpstreamSentBeforeClosingReachesTheClient) {
  // The larger size makes it far more likely that data is still on its way through the proxy when
  // the upstream closes.
  for (const int size : {2000, 200000}) {
    SCOPED_TRACE(size);
    const QByteArray body(size, 'b');
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
      while (QTcpSocket *socket = server.nextPendingConnection()) {
        // The tunnel first, then the answer to what the client sends
        // through it, and the close right behind the answer.
        auto answered = std::make_shared<bool>(false);
        // The lambda holds a copy of the pointer, so the flag lasts from one read to the next and
        // belongs to this connection alone.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body, answered] {
          const QByteArray chunk = socket->readAll();
          if (!*answered && chunk.contains("\r\n\r\n")) {
            *answered = true;
            socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
          } else if (*answered && chunk.contains("GET")) {
            socket->write(body);
            // Qt sends what is still buffered before it closes; abort() would throw the rest of
            // the body away.
            socket->disconnectFromHost();
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    LoopbackIPBrowserProxy proxy(QStringLiteral("secret"), server.serverPort());
    Client client(proxy.browserProxy().port);
    client.socket.write("CONNECT ifconfig.me:443 HTTP/1.1\r\nHost: ifconfig.me:443\r\n\r\n");
    // GET may only follow once the tunnel is answered, as the server looks for it in a later read
    // than the head.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.received.endsWith("\r\n\r\n"); }, test::kEventWaitMs));
    client.socket.write("GET");
    ASSERT_TRUE(client.closed(10000));
    // Takes what may still lie in the socket's buffer after the close.
    client.received += client.socket.readAll();
    // The reply head is 39 bytes, so the totals are 2039 and 200039: nothing lost and nothing sent
    // twice.
    EXPECT_EQ(client.received.size(), QByteArray("HTTP/1.1 200 Connection established\r\n\r\n").size() + size);
    EXPECT_TRUE(client.received.endsWith(body));
  }
}
