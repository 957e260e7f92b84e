#pragma once

// The one owner of the running proxy core and of its published state. It
// starts the core with a configuration document, waits until the core
// listens, its controller answers and TUN runs as requested, publishes the
// state and the live traffic rates, selects the outbound of the group
// "Proxy", hot-reloads a changed document, watches the core with the health
// monitor, and stops it again, switching the desktop proxy off on the way.
//
// Operations may overlap on the event loop. Every start, stop and hot update
// raises the generation; an older one notices after each of its waits and
// gives up without touching the core or the state, so the newest operation
// always wins. The core process itself is only ever started or stopped by
// one operation at a time.

#include "base/json/json.h"
#include "mihomo/mihomo_paths.h"
#include "mihomo/mihomo_process_runtime.h"
#include "mihomo/mihomo_state.h"
#include "mihomo/proxy_egress_check.h"
#include "mihomo/proxy_egress_target.h"
#include "mihomo/proxy_traffic_activity.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Clock;
class Completion;
class ConnectionHealthMonitor;
class GenerationCounter;
class MihomoControllerApi;
class MihomoStateNotifier;
class SerialChain;
class TrafficStatsNotifier;
class TrafficStream;
class WindowsTunGuard;

struct MihomoBridgeOptions {
  MihomoPaths paths = MihomoPaths::system();
  // The capability-enabled core for TUN (LinuxCorePermissions::ensureTunAccess).
  MihomoProcessRuntime::TunAccess tunAccess;
  // Time and timers of the readiness wait and the health monitor; the
  // system clock when none.
  Clock *clock = nullptr;
};

class MihomoBridge : public QObject {
  Q_OBJECT

public:
  using LogFunction = MihomoProcessRuntime::LogFunction;
  // Switches the desktop proxy off (SystemProxy::disable).
  using Cleanup = std::function<QCoro::Task<void>()>;
  using Options = MihomoBridgeOptions;

  static constexpr int kReadinessAttempts = 48;
  static constexpr std::chrono::milliseconds kReadinessPause{250};
  // Twice the health check's interval.
  static constexpr std::chrono::milliseconds kTrafficWindow{60000};
  static constexpr std::chrono::milliseconds kEgressRecheck{300000};
  static constexpr std::chrono::milliseconds kEgressRecheckWhileFailing{30000};
  static constexpr int kStreamLimitErrorThreshold = 8;

  MihomoBridge(MihomoControllerApi &api, LogFunction onLog, Cleanup cleanup, Options options = Options(),
               QObject *parent = nullptr);
  // Ends the health monitor and the traffic stream; a core still running is
  // ended by the runtime.
  ~MihomoBridge() override;

  // The published state and traffic.
  MihomoStateNotifier &stateNotifier() { return *m_state; }
  const MihomoState &state() const;
  TrafficStatsNotifier &trafficNotifier() { return *m_traffic; }

  // Starts the core on `config` (JSON text) and completes once it is
  // connected. On failure the core is stopped, the desktop proxy is off, the
  // state is error with the failure's text, and the failure is thrown. A
  // start overtaken by a newer start, stop or update throws
  // MihomoStartException and leaves everything to the newer operation.
  QCoro::Task<void> start(QString config);
  // Stops the core, switches the desktop proxy off and publishes
  // disconnected, also when a step fails; the failure is thrown afterwards.
  QCoro::Task<void> stop();
  // stop(), then start(config).
  QCoro::Task<void> restart(QString config);
  // Selects `name` in the group "Proxy" of the ready core and remembers it
  // for recoveries; nothing without a ready core.
  QCoro::Task<void> selectProxy(QString name);
  QCoro::Task<OrderedJson> getProxies();
  // Delay through the group "Proxy" in milliseconds; -1 when the test failed
  // or no core is ready.
  QCoro::Task<int> verifySelectedConnection();
  std::optional<QString> executablePath();
  // Replaces the process rules of the running configuration and reloads it.
  QCoro::Task<void> updateProcessRules(QStringList lines);
  // Reloads `config` into the running core without restarting it.
  QCoro::Task<void> updateConfig(QString config);
  // Stops the health monitor and the traffic stream; the core keeps running.
  QCoro::Task<void> dispose();

