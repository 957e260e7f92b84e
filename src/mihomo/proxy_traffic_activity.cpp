/*
 * Compares the exit's download counter with the one remembered from the previous call. Input that
 * can't be used, or an exit that isn't a proxy, clears the memory, so the next usable observation
 * starts a new baseline and answers false.
 */
#include "mihomo/proxy_traffic_activity.h"

#include "mihomo/proxy_egress_target.h"

#include <nlohmann/json.hpp>

namespace zarv {

void ProxyTrafficActivity::clear() {
  m_sessionId.reset();
  m_chainKey.reset();
  m_download = 0;
  m_observedAt.reset();
}

bool ProxyTrafficActivity::observe(const OrderedJson &connections, const ProxyEgressTarget &target,
                                   const QDateTime &now, std::chrono::milliseconds window) {
  const OrderedJson *block = nullptr;
  if (connections.is_object()) {
    const auto it = connections.find("zarvTraffic");
    if (it != connections.end()) {
      block = &*it;
    }
  }
  // The order matters: operator[] on a const JSON object requires the key to exist, so contains()
  // has to come before each use.
  const bool readable = block && block->is_object() && block->value("version", OrderedJson()) == 1 &&
                        block->contains("session") && (*block)["session"].is_string() &&
                        !(*block)["session"].get<std::string>().empty() && block->contains("outbounds") &&
                        (*block)["outbounds"].is_object();
  if (!readable) {
    clear();
    return false;
  }
  // Trimmed and upper-cased just for this test, which also catches names such as "REJECT-DROP";
  // the lookup below uses the leaf as it is spelled.
  const QString exitKey = target.leaf.trimmed().toUpper();
  if (exitKey.isEmpty() || exitKey == QLatin1String("DIRECT") || exitKey.startsWith(QLatin1String("REJECT"))) {
    clear();
    return false;
  }
  const OrderedJson &outbounds = (*block)["outbounds"];
  const auto entry = outbounds.find(target.leaf.toStdString());
  if (entry == outbounds.end() || !entry->is_object() || !entry->contains("download") ||
      !(*entry)["download"].is_number_integer() || (*entry)["download"].get<std::int64_t>() < 0) {
    clear();
    return false;
  }
  const QString session = QString::fromStdString((*block)["session"].get<std::string>());
  const std::int64_t download = (*entry)["download"].get<std::int64_t>();
  bool grew = false;
  // With a window of 10 s, 1000 bytes and then 1500 bytes 4 s later is growth; the same 1500 after
  // 12 s is not, nor is an unchanged counter. A negative elapsed time means the clock was set
  // back, and then nothing is concluded.
  if (m_sessionId == session && m_chainKey == target.chainKey && m_observedAt) {
    const qint64 elapsed = m_observedAt->msecsTo(now);
    grew = elapsed >= 0 && elapsed <= window.count() && m_download >= 0 && m_download < download;
  }
  // Stored whether or not the counter grew, so the window runs from the latest observation, not
  // from the last growth.
  m_sessionId = session;
  m_chainKey = target.chainKey;
  m_download = download;
  m_observedAt = now;
  return grew;
}

} // namespace zarv
