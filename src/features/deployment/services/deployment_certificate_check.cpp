/*
 * Checks a certificate chain, key and host name by letting a server and a client in this process
 * complete a handshake with each other. Text checks come first, then PEM parsing, then a loopback
 * listener that presents the chain to a client which verifies it. The client is waited on twice,
 * for the TCP connection and for encryption; a wait does not report which outcome ended it, so the
 * socket's state is read after each one. All sockets belong to one object whose destructor runs on
 * return and on every throw.
 */
#include "features/deployment/services/deployment_certificate_check.h"

#include "base/async/completion.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace zarv {

namespace {

// Applies to each wait separately, so connecting and encrypting together may take about 10
// seconds.
constexpr int kStepLimitMs = 5000;

FormatException checkFailed() {
  return FormatException(AppI18n::pickCurrent(
      QStringLiteral("Certificate check failed: verify PEM format, validity dates, TLS hostname and matching "
                     "unencrypted private key."),
      QStringLiteral("证书校验失败：请检查 PEM 格式、证书有效期、TLS 域名是否匹配，以及私钥是否对应且未加密。")));
}

// The PEM text is tried as each algorithm in turn, because QSslKey must be told which one to
// expect. If none fits, the result is a null key that the caller has to test for.
QSslKey readKey(const QByteArray &pem) {
  for (auto algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) {
      return key;
    }
  }
  return QSslKey();
}

// Waits until one of the socket's outcomes, or the time limit, finishes the gate.
QCoro::Task<void> waitFor(QSslSocket &socket, bool encrypted) {
  // The gate and the timer last across the co_await because they live in the coroutine frame. The
  // socket is only a reference, so the caller must keep it alive until the wait is over.
  Completion gate;
  QList<QMetaObject::Connection> connections;
  if (encrypted) {
    connections << QObject::connect(&socket, &QSslSocket::encrypted, &gate, &Completion::finish);
  } else {
    connections << QObject::connect(&socket, &QSslSocket::connected, &gate, &Completion::finish);
  }
  // Failures finish the same gate as success, so a refused handshake ends the wait at once instead
  // of after the full limit.
  connections << QObject::connect(&socket, &QSslSocket::errorOccurred, &gate, &Completion::finish);
  connections << QObject::connect(&socket, &QSslSocket::disconnected, &gate, &Completion::finish);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &gate, &Completion::finish);
  timer.start(kStepLimitMs);
  co_await gate.wait();
  for (const auto &connection : connections) {
    QObject::disconnect(connection);
  }
}

// Everything the handshake opened; closed in every outcome.
struct HandshakeResources {
  QSslServer server;
  QList<QPointer<QSslSocket>> accepted;
  QSslSocket client;

  ~HandshakeResources() {
    client.abort();
    server.close();
    // The handlers append to the accepted list, so they are cut off before the loop walks it and
    // before it is destroyed, which happens ahead of the server. A socket may be listed twice; a
    // second abort or deleteLater does no harm.
    QObject::disconnect(&server, nullptr, nullptr, nullptr);
    for (const auto &socket : accepted) {
      if (socket) {
        socket->abort();
        socket->deleteLater();
      }
    }
  }
};

} // namespace

QCoro::Task<DeploymentCertificateInfo> validateLocalDeploymentCertificate(QString certificatePem, QString hostName,
                                                                          QString keyPem) {
  static const QRegularExpression keyBlock(QStringLiteral("-----BEGIN (RSA |EC )?PRIVATE KEY-----"));
  if (certificatePem.size() > 262144 || !certificatePem.contains(QLatin1String("-----BEGIN CERTIFICATE-----")) ||
      keyPem.size() > 65536 || !keyBlock.match(keyPem).hasMatch()) {
    throw FormatException(AppI18n::pickCurrent(
        QStringLiteral("Select a PEM certificate chain (up to 256 KiB) and PEM private key (up to 64 KiB)"),
        QStringLiteral("请选择 PEM 证书链（最多 256 KiB）及 PEM 私钥（最多 64 KiB）")));
  }
  // Catches a key whose block header looks plain but whose encryption is declared inside, such as
  // an RSA block with a "Proc-Type: 4,ENCRYPTED" line.
  if (keyPem.contains(QLatin1String("ENCRYPTED"))) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("TLS deployment requires an unencrypted PEM private key"),
                                               QStringLiteral("TLS 服务需要不含密码的 PEM 私钥")));
  }
  const QString name = hostName.trimmed();
  if (name.isEmpty()) {
    throw FormatException(
        AppI18n::pickCurrent(QStringLiteral("Enter the TLS hostname first"), QStringLiteral("请先填写 TLS 域名")));
  }

  const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem.toUtf8(), QSsl::Pem);
  const QSslKey key = readKey(keyPem.toUtf8());
  if (chain.isEmpty() || key.isNull()) {
    throw checkFailed();
  }

  auto resources = std::make_unique<HandshakeResources>();
  QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
  serverConfig.setLocalCertificateChain(chain);
  serverConfig.setPrivateKey(key);
  serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
  resources->server.setSslConfiguration(serverConfig);
  auto *accepted = &resources->accepted;
  auto *server = &resources->server;
  QObject::connect(server, &QSslServer::pendingConnectionAvailable, server, [server, accepted] {
    while (auto *socket = server->nextPendingConnection()) {
      accepted->append(qobject_cast<QSslSocket *>(socket));
    }
  });
  // Records the socket as soon as its handshake starts, so one that fails before reaching the
  // pending queue is still closed.
  QObject::connect(server, &QSslServer::startedEncryptionHandshake, server, [accepted](QSslSocket *socket) {
    accepted->append(socket);
  });
  // Port 0 lets the system choose a free port, which serverPort() reports below.
  if (!server->listen(QHostAddress::LocalHost, 0)) {
    throw checkFailed();
  }

  QSslSocket &client = resources->client;
  QSslConfiguration clientConfig = QSslConfiguration::defaultConfiguration();
  // The uploaded chain replaces the default CA list, so the result does not depend on the roots
  // installed on this computer.
  clientConfig.setCaCertificates(chain);
  clientConfig.setPeerVerifyMode(QSslSocket::VerifyPeer);
  client.setSslConfiguration(clientConfig);
  // The connection goes to a loopback address, so the name to compare with the certificate has to
  // be given separately.
  client.setPeerVerifyName(name);

  client.connectToHost(QHostAddress::LocalHost, server->serverPort());
  co_await waitFor(client, false);
  if (client.state() != QAbstractSocket::ConnectedState) {
    throw checkFailed();
  }
  client.startClientEncryption();
  co_await waitFor(client, true);
  if (!client.isEncrypted()) {
    throw checkFailed();
  }
  const QSslCertificate presented = client.peerCertificate();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The expiry instant itself is already rejected: a certificate ending at 12:00:00 UTC fails at
  // exactly 12:00:00.
  if (presented.isNull() || now < presented.effectiveDate() || now >= presented.expiryDate()) {
    throw checkFailed();
  }
  co_return DeploymentCertificateInfo{presented.expiryDate()};
}

} // namespace zarv
