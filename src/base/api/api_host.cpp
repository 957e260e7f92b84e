/*
 * Resolves the service origin afresh on each call, preferring the environment to the build, and
 * appends paths to it.
 */
#include "base/api/api_host.h"

#include "base/build_info.h"

#include <QByteArray>

namespace zarv {

QUrl ApiHost::origin() {
  const QByteArray fromEnvironment = qgetenv(kEnvironmentVariable).trimmed();
  const QString text =
      fromEnvironment.isEmpty() ? build_info::apiBaseUrl() : QString::fromUtf8(fromEnvironment);
  QString origin = text;
  // Strips repeated slashes too: "host//" plus "/api" gives "host/api".
  while (origin.endsWith(QLatin1Char('/'))) {
    origin.chop(1);
  }
  return QUrl(origin);
}

QUrl ApiHost::url(const QString &path) { return QUrl(origin().toString() + path); }

QUrl ApiHost::apiBase() { return url(QStringLiteral("/api")); }

} // namespace zarv
