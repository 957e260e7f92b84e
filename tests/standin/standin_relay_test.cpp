// The stand-in core's mixed port: HTTP CONNECT, plain HTTP forwarding and
// SOCKS5 to loopback targets, proxy authentication, and the refusal of every
// target outside loopback. The loopback target is the stand-in's own
// controller; nothing here sends a packet beyond this machine.
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

using zarv::OrderedJson;
using zarv::test::MihomoStandinEnv;

namespace {

QByteArray readUntil(QTcpSocket &socket, const QByteArray &marker, int timeoutMs = zarv::test::kEventWaitMs) {
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  // Bytes still buffered after the peer has closed are drained too, while a closed and empty
  // socket ends the wait early. The result may run past the marker, or lack it after a timeout, so
  // callers check what they got.
  while (!received.contains(marker) && timer.elapsed() < timeoutMs &&
         (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0)) {
    socket.waitForReadyRead(50);
    received += socket.readAll();
  }
  return received;
}

QByteArray readExactly(QTcpSocket &socket, qsizetype count, int timeoutMs = zarv::test::kEventWaitMs) {
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  while (received.size() < count && timer.elapsed() < timeoutMs) {
    if (socket.bytesAvailable() == 0) {
      socket.waitForReadyRead(50);
    }
    // Takes no more than is missing, so bytes that follow a SOCKS reply stay in the socket for the
    // next read. After a timeout the result is shorter than count, which callers see by its size
    // or by comparing.
    received += socket.read(count - received.size());
  }
  return received;
}

QByteArray socksConnectRequest(const QByteArray &hostOrIp, quint16 port, bool domain) {
  // The length is given because the last byte is NUL and would otherwise be dropped. The bytes are
  // version 5, command CONNECT and a reserved zero.
  QByteArray request("\x05\x01\x00", 3);
  if (domain) {
    request += '\x03';
    // A name is sent with its length in one byte, so it can have at most 255 characters;
    // "localhost" sends 9 first.
    request += static_cast<char>(hostOrIp.size());
    request += hostOrIp;
  } else {
    const QHostAddress address(QString::fromLatin1(hostOrIp));
    request += '\x01';
    quint32 ip = qToBigEndian(address.toIPv4Address());
    request += QByteArray(reinterpret_cast<const char *>(&ip), 4);
  }
  // The high byte goes first: port 443 is 0x01bb and is sent as 01 bb.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return request;
}

// Each test gets its own environment. SetUp only fills in the configuration and leaves the launch
// to the test, which can still change the document before it calls start().
class StandinRelay : public ::testing::Test {
protected:
  void SetUp() override {
    env.config()["proxies"] = {{{"name", "node a"}, {"type", "ss"}, {"server", "10.0.0.1"}, {"port", 8388}}};
    env.config()["proxy-groups"] = {
        {{"name", "Proxy"}, {"type", "select"}, {"proxies", OrderedJson::array({"node a", "DIRECT"})}}};
  }

  // A failed ASSERT leaves only this helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop as well. The same holds for connectMixed.
  void start() { ASSERT_TRUE(env.startAndWaitReady()); }

  void connectMixed(QTcpSocket &socket) {
    socket.connectToHost(QHostAddress::LocalHost, env.mixedPort());
    ASSERT_TRUE(socket.waitForConnected(zarv::test::kEventWaitMs));
  }

  QByteArray versionRequest(bool close) const {
    return "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + env.secret().toUtf8() +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
  }

  // A SOCKS5 greeting without authentication and one CONNECT; the reply code.
  char socksConnect(QTcpSocket &socket, const QByteArray &host, quint16 port, bool domain) {
    socket.write(QByteArray("\x05\x01\x00", 3));
    const QByteArray method = readExactly(socket, 2);
    if (method != QByteArray("\x05\x00", 2)) {
      // 0x7f and 0x7e are marks of this helper, not SOCKS5 reply codes: the first means that the
      // greeting was not accepted, the second that the CONNECT reply came short.
      return '\x7f';
    }
    socket.write(socksConnectRequest(host, port, domain));
    // Ten bytes are a reply with an IPv4 bound address: four of header, four of address and two of
    // port. The code is the second byte.
    const QByteArray reply = readExactly(socket, 10);
    return reply.size() == 10 ? reply.at(1) : '\x7e';
  }

  MihomoStandinEnv env;
};

} // namespace

