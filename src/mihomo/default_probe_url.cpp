/*
 * Holds the current and the former default probe URL and maps a missing or former one to the
 * current, leaving custom URLs alone.
 */
#include "mihomo/default_probe_url.h"

namespace zarv {

QString defaultNodeProbeUrl() { return QStringLiteral("https://www.gstatic.com/generate_204"); }

QString previousDefaultNodeProbeUrl() { return QStringLiteral("https://cp.cloudflare.com/generate_204"); }

QString migrateDefaultNodeProbeUrl(const std::optional<QString> &url) {
  if (!url || *url == previousDefaultNodeProbeUrl()) {
    return defaultNodeProbeUrl();
  }
  return *url;
}

} // namespace zarv
