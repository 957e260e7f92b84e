/*
 * Starts, hot-updates, watches, restarts and stops the proxy core, and publishes its progress as a
 * connection state and traffic figures. start, stop and updateConfig each take a new generation,
 * which marks the operations before them as overtaken, and queue their work on the core in
 * m_coreChain. The core counts as connected once waitUntilReady has confirmed it and syncTunGuard
 * has run; m_activeConfig then holds the confirmed configuration for health checks, recovery and
 * rule updates. The health monitor calls back into checkHealth and recoverConnection, and is
 * stopped before an operation or a selection changes the core. After an await, the bridge may be
 * gone or the operation overtaken, so code tests its copy of m_alive or its generation before
 * going on.
 */
#include "mihomo/mihomo_bridge.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "base/json/yaml_safe_json.h"
#include "mihomo/connection_health_exception.h"
#include "mihomo/connection_health_monitor.h"
#include "mihomo/core_listeners.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_bridge_texts.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/process_rule_splice.h"
#include "mihomo/traffic_stats_notifier.h"
#include "mihomo/traffic_stream.h"
#include "mihomo/tun_runtime_match.h"
#include "platform/linux/windows_tun_guard.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace zarv {

namespace {

const QString kConnection = QStringLiteral("connection");
// The group that selectProxy switches and verifySelectedConnection tests; its name is also the key
// of the choice kept in m_selections.
const QString kProxyGroup = QStringLiteral("Proxy");
const QString kTunListenError = QStringLiteral("Start TUN listening error:");

// The failure of an operation that a newer one overtook.
class SupersededStart : public MihomoStartException {
public:
  SupersededStart() : MihomoStartException(bridge_texts::superseded()) {}
};

// An exception_ptr cannot be asked for its type, so the failure is thrown again and sorted by the
// handlers.
bool isSupersededFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SupersededStart &) {
    return true;
  } catch (...) {
    return false;
  }
}

// Awaits `task` unless the operation's generation ends first; then throws
// SupersededStart at once and lets the task run on with its result dropped,
// so an overtaken operation never holds up the newer one.
template <typename T> QCoro::Task<T> unlessSuperseded(QCoro::Task<T> task, std::shared_ptr<Completion> ended) {
  return awaitUnlessFinished<SupersededStart>(std::move(task), std::move(ended));
}

// A rule's target is its last field, after a last field "no-resolve".
bool routesThroughProxy(const OrderedJson &document) {
  // For "DOMAIN,example.com,Proxy,no-resolve" the last field is dropped and the target is "Proxy",
  // so the answer is true; a list holding only "MATCH,DIRECT" gives false. One proxied rule is
  // enough to end the search.
  const auto rules = document.find("rules");
  if (rules == document.end() || !rules->is_array()) {
    return false;
  }
  for (const OrderedJson &rule : *rules) {
    if (!rule.is_string()) {
      continue;
    }
    QStringList fields = QString::fromStdString(rule.get<std::string>()).split(QLatin1Char(','));
    // The size test keeps at least one field in the list, because last() below must not be called
    // on an empty one.
    if (fields.size() > 1 && fields.last().trimmed() == QLatin1String("no-resolve")) {
      fields.removeLast();
    }
    const QString target = fields.last().trimmed();
    if (target != QLatin1String("DIRECT") && target != QLatin1String("REJECT") &&
        target != QLatin1String("REJECT-DROP")) {
      return true;
    }
  }
  return false;
}

// The device name that the TUN guard is given and asked about. A configuration that names no
// device as a string gets the fixed name, so syncTunGuard and checkHealth agree on it.
QString tunDevice(const OrderedJson &document) {
  const OrderedJson tun = requestedTun(document);
  const auto device = tun.find("device");
  if (device != tun.end() && device->is_string()) {
    return QString::fromStdString(device->get<std::string>());
  }
  return QStringLiteral("Zarv");
}

// Gives a null value when `object` is not an object or lacks the key, so lookups can be chained on
// the core's answers without a check at each step. The result is a copy.
OrderedJson member(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    return OrderedJson();
  }
  const auto it = object.find(key);
  return it == object.end() ? OrderedJson() : *it;
}

// The log and the console read fixed messages in English, whatever the
// interface language; the state keeps the fixed text for the screen. A
// failure's text form is put in English by the log's own rule; a bare fixed
// message (the health checks' texts) is looked up whole.
QString inEnglish(const QString &text) {
  // The range spans the CJK ideographs from Extension A to the end of the main block. One such
  // character is enough to try a translation; text without any is returned as it is.
  const bool chinese = std::any_of(text.begin(), text.end(),
                                   [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; });
  if (!chinese) {
    return text;
  }
  const QString english = failureTextInEnglish(text);
  if (english != text) {
    return english;
  }
  const QString fixed = userMessage(text, QStringLiteral("en"));
  // When the lookup yields no more than the text without its class names, nothing was translated,
  // and the original is kept with its class names.
  return fixed != withoutFailureClassNames(text).trimmed() ? fixed : text;
}

void writeConsole(const QString &line) {
  // Flushed line by line, because stdout is buffered when it goes to a pipe or a file and the line
  // would otherwise appear late.
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

} // namespace

