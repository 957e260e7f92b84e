/*
 * Builds the API's addresses from one origin: the environment variable unless it is blank,
 * otherwise the compiled-in address.
 */
#include "core/api/api_host.h"

#include <QByteArray>

#ifndef ZARV_API_BASE_URL
#define ZARV_API_BASE_URL ""
#endif

namespace zarv {

QUrl ApiHost::origin() {
  const QByteArray fromEnvironment = qgetenv(kEnvironmentVariable).trimmed();
  const QString text =
      fromEnvironment.isEmpty() ? QString::fromUtf8(ZARV_API_BASE_URL).trimmed() : QString::fromUtf8(fromEnvironment);
  QString origin = text;
  // Paths are appended as plain text, so a slash left here would double the one that starts
  // "/api".
  while (origin.endsWith(QLatin1Char('/'))) {
    origin.chop(1);
  }
  return QUrl(origin);
}

QUrl ApiHost::url(const QString &path) { return QUrl(origin().toString() + path); }

QUrl ApiHost::apiBase() { return url(QStringLiteral("/api")); }

} // namespace zarv
