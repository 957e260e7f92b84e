/*
 * Reads a client's request head, then either relays the request to its origin or hands the
 * connection to tunnel(). The progress of a connection is kept in dynamic properties on the client
 * socket: `head` while it is incomplete, `relaying` once it is parsed, then `httpRelay`, `pending`
 * and `answerStarted` for a plain request. The origin socket is a child of its client, so deleting
 * the client deletes both. When one side disconnects, the other is closed as well.
 */
#include "forward_proxy_standin.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace zarv::test {

ForwardProxyStandin::ForwardProxyStandin() : m_server(new QTcpServer(this)) {
  m_server->listen(QHostAddress::LocalHost, 0);
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &ForwardProxyStandin::accept);
}

ForwardProxyStandin::~ForwardProxyStandin() {
  // A socket still connected says "disconnected" while it is destroyed, and
  // the relay's handlers would then call into its peer, which may be half
  // destroyed by then (the origin is the client's child). Cut every relay
  // before the sockets go.
  const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
  for (QTcpSocket *socket : sockets) {
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
  }
  // Only the clients are deleted here, as each takes its origin along; the recursive list above
  // would delete the origins twice.
  qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
}

quint16 ForwardProxyStandin::port() const { return m_server->serverPort(); }

void ForwardProxyStandin::accept() {
  while (QTcpSocket *client = m_server->nextPendingConnection()) {
    client->setParent(this);
    client->setProperty("head", QByteArray());
    connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
    // Deferred, so that handlers still running on the client can finish first.
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  }
}

void ForwardProxyStandin::readFrom(QTcpSocket *client) {
  // For a tunnel this returns without reading: the bytes stay in the socket for the handler that
  // tunnel() connects.
  if (client->property("relaying").toBool()) {
    if (client->property("httpRelay").toBool()) {
      // The rest of a request body that did not come with the head.
      const QByteArray more = client->readAll();
      auto *origin = client->findChild<QTcpSocket *>(QStringLiteral("origin"));
      if (origin && origin->state() == QAbstractSocket::ConnectedState) {
        origin->write(more);
      } else {
        // Kept until the origin is connected, whose handler sends it after the head.
        client->setProperty("pending", client->property("pending").toByteArray() + more);
      }
    }
    return;
  }
  // The head may come in pieces, even with its blank line split between two reads, so the search
  // runs over the joined bytes.
  QByteArray head = client->property("head").toByteArray() + client->readAll();
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    client->setProperty("head", head);
    return;
  }
  client->setProperty("relaying", true);
  QList<QByteArray> lines = head.left(end).split('\n');
  const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
  const QByteArray target = requestLine.value(1);
  // Recorded before the host check, so refused targets are listed too.
  m_targets.append(target);
  if (requestLine.value(0) == "CONNECT") {
    tunnel(client, target, head.mid(end + 4));
    return;
  }
  const QUrl url(QString::fromLatin1(target));
  if (url.host() != QStringLiteral("127.0.0.1") || url.port() <= 0) {
    client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
    return;
  }
  QByteArray forwarded = requestLine.value(0) + ' ' + url.path(QUrl::FullyEncoded).toLatin1();
  if (url.hasQuery()) {
    forwarded += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  }
  forwarded += " HTTP/1.1\r\n";
  for (const QByteArray &raw : lines) {
    const QByteArray line = raw.trimmed();
    const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
    // These speak of the client's connection to the proxy; the relay sets its own Connection
    // header below.
    if (line.isEmpty() || name == "connection" || name == "proxy-connection" || name == "keep-alive") {
      continue;
    }
    forwarded += line + "\r\n";
  }
  forwarded += "Connection: close\r\n\r\n";
  // A small request body arrives with its head.
  forwarded += head.mid(end + 4);

  client->setProperty("httpRelay", true);
  auto *origin = new QTcpSocket(client);
  origin->setObjectName(QStringLiteral("origin"));
  // Turns null when the client goes, as the origin's handlers can still run while it is destroyed
  // as the client's child.
  QPointer<QTcpSocket> peer(client);
  connect(origin, &QTcpSocket::connected, origin, [origin, peer, forwarded] {
    origin->write(forwarded);
    if (peer) {
      origin->write(peer->property("pending").toByteArray());
      peer->setProperty("pending", QByteArray());
    }
  });
  connect(origin, &QTcpSocket::readyRead, origin, [origin, peer] {
    if (!peer) {
      return;
    }
    QByteArray data = origin->readAll();
    if (!peer->property("answerStarted").toBool()) {
      // One request per connection: the client is told so and opens a
      // new connection for its next request.
      peer->setProperty("answerStarted", true);
      // For "HTTP/1.1 200 OK" lineEnd is 15, so the header goes in at 17, where the next line
      // begins.
      const qsizetype lineEnd = data.indexOf("\r\n");
      if (lineEnd > 0) {
        data.insert(lineEnd + 2, "Connection: close\r\n");
      }
    }
    peer->write(data);
  });
  connect(origin, &QTcpSocket::disconnected, origin, [peer] {
    if (peer) {
      // Closes only after the bytes already written have gone out, so the end of the answer is not
      // lost.
      peer->disconnectFromHost();
    }
  });
  connect(client, &QTcpSocket::disconnected, origin, [origin] { origin->disconnectFromHost(); });
  // A connect that fails emits no `disconnected`, so the client is closed here and sees the
  // connection end without an answer.
  connect(origin, &QTcpSocket::errorOccurred, origin, [origin, peer](QAbstractSocket::SocketError) {
    if (peer && origin->state() == QAbstractSocket::UnconnectedState) {
      peer->disconnectFromHost();
    }
  });
  origin->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
}

void ForwardProxyStandin::tunnel(QTcpSocket *client, const QByteArray &target, const QByteArray &early) {
  const qsizetype colon = target.lastIndexOf(':');
  const QByteArray host = target.left(colon);
  const int port = target.mid(colon + 1).toInt();
  if (host != "127.0.0.1" || port <= 0) {
    client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
    return;
  }
  auto *origin = new QTcpSocket(client);
  QPointer<QTcpSocket> peer(client);
  // The client hears 200 only once the origin is reached, and `early`, which came with the CONNECT
  // head, goes out before later bytes.
  connect(origin, &QTcpSocket::connected, origin, [origin, peer, early] {
    if (!peer) {
      return;
    }
    peer->write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (!early.isEmpty()) {
      origin->write(early);
    }
    // From here on both directions are piped unchanged.
    connect(peer, &QTcpSocket::readyRead, origin, [origin, peer] { origin->write(peer->readAll()); });
    // Bytes that came during the connect have had their readyRead already, so without this read
    // they would wait for the next arrival.
    origin->write(peer->readAll());
  });
  connect(origin, &QTcpSocket::readyRead, origin, [origin, peer] {
    if (peer) {
      peer->write(origin->readAll());
    }
  });
  connect(origin, &QTcpSocket::disconnected, origin, [peer] {
    if (peer) {
      peer->disconnectFromHost();
    }
  });
  connect(client, &QTcpSocket::disconnected, origin, [origin] { origin->disconnectFromHost(); });
  origin->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
}

} // namespace zarv::test
