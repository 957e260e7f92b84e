#pragma once

// The tests' own free-subscription settings (never the build's) and a
// stand-in maker API serving the free service over HTTPS with a test
// certificate authority that this process trusts.

#include "base/api/zarv_free_transport.h"
#include "support/maker_api_standin.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <nlohmann/json.hpp>

#include <memory>

namespace zarv::test {

inline QByteArray testFreeBaseKey() {
  QByteArray key;
  for (int i = 0; i < 32; ++i) {
    key.append(char(0x41 + i * 7));
  }
  return key;
}

inline FreeServiceSettings testFreeSettings(const QUrl &origin) {
  FreeServiceSettings settings;
  settings.origin = origin;
  settings.keyId = QStringLiteral("test-key-0001");
  settings.baseKey = ZarvFreeTransport::encode(testFreeBaseKey());
  settings.hosts = {QStringLiteral("free.test.invalid"), QStringLiteral("api.test.invalid"),
                    QStringLiteral("cdn.test.invalid")};
  settings.requestLabel = QStringLiteral("TEST-REQ-V1");          // 11
  settings.sessionLabel = QStringLiteral("TEST-SESSION-KEY-V1");  // 19
  settings.responseLabel = QStringLiteral("TEST-RESPONSE-KEY-V1"); // 20
  return settings;
}

// Adds the stand-in's authority to the process's default TLS configuration,
// as a system-wide CA would be.
inline void trustAuthority(const MakerApiStandin &standin) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificate(standin.authorityCertificate());
  QSslConfiguration::setDefaultConfiguration(configuration);
}

inline MakerApiStandin::FreeService testFreeService(const FreeServiceSettings &settings, OrderedJson catalog,
                                                    std::function<qint64()> now = {}) {
  MakerApiStandin::FreeService service;
  service.keyId = settings.keyId;
  service.baseKey = testFreeBaseKey();
  service.requestLabel = settings.requestLabel;
  service.sessionLabel = settings.sessionLabel;
  service.responseLabel = settings.responseLabel;
  service.catalog = zarv::json::toBytes(catalog);
  service.verifiedPayload = QStringLiteral("trojan://secret@203.0.113.7:443#Free%201\n");
  service.now = std::move(now);
  return service;
}

} // namespace zarv::test
