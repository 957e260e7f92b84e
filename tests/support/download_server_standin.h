#pragma once

// A file server for download tests, on 127.0.0.1 (a free port) inside the
// test process: HTTPS with a freshly made self-signed certificate (which a
// test trusts explicitly), or plain HTTP. It serves fixed bodies by path in
// several chunks, with or without a Content-Length header (without one the
// body ends when the connection closes), and records every request path.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace zarv::test {

class DownloadServerStandin : public QObject {
  Q_OBJECT
public:
  enum class Transport { https, http };
  explicit DownloadServerStandin(Transport transport = Transport::https);
  ~DownloadServerStandin() override;

  // `announcedLength` below 0 sends no Content-Length; otherwise that value.
  void serve(const QString &path, const QByteArray &body, qint64 announcedLength);
  void serve(const QString &path, const QByteArray &body) { serve(path, body, body.size()); }

  QUrl url(const QString &path) const;
  quint16 port() const;
  QSslCertificate certificate() const { return m_certificate; }
  QList<QString> requests() const { return m_requests; }

private:
  struct File {
    QByteArray body;
    qint64 announced;
  };
  void accept();
  void readFrom(QTcpSocket *socket);

  Transport m_transport;
  QTcpServer *m_server;
  QSslCertificate m_certificate;
  QMap<QString, File> m_files;
  QList<QString> m_requests;
};

} // namespace zarv::test