TEST_F(StandinRelay, ConnectTunnelReachesLoopbackAndIsCountedForTheLeaf) {
  ASSERT_NO_FATAL_FAILURE(start());
  QTcpSocket client;
  ASSERT_NO_FATAL_FAILURE(connectMixed(client));
  client.write("CONNECT 127.0.0.1:" + QByteArray::number(env.controllerPort()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // The proxy's answer has to be read before the tunnel is used, or it would be mixed with the
  // controller's. The controller speaks only when asked, so no tunnel bytes can be swallowed here.
  EXPECT_TRUE(readUntil(client, "\r\n\r\n").startsWith("HTTP/1.1 200"));
  client.write(versionRequest(false));
  // The connection stays open, so the end of the JSON body is the marker, not the end of the
  // stream.
  const QByteArray answer = readUntil(client, "}\n");
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("\"version\""));

  // While the tunnel is open it is listed, its outbound first.
  const OrderedJson connections = env.requestJson("GET", "/connections");
  ASSERT_EQ(connections["connections"].size(), 1u);
  const OrderedJson &entry = connections["connections"][0];
  // The group's first member is the one in use here, and the chain runs from the leaf up to the
  // group.
  EXPECT_EQ(entry["chains"], OrderedJson::array({"node a", "Proxy"}));
  EXPECT_EQ(entry["metadata"]["destinationIP"], "127.0.0.1");
  EXPECT_EQ(entry["metadata"]["destinationPort"], std::to_string(env.controllerPort()));
  EXPECT_GT(entry["download"].get<qint64>(), 0);
  // One connection has used this leaf, so its totals must equal that entry's. Both figures come
  // from the same response, so no traffic can fall between them.
  const OrderedJson &counter = connections["zarvTraffic"]["outbounds"]["node a"];
  EXPECT_EQ(counter["download"], entry["download"]);
  EXPECT_EQ(counter["upload"], entry["upload"]);

  // Closing it from the controller ends the tunnel.
  EXPECT_EQ(env.request("DELETE", "/connections/" + QByteArray::fromStdString(entry["id"].get<std::string>())).status, 204);
  // The wait also answers false when the socket is already disconnected, so its result is ignored
  // and the state is checked instead.
  client.waitForDisconnected(zarv::test::kEventWaitMs);
  EXPECT_EQ(client.state(), QAbstractSocket::UnconnectedState);
  EXPECT_TRUE(env.requestJson("GET", "/connections")["connections"].empty());
}

TEST_F(StandinRelay, PlainHttpProxyRequestIsForwardedInOriginForm) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const QByteArray &host : {QByteArray("127.0.0.1"), QByteArray("localhost")}) {
    SCOPED_TRACE(host.toStdString());
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    client.write("GET http://" + host + ":" + QByteArray::number(env.controllerPort()) +
                 "/version HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\nAuthorization: Bearer " +
                 env.secret().toUtf8() + "\r\n\r\n");
    const QByteArray answer = readUntil(client, "}\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\"version\""));
  }
}

TEST_F(StandinRelay, Socks5ConnectReachesLoopback) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const bool domain : {false, true}) {
    SCOPED_TRACE(domain ? "by name" : "by address");
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    // Stops here on failure, since without a tunnel the HTTP request below would have nowhere to
    // go.
    ASSERT_EQ(socksConnect(client, domain ? "localhost" : "127.0.0.1", env.controllerPort(), domain), 0x00);
    client.write(versionRequest(true));
    const QByteArray answer = readUntil(client, "}\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
  }
}

