#pragma once

// Reads the core's connection list every 2 s, one reading at a time, and
// records its per-outbound counters in the traffic store. Created (and so
// started) by start-up; runs as long as the state container, whether or not
// the core runs: without a core the request fails and nothing is written.

#include "base/state/value_notifier.h"
#include "features/traffic/services/traffic_usage_store.h"

#include <QCoroFwd>
#include <QObject>

#include <memory>

namespace zarv {

class Clock;
class MihomoControllerApi;

// Outbound name -> node, as the configuration last applied named its
// proxies (filled by the apply); and node name -> node, for every node of
// the list (the outbound names of nodes whose names the document kept).
// An outbound found in neither ranks under its own name.
using TrafficNodeIdentitiesNotifier = ValueNotifier<TrafficNodeIdentities>;

// The one change signal of the traffic record.
using TrafficRevisionNotifier = ValueNotifier<int>;

class TrafficRecorder : public QObject {
  Q_OBJECT
public:
  TrafficRecorder(MihomoControllerApi &api, TrafficUsageStore &store, TrafficNodeIdentitiesNotifier &identities,
                  TrafficNodeIdentitiesNotifier &nodeNames, TrafficRevisionNotifier &revision, Clock &clock,
                  QObject *parent = nullptr);
  ~TrafficRecorder() override;

  bool isRecording() const { return m_running; }
  // One recording now (skipped while one runs).
  QCoro::Task<void> recordOnce();

private:
  void schedule();

  MihomoControllerApi &m_api;
  TrafficUsageStore &m_store;
  TrafficNodeIdentitiesNotifier &m_identities;
  TrafficNodeIdentitiesNotifier &m_nodeNames;
  TrafficRevisionNotifier &m_revision;
  Clock &m_clock;
  bool m_running = false;
  quint64 m_lastReply = 0; // the serial of the last answer recorded
  std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

} // namespace zarv