// One start, stop or hot update: its generation number, and the completion that lets its long
// waits end as soon as a newer operation begins.
struct MihomoBridge::Operation {
  std::uint64_t generation = 0;
  std::shared_ptr<Completion> ended;
};

// Members are initialised in the order the class declares them, so m_onLog and m_clock must stay
// declared before m_runtime, whose initialiser reads both.
MihomoBridge::MihomoBridge(MihomoControllerApi &api, LogFunction onLog, Cleanup cleanup, Options options,
                           QObject *parent)
    : QObject(parent), m_api(api), m_onLog(std::move(onLog)), m_cleanup(std::move(cleanup)),
      m_clock(options.clock ? *options.clock : Clock::system()),
      m_runtime(std::make_unique<MihomoProcessRuntime>(m_onLog, options.paths, options.tunAccess, &m_clock)),
      m_tunGuard(std::make_unique<WindowsTunGuard>()), m_state(std::make_unique<MihomoStateNotifier>()),
      m_traffic(std::make_unique<TrafficStatsNotifier>()), m_coreChain(std::make_unique<SerialChain>()),
      m_generations(std::make_unique<GenerationCounter>()),
      m_trafficStreamGenerations(std::make_unique<GenerationCounter>()) {
  // The monitor's callbacks hold a plain `this`. The destructor therefore drops the monitor before
  // the members the callbacks use.
  ConnectionHealthMonitor::Check check = [this] { return checkHealth(); };
  ConnectionHealthMonitor::Recover recover = [this](std::exception_ptr, ConnectionHealthMonitor::IsCurrent current) {
    return recoverConnection(std::move(current));
  };
  ConnectionHealthMonitor::OnFailure onFailure = [this](std::exception_ptr failure) { publishHealthFailure(failure); };
  ConnectionHealthMonitor::OnHealthy onHealthy = [this] { publishHealthy(); };
  ConnectionHealthMonitor::OnGiveUp onGiveUp = [this](std::exception_ptr failure) {
    // The generation is read when the monitor gives up, not when the callback is made, so a start
    // or stop that comes during the teardown keeps its own state from being overwritten.
    return configurationFailed(failure, true, m_generations->stillCurrent(m_generations->current()));
  };
  m_health = std::make_unique<ConnectionHealthMonitor>(m_clock, check, recover, onFailure, onHealthy, onGiveUp,
                                                       ConnectionHealthMonitor::Settings{});
  connect(m_runtime.get(), &MihomoProcessRuntime::exitedUnexpectedly, this, &MihomoBridge::onCoreExitedUnexpectedly);
}

// Brings the checks back after applyLocked, selectProxy or verifySelectedConnection has stopped
// them. The refusal lasts only while the stop's generation is the current one; the next start
// takes a new generation and so lifts it.
void MihomoBridge::startHealthMonitor() {
  // A selection or a delay test that ended after a stop began (Disconnect,
  // the shutdown) must not bring the checks back for the core being ended:
  // they would see it gone and start it again.
  if (stopRequested()) {
    return;
  }
  m_health->start();
  // The core may have ended while the monitor was stopped.
  if (m_activeConfig && !m_runtime->isRunning()) {
    m_health->checkUrgently();
  }
}

void MihomoBridge::onCoreExitedUnexpectedly() {
  // An ended core does not come back by itself: the user's traffic (and the
  // desktop proxy pointing at the core) fails until it is restarted, so the
  // state says so now and the recovery starts now. During a recovery or a
  // start the exit is that operation's business.
  if (m_activeConfig && state().status == MihomoStatus::connected) {
    m_health->checkUrgently();
  }
}

// The flag is cleared first, so that a suspended coroutine holding a copy of it finds the bridge
// gone when it resumes and leaves the members alone.
MihomoBridge::~MihomoBridge() {
  *m_alive = false;
  m_health.reset();
  stopTrafficStream();
}

const MihomoState &MihomoBridge::state() const { return m_state->value(); }

std::uint64_t MihomoBridge::generation() const { return m_generations->current(); }

// The completion is read after next(), so it belongs to the new generation and not to the one just
// overtaken. Taking the number is also what turns the currentTest of earlier operations false.
MihomoBridge::Operation MihomoBridge::beginOperation() {
  const std::uint64_t generation = m_generations->next();
  return Operation{generation, m_generations->currentEnded()};
}

bool MihomoBridge::isCurrent(const Operation &operation) const {
  return m_generations->isCurrent(operation.generation);
}

// True from the moment stop() takes its generation until another operation begins.
// m_stopGeneration is not cleared for this; it simply no longer matches.
bool MihomoBridge::stopRequested() const {
  return m_stopGeneration && m_generations->isCurrent(*m_stopGeneration);
}

std::function<bool()> MihomoBridge::currentTest(const Operation &operation) const {
  // A bridge that has gone (its container was disposed) has no current
  // operation; the flag is asked first, the bridge only while it lives.
  return [alive = m_alive, stillCurrent = m_generations->stillCurrent(operation.generation)] {
    return *alive && stillCurrent();
  };
}

