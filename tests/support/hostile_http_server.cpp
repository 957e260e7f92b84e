/*
 * Answers HTTP requests badly on purpose, from a thread with its own event loop. The constructor
 * starts that thread and blocks on a semaphore until the port is known. For each connection the
 * thread gathers bytes until a request is whole, asks the handler for a plan, and lets `serve`
 * write the head and whatever body the plan describes. The counters are atomics because the thread
 * writes them while tests read them.
 */
#include "support/hostile_http_server.h"

#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace zarv::test {

namespace {

// The refill limit for endless bodies, compared before each write, so the queue can exceed it by
// up to one piece.
constexpr qint64 kHostileWriteAhead = 1024 * 1024;

// Frames a piece as one HTTP chunk with its size in hexadecimal: 26 bytes become "1a", CRLF, the
// bytes, CRLF.
QByteArray hostileChunk(const QByteArray &piece, bool chunked) {
  if (!chunked) {
    return piece;
  }
  return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

// The Content-Length of a request head; 0 without one.
qint64 requestBodyLength(const QByteArray &head) {
  for (const QByteArray &line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
      // The split at '\n' left a '\r' at the end, which trimming removes; text that is no number
      // counts as 0.
      return line.mid(colon + 1).trimmed().toLongLong();
    }
  }
  return 0;
}

} // namespace

class HostileHttpServer::Thread : public QThread {
public:
  explicit Thread(Handler handler) : m_handler(std::move(handler)) {}

  Handler m_handler;
  QSemaphore m_ready;
  std::atomic<quint16> m_port{0};
  std::atomic<int> m_requests{0};
  // Counts bytes handed to the socket, heads and chunk framing included, not bytes the peer has
  // read.
  std::atomic<qint64> m_sent{0};
  std::atomic<int> m_disconnects{0};

protected:
  void run() override {
    // Created inside run() so that the server, its sockets and their handlers belong to this
    // thread's event loop.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
      while (QTcpSocket *socket = server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          ++m_disconnects;
          socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
          if (headEnd < 0) {
            return;
          }
          // A request body (PUT /configs) is read whole before the answer:
          // closing on unread input would reset the connection, and the
          // client could lose what was sent before the close.
          if (buffer->size() < headEnd + 4 + requestBodyLength(buffer->left(headEnd))) {
            return;
          }
          const QList<QByteArray> start = buffer->left(buffer->indexOf("\r\n")).split(' ');
          // The connection may stay open after the answer, so the next request must start in an
          // empty buffer.
          buffer->clear();
          ++m_requests;
          serve(socket, m_handler(start.value(0), start.value(1)));
        });
      }
    });
    m_ready.release();
    exec();
  }

private:
  void write(QTcpSocket *socket, const QByteArray &bytes) {
    if (socket->state() == QAbstractSocket::ConnectedState) {
      socket->write(bytes);
      m_sent += bytes.size();
    }
  }

  void serve(QTcpSocket *socket, const HostilePlan &plan) {
    if (plan.body == HostilePlan::Body::silent) {
      return;
    }
    // The head is not finished here; each branch adds its own framing header and the blank line.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(plan.status) + " Status\r\nContent-Type: " + plan.contentType +
                      "\r\n" + plan.extraHeaders;
    switch (plan.body) {
    case HostilePlan::Body::complete:
      write(socket, head + "Content-Length: " + QByteArray::number(plan.payload.size()) + "\r\n\r\n" + plan.payload);
      return;
    case HostilePlan::Body::partialThenSilence:
    case HostilePlan::Body::partialThenClose:
      if (plan.announcedLength >= 0) {
        write(socket, head + "Content-Length: " + QByteArray::number(plan.announcedLength) + "\r\n\r\n" + plan.payload);
      } else if (!plan.chunked) {
        write(socket, head + "Connection: close\r\n\r\n" + plan.payload);
      } else {
        write(socket, head + "Transfer-Encoding: chunked\r\n\r\n" + hostileChunk(plan.payload, true));
      }
      if (plan.body == HostilePlan::Body::partialThenClose) {
        // What was written goes out first, then the connection ends.
        socket->disconnectFromHost();
      }
      return;
    case HostilePlan::Body::endless:
    case HostilePlan::Body::trickle:
      break;
    case HostilePlan::Body::silent:
      return;
    }
    head += plan.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    write(socket, head);
    const QByteArray piece = hostileChunk(plan.payload, plan.chunked);
    QPointer<QTcpSocket> guarded(socket);
    if (plan.body == HostilePlan::Body::endless) {
      // Keeps about a mebibyte queued: as fast as the peer reads, no faster.
      auto topUp = [this, guarded, piece] {
        while (guarded && guarded->state() == QAbstractSocket::ConnectedState &&
               guarded->bytesToWrite() < kHostileWriteAhead) {
          write(guarded, piece);
        }
      };
      // Each drained part triggers a refill, so the peer's reading sets the pace.
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
      topUp();
      return;
    }
    // Owned by the socket, the timer ends with it; the first piece follows one interval after the
    // head.
    auto *timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [this, guarded, piece] {
      if (guarded) {
        write(guarded, piece);
      }
    });
    timer->start(plan.intervalMs);
  }
};

HostileHttpServer::HostileHttpServer(Handler handler) : m_thread(std::make_unique<Thread>(std::move(handler))) {
  m_thread->start();
  m_thread->m_ready.acquire();
}

HostileHttpServer::~HostileHttpServer() {
  // The loop must end and run() return before the thread object is destroyed.
  m_thread->quit();
  m_thread->wait();
}

quint16 HostileHttpServer::port() const { return m_thread->m_port; }
int HostileHttpServer::requestCount() const { return m_thread->m_requests; }
qint64 HostileHttpServer::bytesSent() const { return m_thread->m_sent; }
int HostileHttpServer::disconnects() const { return m_thread->m_disconnects; }

} // namespace zarv::test
