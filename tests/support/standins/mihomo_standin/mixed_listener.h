#pragma once

#include <QObject>
#include <QStringList>

class QTcpServer;

namespace zarv::standin {

class ProxyTable;
class TrafficLedger;

// The mixed (HTTP + SOCKS5) port on 127.0.0.1. Each client becomes a
// RelaySession; the first byte tells SOCKS5 (0x05) from HTTP.
class MixedListener : public QObject {
  Q_OBJECT
public:
  MixedListener(ProxyTable &table, TrafficLedger &ledger, QObject *parent = nullptr);

  // Binds for real. On failure `error` holds the text the real core puts
  // after "server error: ", such as
  // "listen tcp 127.0.0.1:7890: bind: address already in use".
  bool listen(quint16 port, QString *error);
  void close();
  bool isListening() const;
  quint16 port() const;
  void setAuthentication(const QStringList &authentication) { m_authentication = authentication; }

private:
  void onNewConnection();

  QTcpServer *m_server;
  ProxyTable &m_table;
  TrafficLedger &m_ledger;
  QStringList m_authentication;
};

} // namespace zarv::standin