void MihomoBridge::setState(const MihomoState &next) {
  const MihomoState &current = m_state->value();
  // Only a change of status or error text is logged; a change of, say, the version alone reaches
  // the notifier without a log line. The old status has to be read before setValue replaces it.
  if (next.status != current.status || next.errorMessage != current.errorMessage) {
    QString level = QStringLiteral("INFO");
    if (next.status == MihomoStatus::error) {
      level = QStringLiteral("ERROR");
    } else if (next.status == MihomoStatus::recovering) {
      level = QStringLiteral("WARNING");
    }
    QString message = mihomoStatusName(current.status) + QStringLiteral(" -> ") + mihomoStatusName(next.status);
    if (next.errorMessage) {
      message += QStringLiteral(": ") + inEnglish(*next.errorMessage);
    }
    m_onLog(level, kConnection, message);
  }
  m_state->setValue(next);
}

void MihomoBridge::recordHealth(const QString &text) {
  const QString english = inEnglish(text);
  m_onLog(QStringLiteral("WARNING"), kConnection, english);
  writeConsole(QStringLiteral("[Zarv connection] ") + english);
}

// ---------------------------------------------------------------------------
// Start, stop, restart

QCoro::Task<void> MihomoBridge::start(QString config) {
  // The generation is taken before the first await, so an older operation is overtaken at once and
  // not only when the monitor has stopped.
  const Operation operation = beginOperation();
  const std::function<bool()> current = currentTest(operation);
  co_await m_health->stop();
  if (!current()) {
    throw SupersededStart();
  }
  // checkHealth compares the core with m_selections. Choices made under the previous core would be
  // reported as a mismatch in the new one, which has not been given them.
  m_selections.clear();
  resetEgressCheck();
  MihomoState::Changes connecting;
  connecting.clearError = true;
  setState(state().copyWith(MihomoStatus::connecting, connecting));

  // Its turn comes once the operations before it have let go of the core.
  std::function<QCoro::Task<void>()> job = [this, alive = m_alive, config, operation]() -> QCoro::Task<void> {
    // The job may get its turn long after it was queued, so it asks the shared flag before it
    // touches `this`.
    if (!*alive) {
      throw SupersededStart();
    }
    co_await applyLocked(config, operation, CoreLaunch::start);
  };
  co_await m_coreChain->enqueue<void>(job);
}