TEST_F(StandinRelay, TargetsOutsideLoopbackAreRefusedWithoutAConnection) {
  ASSERT_NO_FATAL_FAILURE(start());
  // 192.0.2.1 is a documentation address; the other targets are a private
  // address, a name, the wildcard and a mapped outside address.
  const QList<QByteArray> targets{"192.0.2.1:443", "10.0.0.1:80", "example.com:443", "0.0.0.0:" +
                                  QByteArray::number(env.controllerPort()), "[::ffff:192.0.2.1]:443"};
  // Every target gets a fresh connection. The wildcard target carries the controller's real port,
  // so it is refused for its address and not for want of a listener.
  for (const QByteArray &target : targets) {
    SCOPED_TRACE(target.toStdString());
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    client.write("CONNECT " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // 403 is the refusal before any dial; a failed dial would answer 502.
    EXPECT_TRUE(readUntil(client, "\r\n\r\n").startsWith("HTTP/1.1 403"));
  }
  {
    SCOPED_TRACE("plain HTTP");
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    client.write("GET http://192.0.2.1/generate_204 HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n");
    EXPECT_TRUE(readUntil(client, "\r\n\r\n").startsWith("HTTP/1.1 403"));
  }
  for (const bool domain : {false, true}) {
    SCOPED_TRACE(domain ? "SOCKS5 by name" : "SOCKS5 by address");
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    // 0x02 "not allowed by ruleset"; a failed dial would give 0x01, 0x04 or 0x05.
    EXPECT_EQ(socksConnect(client, domain ? "example.com" : "192.0.2.1", 443, domain), 0x02);
  }
  // A refused attempt must leave neither a listed connection nor an outbound counter.
  const OrderedJson connections = env.requestJson("GET", "/connections");
  EXPECT_TRUE(connections["connections"].empty());
  EXPECT_TRUE(connections["zarvTraffic"]["outbounds"].empty());
  const QString refused = QStringLiteral("refused: only loopback targets are relayed");
  QElapsedTimer timer;
  timer.start();
  // Eight refusals are due: five CONNECT targets, one plain request and two SOCKS5 requests. The
  // output can arrive later than the replies on the sockets, hence the wait.
  while (env.output().count(refused) < targets.size() + 3 && timer.elapsed() < zarv::test::kEventWaitMs) {
    env.process().waitForReadyRead(50);
  }
  // The loop also ends when there are more than eight, so the exact count is checked afterwards.
  EXPECT_EQ(env.output().count(refused), targets.size() + 3);
  EXPECT_FALSE(env.output().contains(QStringLiteral("[TCP] dial")));
}

TEST_F(StandinRelay, FailedLoopbackDialIsToldApartFromARefusal) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Nothing listens on this port, so the loopback target passes the address rule and the dial
  // itself fails.
  const quint16 closed = zarv::test::freeLocalPort();
  QTcpSocket http;
  ASSERT_NO_FATAL_FAILURE(connectMixed(http));
  http.write("CONNECT 127.0.0.1:" + QByteArray::number(closed) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(readUntil(http, "\r\n\r\n").startsWith("HTTP/1.1 502"));
  QTcpSocket socks;
  ASSERT_NO_FATAL_FAILURE(connectMixed(socks));
  // 0x05 is "connection refused", unlike the 0x02 given for a target that may not be dialled.
  EXPECT_EQ(socksConnect(socks, "127.0.0.1", closed, false), 0x05);
}

TEST_F(StandinRelay, ProxyAuthenticationFromTheDocument) {
  env.config()["authentication"] = OrderedJson::array({"zarv:pa55"});
  ASSERT_NO_FATAL_FAILURE(start());
  // The blank line that ends the headers is left off, so that each case can add its own header, or
  // none, before it.
  const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(env.controllerPort()) + " HTTP/1.1\r\n";
  const std::vector<std::pair<QByteArray, QByteArray>> httpCases{
      {"", "HTTP/1.1 407"},
      {"Proxy-Authorization: Basic " + QByteArray("zarv:wrong").toBase64() + "\r\n", "HTTP/1.1 407"},
      {"Proxy-Authorization: Basic " + QByteArray("zarv:pa55").toBase64() + "\r\n", "HTTP/1.1 200"},
  };
  for (const auto &[header, expected] : httpCases) {
    SCOPED_TRACE(header.toStdString());
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    client.write(connect + header + "\r\n");
    EXPECT_TRUE(readUntil(client, "\r\n\r\n").startsWith(expected));
  }

  QTcpSocket noAuth;
  ASSERT_NO_FATAL_FAILURE(connectMixed(noAuth));
  noAuth.write(QByteArray("\x05\x01\x00", 3));
  // The client offered only "no authentication"; 0xff says that no offered method is acceptable.
  EXPECT_EQ(readExactly(noAuth, 2), QByteArray("\x05\xff", 2));

  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    QTcpSocket client;
    ASSERT_NO_FATAL_FAILURE(connectMixed(client));
    // Offers two methods, none (0) and user name with password (2); the server has to pick the
    // second.
    client.write(QByteArray("\x05\x02\x00\x02", 4));
    ASSERT_EQ(readExactly(client, 2), QByteArray("\x05\x02", 2));
    const QByteArray password = right ? "pa55" : "nope";
    // The login has its own version byte, 1, then each text after its length: 01 04 "zarv" 04
    // "pa55". Both passwords have four letters, so the two passes differ in nothing but the
    // password.
    client.write(QByteArray("\x01\x04zarv", 6) + static_cast<char>(password.size()) + password);
    EXPECT_EQ(readExactly(client, 2), right ? QByteArray("\x01\x00", 2) : QByteArray("\x01\x01", 2));
    // The CONNECT follows on the same connection without a new greeting, which is why
    // socksConnect() does not fit here: it would begin again with a greeting that offers no login.
    if (right) {
      client.write(socksConnectRequest("127.0.0.1", env.controllerPort(), false));
      const QByteArray reply = readExactly(client, 10);
      ASSERT_EQ(reply.size(), 10);
      EXPECT_EQ(reply.at(1), 0x00);
    }
  }
}
