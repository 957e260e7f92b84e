#pragma once

// An HTTP/1.1 server on 127.0.0.1 that plays a broken or hostile peer: an
// answer that never ends (chunked, or without a length), one that trickles
// a piece now and then, one that stops part-way and stays silent or closes
// the connection, or a plain complete answer. It runs on a thread of its own, so the client's
// event loop measures only the client; the benchmark of hostile peers uses
// it too.

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace zarv::test {

struct HostilePlan {
  enum class Body {
    complete,           // `payload` with its Content-Length
    endless,            // `payload` repeated for ever, as fast as the peer reads
    trickle,            // `payload` once every `intervalMs`, for ever
    partialThenSilence, // the head, then `payload`, then nothing (the connection stays open)
    silent,             // nothing at all
    partialThenClose,   // the head, then `payload`, then the connection closes (a crash, a reset)
  };
  int status = 200;
  Body body = Body::complete;
  QByteArray payload;
  // endless and trickle: chunked transfer encoding, else no length and the
  // body ends with the connection.
  bool chunked = true;
  int intervalMs = 1000;
  // partialThenSilence and partialThenClose: the Content-Length promised;
  // below 0 chunked (`payload` is one chunk, and the last chunk never comes),
  // or without `chunked` no length at all (the body ends with the connection).
  qint64 announcedLength = -1;
  QByteArray contentType = "application/json";
  // More header lines, each ending in CRLF (such as "Content-Encoding: gzip\r\n").
  QByteArray extraHeaders;
};

inline HostilePlan hostilePlan(HostilePlan::Body body, QByteArray payload, bool chunked = true, int intervalMs = 1000,
                               qint64 announced = -1) {
  HostilePlan plan;
  plan.body = body;
  plan.payload = std::move(payload);
  plan.chunked = chunked;
  plan.intervalMs = intervalMs;
  plan.announcedLength = announced;
  return plan;
}

class HostileHttpServer {
public:
  using Handler = std::function<HostilePlan(const QByteArray &method, const QByteArray &target)>;

  // `handler` runs on the server's thread.
  explicit HostileHttpServer(Handler handler);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer &) = delete;
  HostileHttpServer &operator=(const HostileHttpServer &) = delete;

  quint16 port() const;
  int requestCount() const;
  qint64 bytesSent() const;
  // Connections the client closed or dropped.
  int disconnects() const;

private:
  class Thread;
  std::unique_ptr<Thread> m_thread;
};

} // namespace zarv::test