QCoro::Task<void> MihomoBridge::applyLocked(QString config, Operation operation, CoreLaunch launch) {
  // An older operation may have held the core until now.
  if (!isCurrent(operation)) {
    throw SupersededStart();
  }
  // Brings the core to `config` for both a start and a hot update, as a job on m_coreChain. The
  // test is repeated after each await below, because a newer operation may have begun during it
  // and this one must then publish nothing.
  const std::function<bool()> current = currentTest(operation);
  std::exception_ptr failure;
  try {
    if (launch == CoreLaunch::start) {
      if (m_runtime->isRunning()) {
        co_await m_runtime->stop();
        if (!current()) {
          throw SupersededStart();
        }
      }
      // A newer operation gives up a start that waits for the TUN
      // authorisation dialog at once, instead of waiting for the user.
      co_await m_runtime->start(config, operation.ended);
    } else {
      // A hot update keeps the process: the new text is put in the runtime's configuration first,
      // and the core is then told to load it from that path. The order matters, since the reload
      // reads what the first step left there.
      co_await m_runtime->replaceConfig(config);
      if (!current()) {
        throw SupersededStart();
      }
      const std::optional<QString> path = m_runtime->configPath();
      if (!path) {
        throw MihomoStartException(bridge_texts::configPathUnavailable());
      }
      co_await m_api.reloadConfig(*path);
    }
    if (!current()) {
      throw SupersededStart();
    }
    QCoro::Task<QString> ready = waitUntilReady(config, current, operation.ended);
    const QString version = co_await std::move(ready);
    if (!current()) {
      throw SupersededStart();
    }
    co_await syncTunGuard(config);
    if (!current()) {
      throw SupersededStart();
    }
    // Set only after the core and the guard are confirmed. Health checks, recovery and rule
    // updates all start from this text, so an unconfirmed configuration must not get here.
    m_activeConfig = config;
    MihomoState::Changes connected;
    connected.tunEnabled = tunRequested(json::parse(config));
    if (launch == CoreLaunch::start) {
      connected.connectedSince = m_clock.nowUtc().toLocalTime();
      connected.version = version;
    } else {
      // A hot update keeps the running core's start time and version.
      connected.clearError = true;
    }
    setState(state().copyWith(MihomoStatus::connected, connected));
    if (launch == CoreLaunch::start) {
      startTrafficStream();
    } else {
      resetEgressCheck();
    }
    // Comes after m_activeConfig and the connected state are set, because the first check reads
    // both the configuration and its generation.
    startHealthMonitor();
  } catch (...) {
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the teardown below has to be awaited.
    failure = std::current_exception();
  }
  if (failure) {
    // A core this operation left behind is the newer operation's to stop; it
    // holds the core next.
    if (current() && !isSupersededFailure(failure)) {
      // This holds for a hot update too: when the reload or the readiness check fails, the running
      // core is taken down and the state ends as error, rather than going back to the former
      // configuration.
      co_await configurationFailed(failure, false, current);
    }
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> MihomoBridge::stop() {
  m_onLog(QStringLiteral("INFO"), kConnection, QStringLiteral("Stop requested"));
  // A bridge that goes meanwhile ends its core as it goes.
  const std::shared_ptr<bool> alive = m_alive;
  const Operation operation = beginOperation();
  // Recorded before anything is awaited, so that a selection or delay test ending from here on
  // finds stopRequested() true and leaves the monitor off.
  m_stopGeneration = operation.generation;
  // The monitor is told to stop before the state changes but awaited after it, so the state reads
  // disconnecting without waiting for the monitor to finish.
  QCoro::Task<void> monitorStopped = m_health->stop();
  setState(state().copyWith(MihomoStatus::disconnecting));
  co_await std::move(monitorStopped);
  if (!*alive) {
    co_return;
  }

  // The cleanup, which the console text calls the system proxy cleanup, runs before this stop ends
  // the core. Its failure is held back so that the core is stopped all the same.
  std::exception_ptr cleanupFailure;
  try {
    co_await m_cleanup();
  } catch (...) {
    cleanupFailure = std::current_exception();
  }
  if (!*alive) {
    co_return;
  }
  std::exception_ptr stopFailure;
  // The job writes to stopFailure in this coroutine's frame, so stop() must not return before the
  // job has ended; the await below sees to that.
  std::function<QCoro::Task<void>()> job = [this, alive, operation, &stopFailure]() -> QCoro::Task<void> {
    if (*alive) {
      co_await stopLocked(operation, &stopFailure);
    }
  };
  co_await m_coreChain->enqueue<void>(job);
  // The state is disconnected by now whatever failed; the caller still
  // learns of the failure, the process stop's first.
  if (stopFailure) {
    std::rethrow_exception(stopFailure);
  }
  if (cleanupFailure) {
    std::rethrow_exception(cleanupFailure);
  }
}

// Each step runs even when the one before it failed. The process's failure takes precedence, and
// the guard's is kept only when there is no other.
QCoro::Task<void> MihomoBridge::stopLocked(Operation operation, std::exception_ptr *stopFailure) {
  const std::shared_ptr<bool> alive = m_alive;
  stopTrafficStream();
  try {
    co_await stopCoreProcess();
  } catch (...) {
    *stopFailure = std::current_exception();
  }
  if (!*alive) {
    co_return;
  }
  try {
    co_await m_tunGuard->disable();
  } catch (...) {
    if (!*stopFailure) {
      *stopFailure = std::current_exception();
    }
  }
  if (!*alive) {
    co_return;
  }
  // Without an active configuration, checkHealth, selectProxy and updateProcessRules treat the
  // connection as ended.
  m_activeConfig.reset();
  m_traffic->setValue(TrafficStats::zero());
  // A newer start has published its own state already.
  if (isCurrent(operation)) {
    setState(MihomoState::initial());
  }
}

QCoro::Task<void> MihomoBridge::stopCoreProcess() { co_await m_runtime->stop(); }

QCoro::Task<void> MihomoBridge::restart(QString config) {
  m_onLog(QStringLiteral("INFO"), kConnection, QStringLiteral("Configuration restart requested"));
  const std::shared_ptr<bool> alive = m_alive;
  // A failed stop is thrown from here, so the new configuration is not started after it.
  co_await stop();
  if (!*alive) {
    throw SupersededStart();
  }
  co_await start(config);
}

// Ends the monitor and the traffic stream only; it neither stops the core nor changes the
// published state.
QCoro::Task<void> MihomoBridge::dispose() {
  const std::shared_ptr<bool> alive = m_alive;
  co_await m_health->stop();
  if (*alive) {
    stopTrafficStream();
  }
}

std::optional<QString> MihomoBridge::executablePath() { return m_runtime->resolveExecutable(); }

// ---------------------------------------------------------------------------
// Readiness and TUN

QCoro::Task<QString> MihomoBridge::waitUntilReady(QString config, std::function<bool()> isCurrent,
                                                  std::shared_ptr<Completion> ended) {
  // Returns the core's version once it is ready. Each attempt first looks for reasons to give up
  // (a listener error in the log, an ended process), then waits for the listeners, and last asks
  // the controller and compares its TUN state with the requested one.
  const OrderedJson document = json::parse(config);
  const OrderedJson requested = requestedTun(document);
  const bool tun = tunRequested(document);
  std::optional<QString> lastFailure;
  const std::shared_ptr<bool> alive = m_alive;

  for (int attempt = 1; attempt <= kReadinessAttempts; ++attempt) {
    // No pause before the first attempt, so 3 attempts would have 2 pauses. The pause ends early
    // when a newer operation begins.
    if (attempt > 1) {
      QCoro::Task<void> pause = unlessSuperseded(sleepFor(m_clock, kReadinessPause), ended);
      co_await std::move(pause);
      if (!isCurrent()) {
        throw SupersededStart();
      }
    }
    // The log is searched before the process is tested, so a core that ended over a listener error
    // is reported with that error and not as a mere exit.
    const QString logs = m_runtime->recentLogs();
    if (const std::optional<QString> startupError = coreListenerStartupError(logs)) {
      throw CoreListenerException(*startupError);
    }
    if (tun) {
      const QStringList lines = logs.split(QLatin1Char('\n'));
      // Searched from the newest line back, so the message quotes the latest TUN error.
      for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->contains(kTunListenError)) {
          throw CoreListenerException(bridge_texts::tunStartFailed(*line));
        }
      }
    }
    if (!m_runtime->isRunning()) {
      throw MihomoStartException(logs.isEmpty() ? bridge_texts::exitedRightAfterStart() : logs);
    }
    if (!coreListenersReady(m_runtime->configText(), m_runtime->listenerOutput())) {
      // Not recorded as a failure: if the listeners never come up and nothing else went wrong, the
      // final text is the general timeout.
      continue;
    }
    QString version;
    OrderedJson configs;
    bool answered = false;
    try {
      QCoro::Task<QString> versionRequest = unlessSuperseded(m_api.getVersion(), ended);
      version = co_await std::move(versionRequest);
      QCoro::Task<OrderedJson> configsRequest = unlessSuperseded(m_api.getConfigs(), ended);
      configs = co_await std::move(configsRequest);
      answered = true;
    } catch (const MihomoStartException &) {
      // SupersededStart is a MihomoStartException, so being overtaken ends the wait here. Other
      // failures of the two requests may just mean that the controller is not up yet; they are
      // remembered and tried again.
      throw;
    } catch (...) {
      lastFailure = describeException(std::current_exception());
    }
    if (!isCurrent()) {
      throw SupersededStart();
    }
    if (!answered) {
      continue;
    }
    // The log is read a second time because a listener can fail while the two requests are under
    // way, and a controller that answers does not rule that out.
    if (const std::optional<QString> startupError = coreListenerStartupError(m_runtime->recentLogs())) {
      throw CoreListenerException(*startupError);
    }
    if (tunRuntimeMatches(requested, member(configs, "tun"))) {
      co_return version;
    }
    // The core may still be bringing its TUN device up, so a mismatch costs an attempt and fails
    // the start only when it is the last word.
    lastFailure = bridge_texts::tunStateMismatch();
  }

  // All attempts are used up. The core is stopped before the failure is thrown, so none is left
  // running unconfirmed.
  co_await m_runtime->stop();
  if (!*alive) {
    throw SupersededStart();
  }
  const QString last = lastFailure.value_or(bridge_texts::readinessTimedOut());
  if (tun) {
    throw MihomoStartException(bridge_texts::tunNotConfirmed(last));
  }
  const QString logs = m_runtime->recentLogs();
  throw MihomoStartException(logs.isEmpty() ? bridge_texts::controllerNotReady(last) : logs);
}

