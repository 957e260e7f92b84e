// The loopback endpoint that sharing probes come back to, reached by plain
// sockets as a remote user of a Local-network link could reach it.

#include "support/event_wait.h"
#include "features/network_sharing/services/sharing_token_server.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zarv {
namespace {

using namespace std::chrono_literals;

class SharingTokenServerTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)); }

  std::unique_ptr<QTcpSocket> open() {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, test::kEventWaitMs));
    return socket;
  }
  // The whole answer to one request, read until the server closes.
  QByteArray ask(const QByteArray &request) {
    std::unique_ptr<QTcpSocket> socket = open();
    socket->write(request);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, test::kEventWaitMs));
    return socket->readAll();
  }

  // A short age limit: the test waits for the server to close a stale request.
  SharingTokenServer m_server{QStringLiteral("/share-uuid"), "the-token", 500ms};
};

TEST_F(SharingTokenServerTest, AnswersTheTokenOnlyForItsPath) {
  const QByteArray ok = ask("GET /share-uuid HTTP/1.1\r\nhost: h\r\n\r\n");
  EXPECT_TRUE(ok.startsWith("HTTP/1.1 200 OK\r\n")) << ok.toStdString();
  EXPECT_TRUE(ok.contains("cache-control: no-store\r\n"));
  EXPECT_TRUE(ok.endsWith("\r\n\r\nthe-token"));
  for (const QByteArray &other : {QByteArray("GET /other HTTP/1.1\r\n\r\n"), QByteArray("POST /share-uuid HTTP/1.1\r\n\r\n"),
                                  QByteArray("GET /share-uuid/x HTTP/1.1\r\n\r\n")}) {
    const QByteArray refused = ask(other);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 404 ")) << other.toStdString();
    EXPECT_TRUE(refused.endsWith("\r\n\r\n"));
  }
  EXPECT_EQ(m_server.pendingCount(), 0);
}

// Unfinished requests are not kept: not after their connection went, not
// past the age limit, not past the size limit.
TEST_F(SharingTokenServerTest, UnfinishedRequestsAreNotKept) {
  std::vector<std::unique_ptr<QTcpSocket>> gone;
  for (int i = 0; i < 20; ++i) {
    gone.push_back(open());
    gone.back()->write("GET /share-uuid HTTP/1.1\r\nhost:");
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.pendingCount() == 20; }, test::kEventWaitMs));
  for (auto &socket : gone) {
    socket->abort();
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.pendingCount() == 0; }, test::kEventWaitMs)) << m_server.pendingCount();

  std::unique_ptr<QTcpSocket> slow = open();
  slow->write("GET /share-uuid HTTP/1.1\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.pendingCount() == 1; }, test::kEventWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return slow->state() == QAbstractSocket::UnconnectedState; }, test::kEventWaitMs));
  EXPECT_EQ(m_server.pendingCount(), 0);
  EXPECT_TRUE(slow->readAll().isEmpty());

  const QByteArray huge = ask("GET /share-uuid HTTP/1.1\r\nx-fill: " + QByteArray(20000, 'a'));
  EXPECT_TRUE(huge.startsWith("HTTP/1.1 404 ")) << huge.left(40).toStdString();
  EXPECT_EQ(m_server.pendingCount(), 0);
}

} // namespace
} // namespace zarv