  // Called by the exit check with the members' delays (set by connection
  // control before each start).
  void setOnGroupDelay(GroupDelayCallback callback) { m_onGroupDelay = std::move(callback); }

  // One health check now (what the monitor runs every 30 seconds).
  QCoro::Task<void> checkHealth();

  MihomoProcessRuntime &runtime() { return *m_runtime; }
  ConnectionHealthMonitor &healthMonitor() { return *m_health; }
  const std::optional<QString> &activeConfig() const { return m_activeConfig; }
  const ProxySelections &selections() const { return m_selections; }
  bool isTrafficStreaming() const { return m_trafficStreaming; }
  std::uint64_t generation() const;

protected:
  // Ends the core process; a seam for tests of a failing stop.
  virtual QCoro::Task<void> stopCoreProcess();

private:
  struct Operation;

  Operation beginOperation();
  bool isCurrent(const Operation &operation) const;
  // A stop is the newest operation: nothing checks, recovers or restarts
  // the core it is ending, whoever asks meanwhile.
  bool stopRequested() const;
  std::function<bool()> currentTest(const Operation &operation) const;

  void setState(const MihomoState &next);
  void recordHealth(const QString &text);

  // How applyLocked brings the core onto its document: a fresh process, or
  // the running one reloading it.
  enum class CoreLaunch { start, hotUpdate };
  // Launches or reloads, waits until the core runs `config`, then publishes
  // connected; a failure while still current stops everything.
  QCoro::Task<void> applyLocked(QString config, Operation operation, CoreLaunch launch);
  QCoro::Task<void> stopLocked(Operation operation, std::exception_ptr *stopFailure);
  QCoro::Task<QString> waitUntilReady(QString config, std::function<bool()> isCurrent,
                                      std::shared_ptr<Completion> ended);
  QCoro::Task<void> syncTunGuard(QString config);
  QCoro::Task<void> configurationFailed(std::exception_ptr failure, bool fromMonitor,
                                        std::function<bool()> isCurrent);

  QCoro::Task<void> recoverConnection(std::function<bool()> isCurrent);
  QCoro::Task<bool> receivedProxyTraffic(ProxyEgressTarget target, std::function<bool()> isCurrent);
  void publishHealthFailure(std::exception_ptr failure);
  void startHealthMonitor();
  void onCoreExitedUnexpectedly();
  void publishHealthy();
  void resetEgressCheck();

  void startTrafficStream();
  void stopTrafficStream();

  MihomoControllerApi &m_api;
  LogFunction m_onLog;
  Cleanup m_cleanup;
  Clock &m_clock;
  std::unique_ptr<MihomoProcessRuntime> m_runtime;
  std::unique_ptr<WindowsTunGuard> m_tunGuard;
  std::unique_ptr<MihomoStateNotifier> m_state;
  std::unique_ptr<TrafficStatsNotifier> m_traffic;
  std::unique_ptr<ConnectionHealthMonitor> m_health;
  // One start, stop or update touches the core process at a time.
  std::unique_ptr<SerialChain> m_coreChain;

  // Every start, stop and update begins a generation; its end lets an
  // operation waiting for the core give up at once.
  std::unique_ptr<GenerationCounter> m_generations;
  // The generation of the latest stop.
  std::optional<std::uint64_t> m_stopGeneration;
  std::optional<QString> m_activeConfig;
  ProxySelections m_selections;
  GroupDelayCallback m_onGroupDelay;

  std::unique_ptr<TrafficStream> m_trafficStream;
  bool m_trafficStreaming = false;
  // Tells the signals of a stream that was replaced from the current one's.
  std::unique_ptr<GenerationCounter> m_trafficStreamGenerations;

  ProxyTrafficActivity m_trafficActivity;
  quint64 m_lastConnectionsReply = 0; // the serial of the last connection list observed
  std::optional<QDateTime> m_lastEgressCheckAt;
  std::optional<QString> m_egressChain;
  bool m_egressCheckFailed = false;
  // Cleared when the bridge goes: an operation that resumes afterwards
  // touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