QCoro::Task<void> MihomoBridge::syncTunGuard(QString config) {
  // Makes the guard follow the configuration in both directions: a hot update that drops TUN turns
  // it off again. A failure to enable it is rethrown as a start failure, which takes the
  // connection down in applyLocked.
  const OrderedJson document = json::parse(config);
  if (!tunRequested(document)) {
    co_await m_tunGuard->disable();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await m_tunGuard->enable(executablePath().value_or(QString()), tunDevice(document));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    throw MihomoStartException(bridge_texts::tunGuardFailed(describeException(failure)));
  }
}

QCoro::Task<void> MihomoBridge::configurationFailed(std::exception_ptr failure, bool fromMonitor,
                                                    std::function<bool()> isCurrent) {
  const std::shared_ptr<bool> alive = m_alive;
  // When the monitor itself gave up, this runs on its behalf, so it is not asked to stop.
  if (!fromMonitor) {
    co_await m_health->stop();
    if (!*alive) {
      co_return;
    }
  }
  const QString text = describeException(failure);
  // The error is published before the teardown so that it shows without waiting for the cleanup
  // and the process, and again at the end, when TUN is off as well. Both times only if no newer
  // operation owns the state.
  if (isCurrent()) {
    MihomoState::Changes failed;
    failed.errorMessage = text;
    failed.clearConnectedSince = true;
    setState(state().copyWith(MihomoStatus::error, failed));
  }
  recordHealth(QStringLiteral("Connection stopped: ") + inEnglish(text));
  try {
    co_await m_cleanup();
  } catch (...) {
    writeConsole(QStringLiteral("System proxy cleanup failed: ") +
                 inEnglish(describeException(std::current_exception())));
  }
  if (!*alive) {
    co_return;
  }
  stopTrafficStream();
  // Failures of the teardown steps do not stop the steps after them, and the state keeps the
  // failure that caused the teardown.
  try {
    co_await m_runtime->stop();
  } catch (...) {
  }
  if (!*alive) {
    co_return;
  }
  try {
    co_await m_tunGuard->disable();
  } catch (...) {
  }
  if (!*alive) {
    co_return;
  }
  m_activeConfig.reset();
  m_traffic->setValue(TrafficStats::zero());
  if (isCurrent()) {
    MihomoState::Changes failed;
    failed.errorMessage = text;
    failed.tunEnabled = false;
    failed.clearConnectedSince = true;
    setState(state().copyWith(MihomoStatus::error, failed));
  }
}

// ---------------------------------------------------------------------------
// Outbound selection

