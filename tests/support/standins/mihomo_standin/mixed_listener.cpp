/*
 * Accepts loopback clients on the mixed port and hands each to a new RelaySession together with
 * the shared proxy table and traffic ledger, both held by reference and so required to outlive the
 * listener.
 */
#include "mixed_listener.h"

#include "relay_session.h"
#include "standin_log.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace zarv::standin {

MixedListener::MixedListener(ProxyTable &table, TrafficLedger &ledger, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_table(table), m_ledger(ledger) {
  connect(m_server, &QTcpServer::newConnection, this, &MixedListener::onNewConnection);
}

bool MixedListener::listen(quint16 port, QString *error) {
  if (m_server->listen(QHostAddress::LocalHost, port)) {
    return true;
  }
  *error = StandinLog::listenErrorText(QStringLiteral("127.0.0.1"), port, m_server->serverError(),
                                       m_server->errorString());
  return false;
}

void MixedListener::close() { m_server->close(); }

bool MixedListener::isListening() const { return m_server->isListening(); }

quint16 MixedListener::port() const { return m_server->serverPort(); }

void MixedListener::onNewConnection() {
  // One signal can stand for several waiting clients, so the queue is drained until it yields
  // null.
  while (QTcpSocket *client = m_server->nextPendingConnection()) {
    new RelaySession(client, m_authentication, m_table, m_ledger, this);
  }
}

} // namespace zarv::standin
