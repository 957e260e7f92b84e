#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace zarv::standin {

class StandinCore;

// The core's HTTP controller: plain HTTP/1.1 with keep-alive, one request at
// a time per connection, the bearer secret checked on every request.
class ControllerServer : public QObject {
  Q_OBJECT
public:
  explicit ControllerServer(StandinCore &core, QObject *parent = nullptr);

  // On failure `error` holds "listen tcp <host>:<port>: <reason>".
  bool listen(const QString &host, quint16 port, const QString &secret, QString *error);

private:
  struct Request {
    QByteArray method;
    QStringList segments; // path split at "/" and each part percent-decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
  };
  struct Client {
    QByteArray buffer;
    bool busy = false;
    bool closeAfter = false;
  };

  void onNewConnection();
  void processBuffer(QTcpSocket *socket);
  void dispatch(QTcpSocket *socket, const Request &request);
  bool applyOverride(QTcpSocket *socket, const Request &request);

  void getConfigs(QTcpSocket *socket);
  void putConfigs(QTcpSocket *socket, const Request &request);
  void putProxy(QTcpSocket *socket, const QString &group, const Request &request);
  void proxyDelay(QTcpSocket *socket, const QString &name, const Request &request);
  void groupDelay(QTcpSocket *socket, const QString &name, const Request &request);
  void streamTraffic(QTcpSocket *socket);

  // Writes a whole answer and takes the next request of the connection.
  void respond(QTcpSocket *socket, int status, const QByteArray &json);
  void respondMessage(QTcpSocket *socket, int status, const QString &message);
  void respondLater(QTcpSocket *socket, int delayMs, std::function<void(QTcpSocket *)> answer);
  void finish(QTcpSocket *socket);

  StandinCore &m_core;
  QTcpServer *m_server;
  QString m_secret;
  QHash<QTcpSocket *, Client> m_clients;
};

} // namespace zarv::standin
