#pragma once

// A stand-in for the maker's web service, for tests: a small HTTP/1.1 server
// on 127.0.0.1 (a free port) inside the test process, answering on the same
// event loop as the code under test. It records every request and answers by
// route; a route that is not set answers 404 with an error envelope.
//
// Built in: POST /api/client/devices/report and POST
// /api/client/free-subscriptions/imports answer the success envelope (an
// object as "data" for the import event).
//
// The free-subscription service (serveFreeService): POST .../secure/session
// answers a session record, GET .../secure/catalog and .../secure/verified
// an AES-256-GCM envelope bound to the request's canonical text, after
// checking every request's signature (a bad one answers 401). setFreeTamper()
// spoils one part of the answers for the tamper tests.
//
// Adding an endpoint: call route("GET", "/api/client/...", handler) (or
// reply(...) for a fixed answer) in the test, or, for an endpoint every test
// needs, add it in installDefaultRoutes() in the .cpp file. Build answers
// with the factories below: success()/envelope() for the JSON envelope
// {"code", "message", "data"}, json()/raw() for any status and body, and
// hang()/drop()/stallBody() for transport failures. Paths include "/api".
//
// The product reaches it through the host setting: set the environment
// variable ZARV_API_BASE_URL to origin(), or give origin()+"/api" to an
// ApiClient directly.

#include "support/event_wait.h"
#include "base/json/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

class QSslCertificate;
class QTcpServer;
class QTcpSocket;

namespace zarv::test {

class MakerApiStandin : public QObject {
  Q_OBJECT
public:
  struct Request {
    QByteArray method;
    QString path; // without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // as sent
    QByteArray body;

    // The value of a header (name matched without regard to case); empty
    // when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
  };

  enum class Behaviour {
    respond,   // the status, headers and body below
    hang,      // accept the request and never answer
    drop,      // close the connection without an answer
    stallBody, // send the head and half the body, then nothing more
  };

  struct Reply {
    Behaviour behaviour = Behaviour::respond;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
  };
  using Handler = std::function<Reply(const Request &)>;

  // {"code": 0, "message": "ok", "data": data}
  static Reply success(const OrderedJson &data);
  // {"code": code, "message": message, "data": data} with the given status.
  static Reply envelope(int code, const QString &message, const OrderedJson &data, int status = 200);
  // Any JSON document.
  static Reply json(int status, const OrderedJson &body);
  static Reply raw(int status, const QByteArray &contentType, const QByteArray &body);
  static Reply hang();
  static Reply drop();
  static Reply stallBody(int status, const OrderedJson &body);

  enum class Transport { http, tlsSelfSigned, tlsTestAuthority };

  // tlsSelfSigned serves HTTPS with a freshly made self-signed certificate
  // for 127.0.0.1 that no client trusts, to check that clients refuse it.
  // tlsTestAuthority serves a certificate for 127.0.0.1 issued by a test
  // certificate authority made with OpenSSL for this stand-in alone; a
  // client trusts it once authorityCertificate() is among its CAs.
  explicit MakerApiStandin(Transport transport = Transport::http);

  // What the free-subscription service knows: the same settings the product
  // is built with (the tests' own values), what it serves and its clock.
  struct FreeService {
    QString keyId;
    QByteArray baseKey; // 32 bytes
    QString requestLabel;
    QString sessionLabel;
    QString responseLabel;
    QByteArray catalog;      // the plaintext of "catalog" (JSON text)
    QString verifiedPayload; // the plaintext of "verified"
    std::function<qint64()> now;
    qint64 sessionLifetime = 300;
  };
  enum class FreeTamper {
    none,
    sessionRedirect,      // 302 to the session request
    operationRedirect,    // 302 to the operation request
    emptyToken,           // session token ""
    token512,             // a token of exactly 512 characters (accepted)
    token513,             // one character too long
    nonStringToken,       // token 7
    expiresNow,           // "expires_at" equal to the current second
    expiresNextSecond,    // one second later (accepted)
    fractionalExpiry,     // "expires_at" 1.5e9
    sessionVersion2,      // "version" 2
    replayEnvelope,       // the envelope answered to the previous operation
    shortIv,              // an 11-byte IV
    longIv,               // a 13-byte IV
    shortCiphertext,      // 15 bytes of ciphertext and tag
    emptyPlaintext,       // exactly the 16-byte tag (opens to "")
    flippedTag,           // one bit of the tag changed
    wrongAlgorithm,       // "alg" "A128GCM"
    oversizedBody,        // an operation answer of 12 MiB + 1 byte
    catalogWithoutList,   // the catalog plaintext {"subscriptions": {}}
  };
  void serveFreeService(FreeService service);
  void setFreeTamper(FreeTamper tamper) { m_freeTamper = tamper; }
  // The import events received, in order (the posted bodies).
  QList<OrderedJson> importEvents() const;
  static constexpr const char *kImportsPath = "/api/client/free-subscriptions/imports";
  static QString securePath(const QString &operation);
  ~MakerApiStandin() override;

  quint16 port() const;
  // The certificate it serves with tlsSelfSigned or tlsTestAuthority.
  QSslCertificate certificate() const;
  // The test authority that issued it (tlsTestAuthority only).
  QSslCertificate authorityCertificate() const;
  // "http(s)://127.0.0.1:<port>": the value of the host setting.
  QUrl origin() const;
  // origin() followed by "/api": the web API client's base address.
  QUrl apiBase() const;

  void route(const QByteArray &method, const QString &path, Handler handler);
  void reply(const QByteArray &method, const QString &path, const Reply &answer);

  QList<Request> requests() const { return m_requests; }
  QList<Request> requests(const QString &path) const;
  // Runs the event loop until `count` requests for `path` arrived.
  bool waitForRequests(const QString &path, int count, int timeoutMs = kEventWaitMs) const;

private:
  struct Connection;
  void installDefaultRoutes();
  void accept();
  void readFrom(QTcpSocket *socket);
  void answer(QTcpSocket *socket, const Request &request);

  Reply answerFree(const QString &operation, const Request &request);

  QTcpServer *m_server;
  Transport m_transport;
  std::unique_ptr<QSslCertificate> m_authority;
  std::shared_ptr<FreeService> m_free;
  FreeTamper m_freeTamper = FreeTamper::none;
  QByteArray m_lastEnvelope;
  std::map<QPair<QByteArray, QString>, Handler> m_routes;
  std::map<QTcpSocket *, QByteArray> m_buffers;
  QList<Request> m_requests;
};

} // namespace zarv::test
