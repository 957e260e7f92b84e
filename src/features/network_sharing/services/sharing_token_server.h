#pragma once

// The loopback endpoint a sharing probe comes back to: it answers
// "GET /<share uuid>" with the tunnel's token and anything else with 404, so
// a probe that really came back through the server can be told from any
// other answer. Whoever can reach the server's Local-network links can reach
// it too, so a request that never completes is not kept: its bytes are
// capped, it is dropped when its connection goes, and closed when it is old.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace zarv {

class SharingTokenServer final : public QTcpServer {
  Q_OBJECT
public:
  static constexpr qsizetype kRequestLimit = 8192;
  static constexpr std::chrono::milliseconds kRequestAge{10000};

  SharingTokenServer(QString path, QByteArray token, std::chrono::milliseconds requestAge = kRequestAge);

  // Connections whose request head has not arrived yet.
  qsizetype pendingCount() const { return m_pending.size(); }

private:
  void accept();
  void answer(QTcpSocket *socket);

  QString m_path;
  QByteArray m_token;
  std::chrono::milliseconds m_requestAge;
  QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace zarv
