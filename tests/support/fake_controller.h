#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 that records every request exactly
// as it arrived (raw target, headers, body) and answers as the test says:
// a status and body, late, never, or as a stream of timed chunks.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace zarv::test {

struct FakeRequest {
  QByteArray method;
  QByteArray target; // path and query, as sent
  QMap<QByteArray, QByteArray> headers; // lower-case names
  QByteArray body;
};

struct FakeAnswer {
  int status = 200;
  QByteArray body;
  int delayMs = 0;     // before the answer is sent
  bool never = false;  // never answer (the connection stays open)
  // A streamed answer: chunks sent after their delay; the connection is
  // closed after the last one unless keepOpen.
  std::vector<std::pair<int, QByteArray>> chunks;
  bool keepOpen = false;
  // Further header lines, each ending in CRLF (such as a Location).
  QByteArray extraHeaders;
  QByteArray contentType = "application/json";
};

class FakeController : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<FakeAnswer(const FakeRequest &)>;
  explicit FakeController(Handler handler);
  ~FakeController() override;
  int port() const;
  // Serves on an already listening socket instead (its port from now on).
  bool adopt(qintptr listeningDescriptor);
  QList<FakeRequest> requests() const { return m_requests; }
  FakeRequest last() const { return m_requests.isEmpty() ? FakeRequest{} : m_requests.last(); }
  // Connections the client closed.
  int disconnects() const { return m_disconnects; }

private:
  void onReadable(QTcpSocket *socket);
  void answer(QTcpSocket *socket, const FakeAnswer &answer);

  Handler m_handler;
  QTcpServer *m_server;
  QMap<QTcpSocket *, QByteArray> m_buffers;
  QList<FakeRequest> m_requests;
  int m_disconnects = 0;
};

} // namespace zarv::test
