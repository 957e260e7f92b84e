/*
 * Collects what each client sends until a whole request is there, logs it, asks the handler for an
 * answer and writes that back. The handler runs inside the read, while delayed answers and chunks
 * run on timers owned by the controller, so a test must keep its event loop turning. Bytes wait in
 * one buffer per socket, and sockets live as long as the controller.
 */
#include "support/fake_controller.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zarv::test {

FakeController::FakeController(Handler handler) : m_handler(std::move(handler)), m_server(new QTcpServer(this)) {
  m_server->listen(QHostAddress::LocalHost, 0);
  connect(m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
      socket->setParent(this);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_disconnects; });
    }
  });
}

FakeController::~FakeController() = default;

bool FakeController::adopt(qintptr listeningDescriptor) {
  // The server can take a new descriptor only once it has stopped listening.
  m_server->close();
  return m_server->setSocketDescriptor(listeningDescriptor);
}

int FakeController::port() const { return m_server->serverPort(); }

void FakeController::onReadable(QTcpSocket *socket) {
  QByteArray &buffer = m_buffers[socket];
  buffer += socket->readAll();
  // One read may hold several requests, or only part of one; the remainder stays buffered for the
  // next readyRead.
  for (;;) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
      return;
    }
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    FakeRequest request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) {
        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
    }
    // Without a Content-Length the body counts as empty. With headEnd 40 and length 5, the request
    // is whole at 49 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length) {
      return;
    }
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    // Logged before the handler runs, so requests that are never answered count too.
    m_requests.append(request);
    answer(socket, m_handler(request));
  }
}

void FakeController::answer(QTcpSocket *socket, const FakeAnswer &answer) {
  if (answer.never) {
    return;
  }
  QPointer<QTcpSocket> guarded(socket);
  // Captures the answer by value, since a delayed send outlives the caller's temporary.
  auto send = [this, guarded, answer] {
    if (!guarded) {
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\nContent-Type: " + answer.contentType + "\r\n";
    head += answer.extraHeaders;
    if (answer.chunks.empty()) {
      head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
      guarded->write(head + answer.body);
      return;
    }
    head += "Connection: close\r\n\r\n";
    guarded->write(head);
    int at = 0;
    for (std::size_t i = 0; i < answer.chunks.size(); ++i) {
      // Delays add up: 10, 20 and 30 send at 10, 30 and 60 ms after the head.
      at += answer.chunks[i].first;
      const bool lastChunk = i + 1 == answer.chunks.size();
      QTimer::singleShot(at, this, [this, guarded, chunk = answer.chunks[i].second, lastChunk, keep = answer.keepOpen] {
        if (!guarded) {
          return;
        }
        if (guarded->state() != QAbstractSocket::ConnectedState) {
          return;
        }
        guarded->write(chunk);
        if (lastChunk && !keep) {
          guarded->disconnectFromHost();
        }
      });
    }
  };
  if (answer.delayMs > 0) {
    QTimer::singleShot(answer.delayMs, this, send);
  } else {
    send();
  }
}

} // namespace zarv::test
