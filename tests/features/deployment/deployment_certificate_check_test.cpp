#include "base/async/async.h"
#include "base/exceptions.h"
#include "features/deployment/services/deployment_certificate_check.h"
#include "support/test_certificates.h"

#include <QCoro/QCoroTask>

#include <QDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

const QString kGeneric = QStringLiteral(
    "Certificate check failed: verify PEM format, validity dates, TLS hostname and matching unencrypted private key.");

QString failure(const QString &certificate, const QString &host, const QString &key) {
  try {
    waitForTask(validateLocalDeploymentCertificate(certificate, host, key));
  } catch (const FormatException &error) {
    return error.message();
  }
  return QStringLiteral("passed");
}

int openSockets() {
  // Sockets of this process, counted through its file descriptors.
  int count = 0;
  for (const auto &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
    count += entry.symLinkTarget().contains(QLatin1String("socket:")) ? 1 : 0;
  }
  return count;
}

TEST(DeploymentCertificateCheckTest, MatchingPairPasses) {
  const auto certificate = test::makeTestCertificate({QStringLiteral("vpn.example.test")}, {}, -3600, 10 * 24 * 3600);
  const auto info = waitForTask(validateLocalDeploymentCertificate(
      certificate.certificatePem, QStringLiteral(" vpn.example.test "), certificate.ecKeyPem));
  const qint64 days = QDateTime::currentDateTimeUtc().daysTo(info.notAfter);
  EXPECT_GE(days, 9);
  EXPECT_LE(days, 10);
  // PKCS#8 keys ("BEGIN PRIVATE KEY") pass as well.
  EXPECT_EQ(failure(certificate.certificatePem, QStringLiteral("vpn.example.test"), certificate.keyPem), "passed");
}

TEST(DeploymentCertificateCheckTest, FailuresBeforeTheHandshake) {
  const auto certificate = test::makeTestCertificate({QStringLiteral("vpn.example.test")});
  const QString sizeText =
      QStringLiteral("Select a PEM certificate chain (up to 256 KiB) and PEM private key (up to 64 KiB)");
  const QString host = QStringLiteral("vpn.example.test");
  QString padded = certificate.certificatePem;
  padded += QString(262144 - padded.size(), QLatin1Char('\n'));
  EXPECT_EQ(failure(padded, host, certificate.ecKeyPem), "passed");
  EXPECT_EQ(failure(padded + QLatin1Char('\n'), host, certificate.ecKeyPem), sizeText);
  EXPECT_EQ(failure(QStringLiteral("not a certificate"), host, certificate.ecKeyPem), sizeText);
  EXPECT_EQ(failure(certificate.certificatePem, host,
                    QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n")),
            sizeText);
  QString encrypted = certificate.ecKeyPem;
  encrypted.replace(QStringLiteral("-----BEGIN EC PRIVATE KEY-----\n"),
                    QStringLiteral("-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\n"));
  EXPECT_EQ(failure(certificate.certificatePem, host, encrypted),
            "TLS deployment requires an unencrypted PEM private key");
  EXPECT_EQ(failure(certificate.certificatePem, QStringLiteral("  "), certificate.ecKeyPem),
            "Enter the TLS hostname first");
}

TEST(DeploymentCertificateCheckTest, HandshakeFailuresShowOneText) {
  const int socketsBefore = openSockets();
  const auto certificate = test::makeTestCertificate({QStringLiteral("vpn.example.test")});
  const auto other = test::makeTestCertificate({QStringLiteral("vpn.example.test")});
  const auto expired = test::makeTestCertificate({QStringLiteral("vpn.example.test")}, {}, -7200, -3600);
  const auto future = test::makeTestCertificate({QStringLiteral("vpn.example.test")}, {}, 3600, 7200);
  struct Case {
    const char *what;
    QString certificate;
    QString host;
    QString key;
  };
  const Case cases[] = {
      {"name not covered", certificate.certificatePem, QStringLiteral("other.example.test"), certificate.ecKeyPem},
      {"key of another certificate", certificate.certificatePem, QStringLiteral("vpn.example.test"), other.ecKeyPem},
      {"expired", expired.certificatePem, QStringLiteral("vpn.example.test"), expired.ecKeyPem},
      {"not yet valid", future.certificatePem, QStringLiteral("vpn.example.test"), future.ecKeyPem},
      {"unreadable key", certificate.certificatePem, QStringLiteral("vpn.example.test"),
       QStringLiteral("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure(c.certificate, c.host, c.key), kGeneric) << c.what;
  }
  // Every socket of the checks is closed again.
  QCoreApplication::processEvents();
  EXPECT_EQ(openSockets(), socketsBefore);
}

} // namespace
} // namespace zarv
