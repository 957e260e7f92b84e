/*
 * Answers HTTP requests on the loopback address from the test's own event loop, so that loop must
 * run for anything to be served. Each accepted socket becomes a child of the server object and
 * carries its own progress in two dynamic properties: the request text so far and whether it has
 * been answered. Once the request head is complete, the path is recorded and looked up, and timers
 * send the body piece by piece before closing the connection.
 */
#include "download_server_standin.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zarv::test {

namespace {

QSslConfiguration makeConfiguration() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *certificate = X509_new();
  // Versions count from zero in this field, so 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
  // Valid from one minute ago until 86400 seconds, one day, from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME *name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer too makes the certificate self-signed. Signing comes last because
  // the signature covers the fields set above.
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes before BIO_free, as data points into the BIO's own memory.
    QByteArray text(data, size);
    BIO_free(bio);
    return text;
  };
  const QByteArray certificatePem = pem([&](BIO *bio) { PEM_write_bio_X509(bio, certificate); });
  const QByteArray keyPem =
      pem([&](BIO *bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(certificate);
  EVP_PKEY_free(key);
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
  configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

} // namespace

DownloadServerStandin::DownloadServerStandin(Transport transport) : m_transport(transport) {
  if (transport == Transport::https) {
    auto *server = new QSslServer(this);
    const QSslConfiguration configuration = makeConfiguration();
    m_certificate = configuration.localCertificate();
    server->setSslConfiguration(configuration);
    m_server = server;
  } else {
    m_server = new QTcpServer(this);
  }
  // Port 0 lets the system pick a free port, so port() and url() have their final values once the
  // constructor returns.
  if (!m_server->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("the download stand-in cannot listen on 127.0.0.1");
  }
  // For QSslServer this signal comes after the TLS handshake, when the socket is ready to be
  // taken.
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &DownloadServerStandin::accept);
}

DownloadServerStandin::~DownloadServerStandin() {
  for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
    // Cuts the sockets' signals to this object first, so that abort() cannot call back into it
    // during destruction.
    socket->disconnect(this);
    socket->abort();
  }
}

void DownloadServerStandin::serve(const QString &path, const QByteArray &body, qint64 announcedLength) {
  m_files.insert(path, File{body, announcedLength});
}

quint16 DownloadServerStandin::port() const { return m_server->serverPort(); }

QUrl DownloadServerStandin::url(const QString &path) const {
  const QString scheme = m_transport == Transport::https ? QStringLiteral("https") : QStringLiteral("http");
  // The path goes in last, so a percent sequence in it is not taken for a place marker.
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path));
}

void DownloadServerStandin::accept() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket *socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    socket->setProperty("head", QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void DownloadServerStandin::readFrom(QTcpSocket *socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();
    return;
  }
  const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  // A request may arrive in parts; until the blank line that ends the head is there, the text is
  // kept for the next call.
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    socket->setProperty("head", head);
    return;
  }
  socket->setProperty("answered", true);
  const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
  // "GET /a HTTP/1.1" gives "/a". value() returns an empty string when the line has no second
  // word, instead of failing.
  const QString path = QString::fromLatin1(requestLine.value(1));
  // Recorded before the lookup, so paths answered with 404 are listed too.
  m_requests.append(path);
  if (!m_files.contains(path)) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const File file = m_files.value(path);
  QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (file.announced >= 0) {
    answer += "Content-Length: " + QByteArray::number(file.announced) + "\r\n";
  }
  answer += "\r\n";
  socket->write(answer);
  // The body goes out in a few pieces, so that the client reports progress
  // more than once.
  const qsizetype piece = std::max<qsizetype>(1, file.body.size() / 4 + 1);
  QPointer<QTcpSocket> guard(socket);
  // A body of 10 bytes has pieces of 10 / 4 + 1 = 3, so 3, 3, 3 and 1 bytes go out after 0, 20, 40
  // and 60 ms.
  for (qsizetype offset = 0, step = 0; offset < file.body.size(); offset += piece, ++step) {
    const QByteArray chunk = file.body.mid(offset, piece);
    QTimer::singleShot(step * 20, socket, [guard, chunk] {
      if (guard) {
        guard->write(chunk);
      }
    });
  }
  // The piece count is rounded up and one more step added, so the close follows the last piece: 4
  // * 20 + 20 = 100 ms for 10 bytes, and 20 ms for an empty body.
  const int last = static_cast<int>((file.body.size() + piece - 1) / piece) * 20 + 20;
  QTimer::singleShot(last, socket, [guard] {
    if (guard) {
      guard->disconnectFromHost();
    }
  });
}

} // namespace zarv::test
