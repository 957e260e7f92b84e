#pragma once

// Proves on this computer that an uploaded certificate chain and private key
// belong together, cover the TLS host name and are within their validity
// period, by a real TLS handshake over the loopback interface.

#include <QDateTime>
#include <QString>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

struct DeploymentCertificateInfo {
  QDateTime notAfter;
};

// Fails with FormatException carrying the user text.
QCoro::Task<DeploymentCertificateInfo> validateLocalDeploymentCertificate(QString certificatePem, QString hostName,
                                                                          QString keyPem);

} // namespace zarv
