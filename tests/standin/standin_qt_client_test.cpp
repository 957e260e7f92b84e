// The stand-in speaks HTTP the way Qt's own client expects it: several
// requests over one kept-alive connection, a streamed chunked body, and
// plain proxy requests through the mixed port.
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

using zarv::OrderedJson;
using zarv::test::MihomoStandinEnv;

namespace {

QNetworkRequest controllerRequest(const MihomoStandinEnv &env, const QString &path) {
  // The path goes in last because it may hold percent escapes: the "%20" of "/proxies/n%201/delay"
  // would be taken for a place marker by an arg() call that came after it.
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(env.controllerPort()).arg(path)));
  request.setRawHeader("Authorization", "Bearer " + env.secret().toUtf8());
  request.setRawHeader("Content-Type", "application/json");
  return request;
}

// Waits for the reply to finish and gives status and body.
std::pair<int, QByteArray> finish(QNetworkReply *reply) {
  // A reply that has already finished will not signal again, and the loop would then sit out the
  // whole timeout. The timer bounds the wait; if no response header came by then, the status
  // attribute is invalid and reads as 0.
  if (!reply->isFinished()) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(zarv::test::kEventWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return {status, body};
}

} // namespace

TEST(StandinQtClient, KeptAliveRequestsAndAStreamedTrafficBody) {
  MihomoStandinEnv env;
  env.config()["proxies"] = {{{"name", "n 1"}, {"type", "ss"}, {"server", "10.0.0.1"}, {"port", 1}}};
  env.config()["proxy-groups"] = {{{"name", "Proxy"}, {"type", "select"}, {"proxies", OrderedJson::array({"n 1", "DIRECT"})}}};
  env.scenario() = {{"trafficIntervalMs", 50}, {"trafficRate", {{"up", 1}, {"down", 2}}}};
  ASSERT_TRUE(env.startAndWaitReady());
  QNetworkAccessManager manager;
  // Keeps an application or system proxy setting from catching requests meant for the controller.
  manager.setProxy(QNetworkProxy::NoProxy);
  // All six requests share one manager, so a wrongly framed reply can spoil the one after it. The
  // choice goes DIRECT, "n 1", DIRECT for i = 0, 1, 2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(finish(manager.get(controllerRequest(env, QStringLiteral("/version")))).first, 200);
    EXPECT_EQ(finish(manager.put(controllerRequest(env, QStringLiteral("/proxies/Proxy")),
                                 i % 2 ? QByteArray(R"({"name":"n 1"})") : QByteArray(R"({"name":"DIRECT"})")))
                  .first,
              204);
  }
  const auto [status, body] = finish(manager.get(controllerRequest(env, QStringLiteral("/proxies/n%201/delay?url=x&timeout=8000"))));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(OrderedJson::parse(body.toStdString())["delay"], 100);

  QNetworkReply *traffic = manager.get(controllerRequest(env, QStringLiteral("/traffic")));
  QByteArray streamed;
  QEventLoop loop;
  QObject::connect(traffic, &QNetworkReply::readyRead, &loop, [&] {
    streamed += traffic->readAll();
    // Chunks need not end where lines do, so newlines are counted in the collected bytes. Three
    // newlines split into four parts, the last being the unfinished tail.
    if (streamed.count('\n') >= 3) {
      loop.quit();
    }
  });
  QTimer::singleShot(zarv::test::kEventWaitMs, &loop, &QEventLoop::quit);
  loop.exec();
  // The test ends the stream itself; finish() would wait for an end of the body.
  traffic->abort();
  traffic->deleteLater();
  const QList<QByteArray> lines = streamed.split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(OrderedJson::parse(lines[0].toStdString())["down"], 2);
}

TEST(StandinQtClient, PlainHttpThroughTheMixedPortAsAnHttpProxy) {
  MihomoStandinEnv env;
  ASSERT_TRUE(env.startAndWaitReady());
  QNetworkAccessManager manager;
  // For an http URL Qt sends such a proxy a GET with the absolute URL, not a CONNECT.
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), env.mixedPort()));
  for (int i = 0; i < 2; ++i) {
    const auto [status, body] = finish(manager.get(controllerRequest(env, QStringLiteral("/version"))));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains("version"));
  }
  // A 200 could also come from a direct connection; this output line shows that the request went
  // through the relay.
  EXPECT_TRUE(env.waitForOutput(QStringLiteral("--> 127.0.0.1:%1 match").arg(env.controllerPort())));
}
