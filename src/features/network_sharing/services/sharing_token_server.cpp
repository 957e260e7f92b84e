/*
 * Accepts connections, gathers each one's request head in a shared hash and answers once. An entry
 * in that hash means "not answered yet": answering, closing, destruction and the age timer each
 * take it out, so whichever comes first settles the socket.
 */
#include "features/network_sharing/services/sharing_token_server.h"

#include <QList>
#include <QTcpSocket>
#include <QTimer>

namespace zarv {

SharingTokenServer::SharingTokenServer(QString path, QByteArray token, std::chrono::milliseconds requestAge)
    : m_path(std::move(path)), m_token(std::move(token)), m_requestAge(requestAge) {
  connect(this, &QTcpServer::newConnection, this, &SharingTokenServer::accept);
}

void SharingTokenServer::accept() {
  while (QTcpSocket *socket = nextPendingConnection()) {
    m_pending.insert(socket, QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      m_pending.remove(socket);
      socket->deleteLater();
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    // A head that has not arrived in time will not: the connection goes.
    QTimer::singleShot(m_requestAge, socket, [this, socket] {
      if (m_pending.remove(socket)) {
        socket->abort();
        socket->deleteLater();
      }
    });
  }
}

void SharingTokenServer::answer(QTcpSocket *socket) {
  const auto pending = m_pending.find(socket);
  if (pending == m_pending.end()) {
    // Answered already: whatever follows is not read.
    socket->readAll();
    return;
  }
  QByteArray &request = *pending;
  // Reads no more than the room left: with 8000 bytes held, at most 192 more. A full buffer
  // without a blank line falls through to the 404.
  request += socket->read(kRequestLimit - request.size());
  const bool complete = request.contains("\r\n\r\n");
  if (!complete && request.size() < kRequestLimit) {
    return;
  }
  // Taken before the erase below, which ends the life of the buffer `request` refers to.
  const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
  m_pending.erase(pending);
  const bool ok = complete && line.size() >= 2 && line[0] == "GET" && line[1] == m_path.toUtf8();
  const QByteArray body = ok ? m_token : QByteArray();
  QByteArray response = ok ? "HTTP/1.1 200 OK\r\ncache-control: no-store\r\n" : "HTTP/1.1 404 Not Found\r\n";
  response += "content-length: " + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
  socket->write(response);
  socket->disconnectFromHost();
}

} // namespace zarv
