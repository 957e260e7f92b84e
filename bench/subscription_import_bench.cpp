// Adding a subscription of 10,000 share links: download from a local HTTP
// server, parse, store. Wall time in a fresh process, printed; the target is
// at most 500 ms.

#include "base/async/async.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/services/nodes_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace zarv;

namespace {

constexpr int kLinks = 10000;

QByteArray subscriptionBody() {
  QByteArray body;
  for (int n = 0; n < kLinks; ++n) {
    const int a = n / 250 + 1;
    const int b = n % 250 + 1;
    body += QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-%1@10.%2.%3.1:443?security=tls&sni=n%4.example.com#node-%4\n")
                .arg(n, 12, 10, QLatin1Char('0'))
                .arg(a)
                .arg(b)
                .arg(n)
                .toUtf8();
  }
  return body;
}

// Answers every request with the body and closes the connection.
void serve(QTcpServer &server, const QByteArray &body) {
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server, body] {
    while (QTcpSocket *socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
        if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool()) {
          return;
        }
        // Set before the write, so a later readyRead on the same connection returns early instead
        // of sending a second response.
        socket->setProperty("answered", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // disconnectFromHost closes only after the queued bytes are written, so the whole body
        // still goes out.
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  BoxStore store(dir.path());
  NodesCache cache(store.openBox(QStringLiteral("nodes_cache")));
  NodesService::Options options;
  options.mixedPort = 0;
  NodesService service(cache, nullptr, options);

  QTcpServer server;
  // Port 0 lets the system pick a free port, so the URL can be built only after listen succeeds.
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  const QByteArray body = subscriptionBody();
  serve(server, body);
  const QString url = QStringLiteral("http://127.0.0.1:%1/sub").arg(server.serverPort());

  QElapsedTimer timer;
  timer.start();
  // The server lives on this thread too, so its handlers run while this wait processes events and
  // their time is part of the figure. The body was built before the timer started and is not.
  const int members = waitForTask(service.addSubscription(3600, QStringLiteral("bench"), url));
  const qint64 elapsed = timer.elapsed();
  const auto stored = cache.readNodes().size();
  store.closeAll();

  // "name=value" figures: scripts/bench.sh takes the median of several runs.
  std::printf("subscription_import: %d links (%.1f MiB), %d members, %zu stored; subscription_import_ms=%lld "
              "(target: 500 ms at most)\n",
              kLinks, body.size() / (1024.0 * 1024.0), members, stored, static_cast<long long>(elapsed));
  // Exit code 0 needs both counts to equal kLinks; a run slower than the target still exits with
  // 0.
  return members == kLinks && stored == static_cast<std::size_t>(kLinks) ? 0 : 1;
}
