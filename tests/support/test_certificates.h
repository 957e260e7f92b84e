#pragma once

// Certificates made by the tests themselves with OpenSSL: an EC P-256 key and
// a self-signed certificate with chosen names and validity, as PEM texts.

#include <QString>
#include <QStringList>

namespace zarv::test {

struct TestCertificate {
  QString certificatePem;
  QString keyPem; // "-----BEGIN PRIVATE KEY-----" (PKCS#8)
  QString ecKeyPem; // the same key as "-----BEGIN EC PRIVATE KEY-----"
};

// dnsNames and ipAddresses become the subject alternative names. The
// validity runs from now + notBeforeSeconds to now + notAfterSeconds.
TestCertificate makeTestCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {},
                                    long notBeforeSeconds = -3600, long notAfterSeconds = 30L * 24 * 3600);

} // namespace zarv::test