QCoro::Task<void> MihomoBridge::selectProxy(QString name) {
  const std::shared_ptr<bool> alive = m_alive;
  // The generation is read, not advanced: a selection does not overtake a start or stop, but one
  // that begins during the awaits makes this selection stale.
  const std::uint64_t generation = m_generations->current();
  // With the monitor running, a check could see the core's new choice while m_selections still
  // holds the old one, and report a mismatch.
  co_await m_health->stop();
  if (!*alive || !m_generations->isCurrent(generation) || !m_activeConfig || stopRequested()) {
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await m_api.selectProxy(kProxyGroup, name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return;
  }
  const bool current = m_generations->isCurrent(generation) && m_activeConfig.has_value();
  if (failure) {
    // The former choice still stands in m_selections, so the checks resume against it before the
    // caller gets the failure.
    if (current) {
      startHealthMonitor();
    }
    std::rethrow_exception(failure);
  }
  if (current) {
    // Recorded only once the core has accepted the choice, and with one entry per group, so a
    // second selection replaces the first.
    auto existing = std::find_if(m_selections.begin(), m_selections.end(),
                                 [](const auto &entry) { return entry.first == kProxyGroup; });
    if (existing != m_selections.end()) {
      existing->second = name;
    } else {
      m_selections.emplace_back(kProxyGroup, name);
    }
    // The earlier egress results belong to the previous exit; without them the next check judges
    // the new one afresh.
    resetEgressCheck();
    startHealthMonitor();
  }
}

QCoro::Task<OrderedJson> MihomoBridge::getProxies() { co_return co_await m_api.getProxies(); }

// Returns the delay measured through the selected exit, or -1 when there is no connection to test
// or the operation was overtaken before the test. A failed test is thrown.
QCoro::Task<int> MihomoBridge::verifySelectedConnection() {
  const std::shared_ptr<bool> alive = m_alive;
  const std::uint64_t generation = m_generations->current();
  co_await m_health->stop();
  if (!*alive || !m_activeConfig || !m_generations->isCurrent(generation) || stopRequested()) {
    co_return -1;
  }
  int delay = -1;
  std::exception_ptr failure;
  try {
    delay = co_await m_api.testNodeDelay(kProxyGroup, defaultNodeProbeUrl());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) {
    co_return -1;
  }
  if (failure) {
    if (m_generations->isCurrent(generation) && m_activeConfig) {
      startHealthMonitor();
    }
    std::rethrow_exception(failure);
  }
  // The measured delay is still handed back, but the monitor is left to the operation that took
  // over.
  if (!m_generations->isCurrent(generation)) {
    co_return delay;
  }
  if (m_activeConfig) {
    startHealthMonitor();
  }
  co_return delay;
}

// ---------------------------------------------------------------------------
// Hot update

QCoro::Task<void> MihomoBridge::updateProcessRules(QStringList lines) {
  if (!m_activeConfig) {
    throw MihomoException(bridge_texts::rulesApplyAtNextConnect());
  }
  OrderedJson document;
  try {
    // The edit is made on a parsed copy. m_activeConfig keeps the old rules until applyLocked has
    // confirmed the new ones.
    document = json::parse(*m_activeConfig);
  } catch (...) {
    throw MihomoException(bridge_texts::configNotHotUpdatable());
  }
  if (!document.is_object()) {
    throw MihomoException(bridge_texts::configNotHotUpdatable());
  }
  const auto rules = document.find("rules");
  if (rules == document.end() || !rules->is_array()) {
    throw MihomoException(bridge_texts::configHasNoRules());
  }
  try {
    *rules = mergeProcessRuleOverrides(*rules, lines);
  } catch (const FormatException &error) {
    throw MihomoException(error.message());
  }
  co_await updateConfig(QString::fromStdString(json::dumpPrettyForYaml(document)));
}

QCoro::Task<void> MihomoBridge::updateConfig(QString config) {
  const MihomoStatus status = state().status;
  // Refused before beginOperation, so an update that comes while a start is still connecting does
  // not overtake that start.
  if (status != MihomoStatus::connected && status != MihomoStatus::recovering) {
    throw MihomoException(bridge_texts::notRunningForUpdate());
  }
  const Operation operation = beginOperation();
  const std::function<bool()> current = currentTest(operation);
  co_await m_health->stop();
  if (!current()) {
    throw SupersededStart();
  }
  std::function<QCoro::Task<void>()> job = [this, alive = m_alive, config, operation]() -> QCoro::Task<void> {
    if (!*alive) {
      throw SupersededStart();
    }
    co_await applyLocked(config, operation, CoreLaunch::hotUpdate);
  };
  co_await m_coreChain->enqueue<void>(job);
}

// ---------------------------------------------------------------------------
// Health check and recovery

QCoro::Task<void> MihomoBridge::checkHealth() {
  // Returning normally counts as healthy, throwing as unhealthy. The checks go from the process
  // through mode, TUN and selections to real traffic, and the first that fails decides the
  // reported reason.
  if (!m_activeConfig || stopRequested()) {
    co_return;
  }
  const std::uint64_t generation = m_generations->current();
  const QString config = *m_activeConfig;
  const std::shared_ptr<bool> alive = m_alive;
  const std::function<bool()> current = [this, alive, generation, config] {
    return *alive && m_generations->isCurrent(generation) && m_activeConfig == config;
  };

  if (!m_runtime->isRunning()) {
    throw ConnectionHealthException(bridge_texts::coreExitedUnexpectedly());
  }
  const OrderedJson document = json::parse(config);
  const OrderedJson configs = co_await m_api.getConfigs();
  // The bridge may have gone meanwhile; its monitor, which asked, went with it.
  if (!*alive) {
    co_return;
  }
  // A mode missing from the core's answer reads as null and so counts as a mismatch. Without a
  // mode in the configuration, nothing is compared.
  if (document.contains("mode") && member(configs, "mode") != document["mode"]) {
    throw ConnectionHealthException(bridge_texts::modeMismatch());
  }
  const OrderedJson runningTun = member(configs, "tun");
  if (tunRequested(document)) {
    bool ready = tunRuntimeMatches(requestedTun(document), runningTun);
    if (ready) {
      // The core's own report is not enough: the guard is asked about the device as well, but only
      // once the report matches.
      ready = co_await m_tunGuard->isTunReady(tunDevice(document));
      if (!*alive) {
        co_return;
      }
    }
    if (!ready) {
      throw ConnectionHealthException(bridge_texts::tunLost());
    }
  } else if (runningTun.is_object() && member(runningTun, "enable") == true) {
    throw ConnectionHealthException(bridge_texts::tunUnexpected());
  }

  // Until the user has selected an exit under this core, neither the selection nor the egress is
  // checked.
  if (!m_selections.empty()) {
    const FreedOnWorker<OrderedJson> proxies(co_await m_api.getProxies());
    if (!*alive) {
      co_return;
    }
    for (const auto &[group, chosen] : m_selections) {
      const OrderedJson entry = member(*proxies, group.toStdString().c_str());
      if (!entry.is_object() || member(entry, "now") != chosen.toStdString()) {
        throw ConnectionHealthException(bridge_texts::selectionMismatch());
      }
    }
    const ProxyEgressTarget target = ProxyEgressTarget::resolve(document, m_selections, *proxies);
    if (routesThroughProxy(document)) {
      if (!current()) {
        co_return;
      }
      // Traffic seen through the exit proves that it works and saves the probe.
      QCoro::Task<bool> observed = receivedProxyTraffic(target, current);
      const bool seen = co_await std::move(observed);
      if (!current()) {
        co_return;
      }
      if (seen) {
        m_lastEgressCheckAt = m_clock.nowUtc();
        m_egressChain = target.chainKey;
        m_egressCheckFailed = false;
      } else {
        const auto recheck = m_egressCheckFailed ? kEgressRecheckWhileFailing : kEgressRecheck;
        // Due when nothing was checked yet, when the chain of exits changed, or when the interval
        // has passed. With an interval of 60000 ms, a check 59999 ms after the last one is not due
        // and one at 60000 ms is.
        const bool due = !m_lastEgressCheckAt || m_egressChain != target.chainKey ||
                         m_lastEgressCheckAt->msecsTo(m_clock.nowUtc()) >= recheck.count();
        if (due) {
          bool passed = false;
          try {
            QCoro::Task<bool> probe = checkProxyEgress(m_api, target, current, m_onGroupDelay);
            passed = co_await std::move(probe);
          } catch (...) {
            // A probe that throws counts as a failed one, and the second look at the traffic still
            // follows.
            passed = false;
          }
          if (!current()) {
            co_return;
          }
          if (!passed) {
            // Traffic may have come through while the probe ran; it then outweighs the probe's
            // failure.
            QCoro::Task<bool> again = receivedProxyTraffic(target, current);
            passed = co_await std::move(again);
            if (!current()) {
              co_return;
            }
          }
          m_lastEgressCheckAt = m_clock.nowUtc();
          m_egressChain = target.chainKey;
          m_egressCheckFailed = !passed;
        }
      }
    }
    // The flag outlives a single check, so a failing exit is reported again in the checks between
    // two probes. Seen traffic, a passed probe or resetEgressCheck clears it.
    if (m_egressCheckFailed) {
      // Many "too many open streams" reports mean the core itself is stuck,
      // which a restart cures; otherwise the exit is at fault.
      if (m_runtime->recentStreamLimitErrors() < kStreamLimitErrorThreshold) {
        throw ConnectionEgressException(bridge_texts::egressFailed());
      }
      throw ConnectionHealthException(bridge_texts::streamsExhausted());
    }
  }

  // The stream may have ended by itself since the last check; a healthy core gets a new one here.
  if (!m_trafficStreaming) {
    startTrafficStream();
  }
}

QCoro::Task<bool> MihomoBridge::receivedProxyTraffic(ProxyEgressTarget target, std::function<bool()> isCurrent) {
  bool failed = false;
  try {
    // The number that came with the previous reply is handed back with this request, and the new
    // one is stored only while the check is still current.
    const std::pair<OrderedJson, quint64> traffic = co_await m_api.getConnectionsTraffic(m_lastConnectionsReply);
    if (!isCurrent()) {
      co_return false;
    }
    m_lastConnectionsReply = traffic.second;
    co_return m_trafficActivity.observe(traffic.first, target, m_clock.nowUtc(), kTrafficWindow);
  } catch (...) {
    failed = true;
  }
  if (failed && isCurrent()) {
    // The earlier observations are dropped, so later replies are not compared across the gap. The
    // failure itself only means that no traffic was seen.
    m_trafficActivity.clear();
  }
  co_return false;
}

QCoro::Task<void> MihomoBridge::recoverConnection(std::function<bool()> monitorCurrent) {
  const std::shared_ptr<bool> alive = m_alive;
  // Recovery takes no generation of its own. It goes on only while the monitor still wants it, the
  // bridge lives and no stop has begun.
  const std::function<bool()> isCurrent = [this, alive, monitorCurrent] {
    return *alive && monitorCurrent() && !stopRequested();
  };
  if (!m_activeConfig || !isCurrent()) {
    co_return;
  }
  const QString config = *m_activeConfig;
  bool healthy = false;
  try {
    // Checked once more first, because a failure that has passed meanwhile needs no restart.
    co_await checkHealth();
    healthy = true;
  } catch (...) {
  }
  if (healthy || !isCurrent()) {
    co_return;
  }
  recordHealth(QStringLiteral("Restarting the configured core after health failure"));
  stopTrafficStream();
  co_await m_runtime->stop();
  if (!isCurrent()) {
    co_return;
  }
  // The completion of the current generation is passed on, so a start or stop by the user ends the
  // waits of this recovery.
  co_await m_runtime->start(config, m_generations->currentEnded());
  if (!isCurrent()) {
    co_return;
  }
  QCoro::Task<QString> ready = waitUntilReady(config, isCurrent, m_generations->currentEnded());
  co_await std::move(ready);
  if (!isCurrent()) {
    co_return;
  }
  co_await syncTunGuard(config);
  if (!isCurrent()) {
    co_return;
  }
  // A copy, because a start that begins during the awaits clears m_selections while this loop
  // runs.
  const ProxySelections selections = m_selections;
  for (const auto &[group, chosen] : selections) {
    if (!isCurrent()) {
      co_return;
    }
    // The restarted core has not been given the user's choices; without this step the next check
    // would report a selection mismatch.
    co_await m_api.selectProxy(group, chosen);
  }
  if (!*alive) {
    co_return;
  }
  resetEgressCheck();
  if (isCurrent()) {
    // The state is left as recovering here; publishHealthy turns it back to connected.
    startTrafficStream();
  }
}

void MihomoBridge::publishHealthFailure(std::exception_ptr failure) {
  const QString text = describeException(failure);
  const MihomoState &current = state();
  // The same failure in a row is logged and published once, not at each check.
  if (current.status == MihomoStatus::recovering && current.errorMessage == text) {
    return;
  }
  bool egress = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionEgressException &) {
    egress = true;
  } catch (...) {
  }
  recordHealth(text);
  MihomoState::Changes recovering;
  recovering.errorMessage = text;
  recovering.egressFailed = egress;
  setState(current.copyWith(MihomoStatus::recovering, recovering));
}

