#pragma once

// Proves that the selected exit carries traffic when its byte counter shows
// nothing: a delay test through the selected group and, when that fails and
// an automatic group is on the chain, a test of that group's members (whose
// results connection control records) and one more probe.

#include <QMap>
#include <QString>

#include <functional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class MihomoControllerApi;
struct ProxyEgressTarget;

// Member name to delay in milliseconds (0 where the core reported none), and
// the probe URL.
using GroupDelayCallback = std::function<QCoro::Task<void>(QMap<QString, int> delays, QString url)>;

// True when a probe through the target's group passed while `isCurrent`
// still held. A failure of the group test reaches the caller.
QCoro::Task<bool> checkProxyEgress(MihomoControllerApi &api, ProxyEgressTarget target,
                                   std::function<bool()> isCurrent, GroupDelayCallback onGroupDelay);

} // namespace zarv
