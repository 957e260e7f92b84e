#pragma once

#include "base/json/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <optional>

class QTcpSocket;
class QTimer;

namespace zarv::standin {

class ProxyTable;
class TrafficLedger;

// One client of the mixed port: an HTTP CONNECT, a plain HTTP proxy request
// or a SOCKS5 CONNECT, relayed to a loopback target. Any other target is
// refused before a socket is opened: the stand-in never reaches outside the
// machine. Deletes itself when both sides are closed.
class RelaySession : public QObject {
  Q_OBJECT
public:
  RelaySession(QTcpSocket *client, const QStringList &authentication, ProxyTable &table, TrafficLedger &ledger,
               QObject *parent);
  ~RelaySession() override;

  const QString &id() const { return m_id; }
  OrderedJson describe() const;
  // Ends both sides at once (DELETE /connections).
  void close();

  // The address to connect to when `host` names a loopback target; nothing
  // for every other host. Names other than "localhost" are never resolved.
  static std::optional<QHostAddress> loopbackTarget(const QString &host);

private:
  enum class Phase { Start, HttpHead, SocksMethods, SocksAuth, SocksRequest, Connecting, Relaying, Done };

  void onClientData();
  void handleHttpHead();
  void handleSocksMethods();
  void handleSocksAuth();
  void handleSocksRequest();
  void openUpstream(const QString &host, quint16 port);
  void onUpstreamConnected();
  void onUpstreamFailed(bool timedOut);
  void forwardToUpstream(const QByteArray &bytes);
  void forwardToClient(const QByteArray &bytes);
  void onSideClosed();
  void refuse(const QString &host, quint16 port, const QString &reason);
  void failClient(const QByteArray &httpStatus, char socksReply);
  bool credentialsAccepted(const QString &userPass) const;

  QTcpSocket *m_client;
  QTcpSocket *m_upstream = nullptr;
  QTimer *m_connectTimer = nullptr;
  QStringList m_authentication;
  ProxyTable &m_table;
  TrafficLedger &m_ledger;
  Phase m_phase = Phase::Start;
  bool m_socks = false;
  bool m_connectMethod = false;
  QByteArray m_buffer;
  QByteArray m_pendingUpstream; // rewritten request head and early body bytes
  QString m_id;
  QString m_host;
  QHostAddress m_address;
  quint16 m_port = 0;
  QStringList m_chains;
  QDateTime m_start;
  qint64 m_upload = 0;
  qint64 m_download = 0;
};

} // namespace zarv::standin
