#pragma once

// A small HTTP CONNECT proxy on 127.0.0.1 for the node tester's IP lookup: a
// local client reaches a fixed set of public IP-echo and IP-information
// services on port 443, tunnelled through the private core's mixed port,
// which requires a password the client never sees. Every other host is
// refused; every failure closes the connection.

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace zarv {

struct NodeIPBrowserProxy {
  quint16 port = 0; // on 127.0.0.1
};

// What a browser-driven IP lookup would find. No lookup produces one on Linux.
struct NodeIPBrowserResult {
  QString ipType;
  std::optional<int> riskScore;
  QString source;
};

class LoopbackIPBrowserProxy : public QObject {
  // No signals: a plain QObject owning its sockets.
public:
  static constexpr qsizetype kMaxHeadBytes = 8192;

  // Binds 127.0.0.1 on a free port; a bind failure throws StateError.
  LoopbackIPBrowserProxy(const QString &password, quint16 upstreamPort, QObject *parent = nullptr);
  ~LoopbackIPBrowserProxy() override;

  NodeIPBrowserProxy browserProxy() const;
  // Stops accepting; connections being served go on until a side closes.
  void close();

  // The hosts a client may reach, in lower case.
  static const QSet<QString> &allowedHosts();

private:
  void serve(QTcpSocket *client);

  QTcpServer *m_server;
  quint16 m_upstreamPort;
  QByteArray m_authorization;
};

// The lookup that would drive a browser client through the proxy. On Linux
// there is none: lookups run one at a time and each gives no result.
class NodeIPBrowser {
public:
  static std::optional<NodeIPBrowserResult> lookup();
  // Whether a lookup can give a result at all; false on Linux, where nothing
  // is started for one (a private core per node would find nothing).
  static bool canLookUp();
};

} // namespace zarv
