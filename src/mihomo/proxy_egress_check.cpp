/*
 * Runs up to three tests in sequence, each awaited, and gives up as soon as a result settles the
 * matter. Other work can run during each wait, so isCurrent() is asked again after it, and a stale
 * check answers false.
 */
#include "mihomo/proxy_egress_check.h"

#include "mihomo/mihomo_controller_api.h"
#include "mihomo/proxy_egress_target.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<bool> checkProxyEgress(MihomoControllerApi &api, ProxyEgressTarget target,
                                   std::function<bool()> isCurrent, GroupDelayCallback onGroupDelay) {
  const int delay = co_await api.testNodeDelay(target.group, target.url);
  if (delay > 0) {
    co_return isCurrent();
  }
  if (!isCurrent() || !target.autoGroup) {
    co_return false;
  }
  const MihomoControllerApi::GroupDelays reported = co_await api.testGroupDelay(*target.autoGroup, target.url);
  if (!isCurrent()) {
    co_return false;
  }
  if (onGroupDelay) {
    QMap<QString, int> delays;
    // Each member starts at 0, so one the core left out is still recorded; reported names outside
    // the group are dropped.
    for (const QString &member : target.autoMembers) {
      delays.insert(member, 0);
    }
    for (const auto &[name, value] : reported) {
      if (delays.contains(name)) {
        delays.insert(name, value);
      }
    }
    QCoro::Task<void> recorded = onGroupDelay(delays, target.url);
    co_await std::move(recorded);
    if (!isCurrent()) {
      co_return false;
    }
  }
  bool anyAlive = false;
  for (const auto &[name, value] : reported) {
    anyAlive = anyAlive || value > 0;
  }
  if (!anyAlive) {
    co_return false;
  }
  // A living member alone proves nothing about the selected group, so the probe through it has to
  // pass too.
  const int again = co_await api.testNodeDelay(target.group, target.url);
  co_return again > 0 && isCurrent();
}

} // namespace zarv
