#include "features/traffic/services/traffic_recorder.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "mihomo/mihomo_controller_api.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>

namespace zarv {

TrafficRecorder::TrafficRecorder(MihomoControllerApi &api, TrafficUsageStore &store,
                                 TrafficNodeIdentitiesNotifier &identities, TrafficNodeIdentitiesNotifier &nodeNames,
                                 TrafficRevisionNotifier &revision, Clock &clock, QObject *parent)
    : QObject(parent), m_api(api), m_store(store), m_identities(identities), m_nodeNames(nodeNames),
      m_revision(revision), m_clock(clock) {
  schedule();
}

TrafficRecorder::~TrafficRecorder() { *m_disposed = true; }

void TrafficRecorder::schedule() {
  // The timer is tied to this object, so it ends with it.
  m_clock.startTimer(std::chrono::milliseconds(2000), this, [this] {
    schedule();
    runDetached(recordOnce(), QStringLiteral("Traffic recording"));
  });
}

QCoro::Task<void> TrafficRecorder::recordOnce() {
  if (m_running || *m_disposed) {
    co_return;
  }
  m_running = true;
  const std::shared_ptr<bool> disposed = m_disposed;
  try {
    const std::pair<OrderedJson, quint64> traffic = co_await m_api.getConnectionsTraffic(m_lastReply);
    if (*disposed) {
      co_return;
    }
    const OrderedJson &answer = traffic.first;
    m_lastReply = traffic.second;
    // From the first reading of a run each node counts under its own key,
    // also before the apply has published the names of its document.
    const TrafficNodeIdentities identities =
        readingNodeIdentities(answer, m_identities.value(), m_nodeNames.value());
    if (m_store.recordSnapshot(answer, identities)) {
      m_revision.setValue(m_revision.value() + 1);
    }
  } catch (...) {
    // The core not running, the controller refusing or a storage error: the
    // next tick tries again.
  }
  if (!*disposed) {
    m_running = false;
  }
}

} // namespace zarv
