#pragma once

// A plain HTTP forward proxy for tests, on 127.0.0.1 (a free port) inside
// the test process: it takes requests in absolute form ("GET http://host/path
// HTTP/1.1"), records their targets, and relays each to its origin with
// "Connection: close", piping the answer back. A CONNECT request (the form
// HTTPS takes through a proxy) opens a tunnel, recorded as "127.0.0.1:port".
// Only origins on 127.0.0.1 are relayed; anything else is answered 403, so a
// test never leaves the machine.

#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace zarv::test {

class ForwardProxyStandin : public QObject {
  Q_OBJECT
public:
  ForwardProxyStandin();
  ~ForwardProxyStandin() override;

  quint16 port() const;
  // The request targets as received, e.g. "http://127.0.0.1:4000/sub".
  QList<QByteArray> targets() const { return m_targets; }

private:
  void accept();
  void readFrom(QTcpSocket *client);
  void tunnel(QTcpSocket *client, const QByteArray &target, const QByteArray &early);

  QTcpServer *m_server;
  QList<QByteArray> m_targets;
};

} // namespace zarv::test