void MihomoBridge::publishHealthy() {
  // Only a recovering state is turned back, so a late healthy report does not overwrite
  // connecting, disconnecting or error.
  if (state().status != MihomoStatus::recovering) {
    return;
  }
  recordHealth(QStringLiteral("Connection health restored"));
  MihomoState::Changes restored;
  restored.clearError = true;
  setState(state().copyWith(MihomoStatus::connected, restored));
}

void MihomoBridge::resetEgressCheck() {
  // Without a time of the last check, the next one is due at once.
  m_lastEgressCheckAt.reset();
  m_egressChain.reset();
  m_trafficActivity.clear();
  m_egressCheckFailed = false;
}

// ---------------------------------------------------------------------------
// Traffic stream

void MihomoBridge::startTrafficStream() {
  // Stopping first also moves the stream generation on, so a late end of the old stream does not
  // clear the flag of the new one.
  stopTrafficStream();
  const std::uint64_t generation = m_trafficStreamGenerations->current();
  m_trafficStreaming = true;
  std::unique_ptr<TrafficStream> stream;
  try {
    stream = m_api.streamTraffic();
  } catch (const MihomoApiException &) {
    // Not passed on: with the flag down, the next successful checkHealth tries to open the stream
    // again.
    m_trafficStreaming = false;
    return;
  }
  auto ended = [this, generation] {
    if (m_trafficStreamGenerations->isCurrent(generation)) {
      m_trafficStreaming = false;
    }
  };
  connect(stream.get(), &TrafficStream::sample, this, [this](const TrafficStats &stats) { m_traffic->setValue(stats); });
  connect(stream.get(), &TrafficStream::ended, this, ended);
  connect(stream.get(), &TrafficStream::failed, this, [ended](const QString &) { ended(); });
  m_trafficStream = std::move(stream);
}

void MihomoBridge::stopTrafficStream() {
  // Moved on before cancel(), so an end that the cancelling sets off already counts as stale.
  m_trafficStreamGenerations->next();
  m_trafficStreaming = false;
  if (m_trafficStream) {
    m_trafficStream->cancel();
    // Not deleted at once: this may run while the stream emits.
    m_trafficStream.release()->deleteLater();
  }
}

} // namespace zarv
