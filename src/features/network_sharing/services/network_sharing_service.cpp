/*
 * Keeps one tunnel per chosen server and restores the user's choice from the keyring. Switches
 * change the wanted state (the enabled flag, the server list, the LAN subnets) and save it, then
 * start refresh(), which brings the tunnels in line with it and runs again every 8 seconds.
 * Operations overlap at their waits, so m_generation marks work that a later switch has overtaken,
 * m_busy and m_refreshing hold off a second run, and a QPointer tells whether the service still
 * exists. While sharing is on, the deployment service makes its connections through the runtime,
 * and it asks canUse() whether a server's channel may be used.
 */
#include "features/network_sharing/services/network_sharing_service.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "base/storage/keyring_exception.h"
#include "base/text/dotted_quad.h"
#include "features/deployment/services/deployment_service.h"
#include "features/network_sharing/services/sharing_runtime.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace zarv {

namespace {

using namespace std::chrono_literals;

// The text a user sees for a failure: our own errors carry theirs.
QString messageOf(std::exception_ptr error) {
  return sharingErrorMessage(error).value_or(
      pickCurrentUtf8("Network sharing failed. Please retry.", "网络共享操作失败，请重试"));
}

bool privateEntry(const QHostAddress &address, int prefix) {
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    if (prefix > 32) {
      return false;
    }
    const quint32 value = address.toIPv4Address();
    const int first = int(value >> 24);
    const int second = int((value >> 16) & 0xff);
    return (first == 10 && prefix >= 8) || (first == 172 && second >= 16 && second <= 31 && prefix >= 12) ||
           (first == 192 && second == 168 && prefix >= 16);
  }
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  // Masking the lowest bit lets both fc and fd through as the first byte. A link-local fe80
  // address gives 0xfe after the mask and is refused.
  return prefix >= 7 && prefix <= 128 && (bytes[0] & 0xfe) == 0xfc;
}

} // namespace

// Rethrows the error to sort it by type, so the pointer must hold an exception. An unknown type
// gives nullopt, which leaves the choice of a general text to the caller, as messageOf() does.
std::optional<QString> sharingErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const KeyringException &e) {
    return keyringProblemText(pickCurrentUtf8("Network sharing needs the system keyring", "网络共享需要系统密钥环"), e);
  } catch (const StateError &e) {
    return e.message();
  } catch (const FormatException &e) {
    return e.message();
  } catch (...) {
  }
  return std::nullopt;
}

namespace {

// An IPv6 address in the standard text form (hexadecimal groups, "::", and
// a dotted-quad IPv4 tail), without a scope.
bool isStandardIPv6Address(const QString &text) {
  static const QRegularExpression characters(QStringLiteral("^[0-9A-Fa-f:.]+$"));
  if (!text.contains(QLatin1Char(':')) || !characters.match(text).hasMatch()) {
    return false;
  }
  if (text.contains(QLatin1Char('.')) && !isDottedQuad(text.section(QLatin1Char(':'), -1), LeadingZeros::refused)) {
    return false;
  }
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

QStringList parseSharingNetworks(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
  QStringList entries;
  for (const QString &part : text.split(separators, Qt::SkipEmptyParts)) {
    if (!entries.contains(part)) {
      entries << part;
    }
  }
  // The 32 entries are counted after repeats are dropped, while the 2048 characters are those of
  // the raw text, separators included.
  if (entries.isEmpty() || entries.size() > 32 || text.size() > 2048) {
    throw FormatException(pickCurrentUtf8("Enter the allowed LAN subnets, for example 192.168.8.0/24",
                                          "请填写允许访问的局域网网段，例如 192.168.8.0/24"));
  }
  // At most three digits, so toInt() below cannot fail. "/08" is refused here, while "/999" passes
  // and is refused by the range check in privateEntry().
  static const QRegularExpression prefixDigits(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
  for (const QString &entry : entries) {
    // The refused entry is named, so that the user sees which one to correct.
    const QString named = QStringLiteral(": ") + entry;
    const QStringList parts = entry.split(QLatin1Char('/'));
    // The sharing core reads an IPv4 address only as four plain decimal
    // numbers; shorthand and leading zeros other parsers read differently.
    const bool v4 = parts.size() == 2 && isDottedQuad(parts[0], LeadingZeros::refused);
    const bool v6 = parts.size() == 2 && !v4 && isStandardIPv6Address(parts[0]);
    if ((!v4 && !v6) || !prefixDigits.match(parts[1]).hasMatch()) {
      throw FormatException(pickCurrentUtf8("Invalid LAN subnet", "局域网网段格式无效") + named);
    }
    const QHostAddress address(parts[0]);
    if (!privateEntry(address, parts[1].toInt())) {
      throw FormatException(pickCurrentUtf8("Only private LAN subnets are allowed", "仅支持私有局域网网段") + named);
    }
  }
  return entries;
}

NetworkSharingService::NetworkSharingService(DeploymentService &deployment, std::shared_ptr<SharingRuntime> runtime,
                                             Keyring keyring, QString hostName, QObject *parent)
    : QObject(parent), m_deployment(deployment), m_runtime(std::move(runtime)), m_keyring(std::move(keyring)),
      m_hostName(std::move(hostName)) {
  // The check captures this, so it has to be taken back before the service goes away; both
  // dispose() and the destructor do so.
  m_deployment.setSharingCheck(
      [this](const QString &serverId, const QString &deviceId) { return canUse(serverId, deviceId); });
  m_deploymentListener =
      connect(&m_deployment, &DeploymentService::changed, this, &NetworkSharingService::deploymentChanged);
}

// Does the part of the clean-up that needs no waiting, for a service that was not disposed of
// first. After dispose() the check is already cleared, and shutdown() has taken the override back.
NetworkSharingService::~NetworkSharingService() {
  // The tunnels end their processes when they are let go.
  if (!m_disposed) {
    m_disposed = true;
    disconnect(m_deploymentListener);
    m_deployment.setSharingCheck({});
    if (m_enabled) {
      m_deployment.setConnectionOverride({});
    }
  }
}

bool NetworkSharingService::active() const { return !m_disposed && !m_shuttingDown && m_enabled; }

void NetworkSharingService::notify() {
  if (!m_disposed) {
    Q_EMIT changed();
  }
}

void NetworkSharingService::setOverride(bool on) {
  if (on) {
    // The override holds the runtime and not the service, so a connection being made through it
    // does not depend on the service still being there.
    std::shared_ptr<SharingRuntime> runtime = m_runtime;
    m_deployment.setConnectionOverride([runtime](DeploymentServer server, DeploymentHostKeyCheck check) {
      return runtime->control(std::move(server), std::move(check));
    });
  } else {
    m_deployment.setConnectionOverride({});
  }
}

// For paths that already have an error to report: a second failure while switching off must not
// replace the first.
QCoro::Task<void> NetworkSharingService::disableRuntimeQuietly() {
  try {
    co_await m_runtime->enable(false);
  } catch (...) {
  }
}

QCoro::Task<void> NetworkSharingService::load() {
  // The service can be deleted during any wait. The guard turns null then, and members may be
  // touched after a co_await only once it has been tested. The other coroutines here follow the
  // same rule.
  QPointer<NetworkSharingService> self(this);
  if (m_keyring.blocked) {
    // At start-up the record is read only from an open keyring: a locked
    // or missing one would make the desktop ask for a password (or fail)
    // before the user has asked for anything. Turning sharing on reads it.
    std::optional<QString> blocked;
    try {
      blocked = co_await m_keyring.blocked();
    } catch (...) {
      // Having a value is what counts as blocked, so a check that fails defers the load just like
      // a keyring that reports a reason.
      blocked = QString();
    }
    if (!self) {
      co_return;
    }
    if (blocked) {
      m_deferred = true;
      // Loading ends without a record. m_recordRead is still false, which is how setEnabled()
      // knows that it has to read the record first.
      m_loading = false;
      notify();
      co_return;
    }
  }
  co_await loadStored();
}

// Reads the device ID and the record, restores the settings and, if sharing was on, enables the
// runtime. A failure is not thrown to the caller: it ends as m_lastError with sharing off.
QCoro::Task<void> NetworkSharingService::loadStored() {
  QPointer<NetworkSharingService> self(this);
  m_deferred = false;
  std::exception_ptr failure;
  try {
    const QString deviceId = co_await m_keyring.deviceId();
    if (!self) {
      co_return;
    }
    m_deviceId = deviceId;
    const std::optional<QString> stored = co_await m_keyring.read();
    if (!self) {
      co_return;
    }
    // Set once the keyring has answered, before the text is parsed. An unreadable text therefore
    // counts as read and setEnabled() does not load it again, whereas a keyring failure leaves the
    // flag false and the next attempt retries.
    m_recordRead = true;
    if (m_disposed) {
      m_loading = false;
      co_return;
    }
    OrderedJson record = OrderedJson::object();
    if (stored) {
      // Parsing without exceptions gives a discarded value for malformed text, and that is not an
      // object either, so the one check below covers broken text and a wrong top-level type.
      record = OrderedJson::parse(stored->toStdString(), nullptr, false);
      if (!record.is_object()) {
        // Not silently empty: the user is told, and the text is kept aside
        // before anything is written over it.
        *m_unreadable = *stored;
        throw FormatException(pickCurrentUtf8(
            "The saved network sharing settings cannot be read. They are kept aside, and sharing stays off.",
            "无法读取已保存的网络共享设置，已另行保留，网络共享保持关闭。"));
      }
    }
    // Settings saved under another device ID are passed over without an error, which leaves
    // sharing off instead of starting it with a record made for a different device.
    const auto deviceEntry = record.find("deviceId");
    if (deviceEntry != record.end() && deviceEntry->is_string() &&
        QString::fromStdString(deviceEntry->get<std::string>()) == m_deviceId) {
      // Only a JSON true counts: a missing key, null, 1 or the string "true" all read as false.
      auto flag = [&record](const char *key) { return record.value(key, OrderedJson()) == OrderedJson(true); };
      m_enabled = flag("enabled");
      m_allowLan = flag("allowLan");
      const OrderedJson lan = record.value("lanNetworks", OrderedJson());
      m_lanNetworks = lan.is_string() ? QString::fromStdString(lan.get<std::string>()) : QString();
      const OrderedJson servers = record.value("servers", OrderedJson::array());
      if (servers.is_array()) {
        for (const OrderedJson &id : servers) {
          if (id.is_string() && !m_servers.contains(QString::fromStdString(id.get<std::string>()))) {
            m_servers << QString::fromStdString(id.get<std::string>());
          }
        }
      }
      // Saved subnets go through the same check as typed ones. A bad entry throws here, before the
      // runtime is enabled, and sharing stays off with the entry named in the message.
      if (m_allowLan) {
        parseSharingNetworks(m_lanNetworks);
      }
    }
    if (m_enabled) {
      co_await m_runtime->enable(true);
      if (!self) {
        co_return;
      }
      // dispose() may have run during the wait, and its own switch-off may have come before this
      // enable took effect, so the runtime is switched off again and no override is set.
      if (m_disposed) {
        co_await m_runtime->enable(false);
      } else {
        setOverride(true);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    co_return;
  }
  if (failure) {
    // Sharing is turned off in memory only. The record is not rewritten here, so the saved choice
    // survives a failure that may pass.
    const QString message = messageOf(failure);
    m_enabled = false;
    setOverride(false);
    co_await disableRuntimeQuietly();
    if (!self) {
      co_return;
    }
    m_lastError = message;
  }
  m_loading = false;
  notify();
  if (m_disposed || m_shuttingDown) {
    co_return;
  }
  // This point can be reached twice, for example when a keyring failure is followed by a
  // successful retry from setEnabled(). The check keeps it to one timer.
  if (m_timer == nullptr) {
    m_timer = new QTimer(this);
    m_timer->setInterval(8s);
    connect(m_timer, &QTimer::timeout, this,
            [this] { runDetached(refresh(), QStringLiteral("Network sharing refresh")); });
    m_timer->start();
  }
  co_await refresh();
}

bool NetworkSharingService::hasDeployedServer(const QString &serverId) const {
  for (const DeploymentServer &server : m_deployment.servers()) {
    if (server.id == serverId) {
      return true;
    }
  }
  return false;
}

// One pass over the chosen servers: drops those no longer deployed, reads the current network,
// then starts or probes each channel. A call made while another pass runs is skipped and not
// queued; the timer makes up for it.
QCoro::Task<void> NetworkSharingService::refresh() {
  if (m_disposed || m_loading || !m_enabled || m_deployment.loading() || m_refreshing) {
    co_return;
  }
  QPointer<NetworkSharingService> self(this);
  m_refreshing = true;
  // setEnabled(), setLanAccess() and shutdown() raise the number. A pass begun before such a
  // change must not write its results over the newer state.
  const std::uint64_t generation = m_generation;
  std::exception_ptr failure;
  try {
    // A copy, because the loop removes entries from m_servers.
    const QStringList ids = m_servers;
    for (const QString &id : ids) {
      if (!hasDeployedServer(id)) {
        m_servers.removeAll(id);
        co_await stop(id);
        if (!self) {
          co_return;
        }
      }
    }
    if (!m_servers.isEmpty()) {
      const SharingNetwork network = co_await m_runtime->network();
      if (!self) {
        co_return;
      }
      if (current(generation)) {
        // Tunnels are started for a given network, so none is kept when its identity changes.
        // Stopping them all makes refreshServer() start each one again with the new network.
        if (network.networkIdentity != m_networkIdentity) {
          co_await stopAll();
          if (!self) {
            co_return;
          }
          m_networkIdentity = network.networkIdentity;
        }
        m_interfaceName = network.interfaceName;
        const QStringList lanSubnets = m_allowLan ? parseSharingNetworks(m_lanNetworks) : QStringList();
        QList<std::shared_ptr<detail::Outcome<void>>> steps;
        // The servers are handled side by side, so a slow one does not delay the start of the
        // others. The pass still waits for all of them before it lets another pass begin.
        for (const QString &id : m_servers) {
          steps << detail::launch(refreshServer(id, generation, network, lanSubnets));
        }
        for (const auto &step : steps) {
          co_await step->done.wait();
        }
        if (!self) {
          co_return;
        }
        m_lastError.reset();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    co_return;
  }
  if (failure) {
    const QString message = messageOf(failure);
    // A failure of the whole pass, such as an unreadable network, takes every channel down. If a
    // newer operation has begun, the tunnels and messages belong to it and are left alone.
    if (current(generation)) {
      try {
        co_await stopAll();
      } catch (...) {
      }
      if (!self) {
        co_return;
      }
      m_lastError = message;
      for (const QString &id : m_servers) {
        // stopAll() has cleared the states, and stateFor() reads a missing state as connecting, so
        // offline has to be entered explicitly.
        m_states.insert(id, SharingChannelState::offline);
      }
    }
  }
  m_refreshing = false;
  notify();
}

// Brings one channel up or checks it. A tunnel that is missing or no longer running is started
// anew and then probed; a running one is only probed. Errors up to that point become this server's
// message and do not disturb the other servers.
QCoro::Task<void> NetworkSharingService::refreshServer(QString serverId, std::uint64_t generation,
                                                       SharingNetwork network, QStringList lanSubnets) {
  QPointer<NetworkSharingService> self(this);
  // Asked again after each wait: the service may be gone, a switch may have overtaken the pass, or
  // the node may have been turned off. The guard is tested first because the other two conditions
  // read members.
  auto stillWanted = [&] { return self && current(generation) && m_servers.contains(serverId); };
  if (!stillWanted()) {
    co_return;
  }
  std::exception_ptr failure;
  try {
    std::optional<DeploymentServer> server;
    for (const DeploymentServer &candidate : m_deployment.servers()) {
      if (candidate.id == serverId) {
        server = candidate;
        break;
      }
    }
    std::optional<DeploymentNetworkShare> share;
    if (server) {
      for (const DeploymentNetworkShare &candidate : server->networkShares) {
        if (candidate.deviceId == m_deviceId) {
          share = candidate;
          break;
        }
      }
    }
    // A server that has vanished and a server without an entry for this device both end here,
    // since share is filled only when both are found.
    if (!share) {
      throw StateError(pickCurrentUtf8("The tunnel configuration changed. Reconnect this node.", "通道配置已变化，请重新开启节点通道"));
    }
    std::shared_ptr<SharingTunnel> tunnel = m_tunnels.value(serverId);
    if (!tunnel || !tunnel->running()) {
      co_await stop(serverId);
      if (!stillWanted()) {
        co_return;
      }
      m_states.insert(serverId, SharingChannelState::connecting);
      notify();
      std::shared_ptr<SharingTunnel> started = co_await m_runtime->start(*server, *share, network, lanSubnets);
      if (!stillWanted()) {
        // The new tunnel is not in m_tunnels yet, so stop() and stopAll() cannot reach it. It has
        // to be ended here or it would run on after sharing was turned off.
        co_await started->stop();
        co_return;
      }
      m_tunnels.insert(serverId, started);
      tunnel = started;
    }
    const bool online = co_await tunnel->probe();
    if (!stillWanted()) {
      co_return;
    }
    // A failed probe leaves the tunnel in place. The next pass probes it again, and restarts it
    // only if it has stopped running.
    m_states.insert(serverId, online ? SharingChannelState::online : SharingChannelState::offline);
    if (online) {
      m_messages.remove(serverId);
    } else {
      m_messages.insert(serverId, pickCurrentUtf8("Offline · Retrying", "通道离线 · 自动重试"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !stillWanted()) {
    co_return;
  }
  // Taken out before the wait below, so that a later pass finds no tunnel and starts a fresh one.
  std::shared_ptr<SharingTunnel> tunnel = m_tunnels.take(serverId);
  m_states.insert(serverId, SharingChannelState::offline);
  m_messages.insert(serverId, messageOf(failure));
  if (tunnel) {
    co_await tunnel->stop();
  }
}

// The tunnel leaves the map before the wait, so a second call in the meantime finds nothing to
// stop. The server's message is kept, because callers differ on whether it should stay.
QCoro::Task<void> NetworkSharingService::stop(QString serverId) {
  std::shared_ptr<SharingTunnel> tunnel = m_tunnels.take(serverId);
  m_states.remove(serverId);
  if (tunnel) {
    co_await tunnel->stop();
  }
}

// Empties the maps first, then ends the tunnels side by side. Every stop is waited for even if one
// fails; with two failures, the error of the earlier one in the list is thrown at the end.
QCoro::Task<void> NetworkSharingService::stopAll() {
  const QList<std::shared_ptr<SharingTunnel>> tunnels = m_tunnels.values();
  m_tunnels.clear();
  m_states.clear();
  QList<std::shared_ptr<detail::Outcome<void>>> stops;
  for (const std::shared_ptr<SharingTunnel> &tunnel : tunnels) {
    stops << detail::launch(tunnel->stop());
  }
  std::exception_ptr failure;
  for (const auto &stopped : stops) {
    co_await stopped->done.wait();
    if (stopped->error && !failure) {
      failure = stopped->error;
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

namespace {

// One save of the record: an unreadable record found at load is kept aside
// first, and nothing is written over it unless that succeeded.
QCoro::Task<void> writeSharingRecord(std::function<QCoro::Task<void>(QString)> write,
                                     std::function<QCoro::Task<void>(QString)> keepAside,
                                     std::shared_ptr<std::optional<QString>> unreadable, QString text) {
  if (*unreadable) {
    if (!keepAside) {
      throw StateError(pickCurrentUtf8("Network sharing failed. Please retry.", "网络共享操作失败，请重试"));
    }
    const QString kept = **unreadable;
    co_await keepAside(kept);
    // Cleared only after the text has been put aside. If that throws, the text stays here and the
    // next save tries again before it writes.
    unreadable->reset();
  }
  co_await write(text);
}

} // namespace

// The text is built when the call is made, so a queued save writes the settings as they were then,
// whatever changes while it waits.
QCoro::Task<void> NetworkSharingService::persist() {
  OrderedJson record = OrderedJson::object();
  record["deviceId"] = m_deviceId.toStdString();
  record["enabled"] = m_enabled;
  record["allowLan"] = m_allowLan;
  record["lanNetworks"] = m_lanNetworks.toStdString();
  OrderedJson servers = OrderedJson::array();
  for (const QString &id : m_servers) {
    servers.push_back(id.toStdString());
  }
  record["servers"] = servers;
  record["serviceMode"] = false;
  const QString textToWrite = QString::fromStdString(record.dump());
  // The job carries copies of the callbacks and a shared handle to the unreadable text, not the
  // service, so it needs no live service to run. The shared handle also lets one job's success in
  // keeping the text aside count for the later ones.
  std::function<QCoro::Task<void>()> job = [write = m_keyring.write, keepAside = m_keyring.keepAside,
                                            unreadable = m_unreadable, textToWrite]() {
    return writeSharingRecord(write, keepAside, unreadable, textToWrite);
  };
  co_await m_persistChain.enqueue<void>(std::move(job));
}

QCoro::Task<void> NetworkSharingService::setEnabled(bool value) {
  // Turning off is let through while another switch runs, turning on is not, so the user can
  // always break off a slow start.
  if (m_loading || m_disposed || value == m_enabled || (m_busy && value)) {
    co_return;
  }
  QPointer<NetworkSharingService> self(this);
  if (value && !m_recordRead) {
    // The record was left in the keyring at start-up, or could not be read:
    // sharing needs it now, even if the desktop asks to unlock the keyring.
    m_loading = true;
    m_lastError.reset();
    notify();
    co_await loadStored();
    // Loading may itself have restored sharing to on, and then nothing is left to do. If the
    // record still could not be read, m_lastError already says why and nothing is thrown.
    if (!self || !m_recordRead || value == m_enabled) {
      co_return;
    }
  }
  m_busy = true;
  m_lastError.reset();
  const std::uint64_t generation = ++m_generation;
  std::exception_ptr failure;
  try {
    if (value) {
      co_await m_runtime->enable(true);
      if (!self) {
        co_return;
      }
      // Sharing was turned off or shut down while the runtime was being enabled. The later
      // operation decides the state, so this one leaves without setting the flag or the override.
      if (m_disposed || m_generation != generation) {
        m_busy = false;
        notify();
        co_return;
      }
      m_enabled = true;
      setOverride(true);
    } else {
      // The flag and the override go first, so new deployment connections no longer use the
      // runtime by the time its tunnels are stopped.
      m_enabled = false;
      setOverride(false);
      // The channels' messages (offline, failed to start) end with the channels.
      m_messages.clear();
      notify();
      co_await stopAll();
      if (!self) {
        co_return;
      }
      co_await m_runtime->enable(false);
      if (!self) {
        co_return;
      }
    }
    // A failed save counts as a failed switch in either direction: the code below turns sharing
    // off, stops the tunnels and passes the error on.
    co_await persist();
    if (!self) {
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Without the service there is no state left to put right, so only the error is passed on.
    if (!self) {
      std::rethrow_exception(failure);
    }
    m_enabled = false;
    setOverride(false);
    try {
      co_await stopAll();
    } catch (...) {
    }
    co_await disableRuntimeQuietly();
    if (self) {
      m_lastError = messageOf(failure);
      m_busy = false;
      notify();
    }
    std::rethrow_exception(failure);
  }
  m_busy = false;
  notify();
  // Not awaited, so the switch is finished before the channels have connected; their progress
  // arrives through changed().
  runDetached(refresh(), QStringLiteral("Network sharing refresh"));
}

// Returns silently while another operation runs, but throws if a node is turned on with sharing
// off, so the caller has a message to show.
QCoro::Task<void> NetworkSharingService::setNodeEnabled(QString serverId, bool value) {
  if (m_disposed || m_loading || m_busy) {
    co_return;
  }
  if (value && !m_enabled) {
    throw StateError(pickCurrentUtf8("Enable local network sharing first", "请先开启共享本机网络"));
  }
  QPointer<NetworkSharingService> self(this);
  m_busy = true;
  m_lastError.reset();
  // Noted but not raised: a change to one node does not make a running refresh of the other nodes
  // stale.
  const std::uint64_t generation = m_generation;
  notify();
  try {
    if (value) {
      m_states.insert(serverId, SharingChannelState::connecting);
      const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
      co_await m_deployment.prepareSharing(serverId, m_deviceId, m_hostName, uuid);
      if (!self) {
        co_return;
      }
      // setEnabled(false) is allowed while this is busy, so sharing may have ended during the
      // preparation. The node is then not added to the list or saved.
      if (m_disposed || !m_enabled || m_generation != generation) {
        m_busy = false;
        notify();
        co_return;
      }
      if (!m_servers.contains(serverId)) {
        m_servers << serverId;
      }
    } else {
      // Removed before the wait, so that a refresh already working on this server sees that it is
      // no longer wanted and ends any tunnel it has just started.
      m_servers.removeAll(serverId);
      co_await stop(serverId);
      if (!self) {
        co_return;
      }
      m_states.insert(serverId, SharingChannelState::off);
    }
    m_messages.remove(serverId);
    co_await persist();
    if (!self) {
      co_return;
    }
  } catch (...) {
    if (!self) {
      throw;
    }
    // The error is both kept for errorFor() and thrown, so it stays readable on the node after the
    // caller has shown it.
    m_messages.insert(serverId, messageOf(std::current_exception()));
    m_states.insert(serverId, SharingChannelState::offline);
    m_busy = false;
    notify();
    throw;
  }
  m_busy = false;
  notify();
  runDetached(refresh(), QStringLiteral("Network sharing refresh"));
}

// The subnets are checked before anything changes, so a refused text leaves the old settings and
// the tunnels as they were. With access turned off the text is stored unchecked, and it is checked
// again once access is allowed.
QCoro::Task<void> NetworkSharingService::setLanAccess(bool allow, QString subnets) {
  if (m_loading || m_busy || m_disposed) {
    co_return;
  }
  if (allow) {
    parseSharingNetworks(subnets);
  }
  QPointer<NetworkSharingService> self(this);
  m_allowLan = allow;
  m_lanNetworks = subnets.trimmed();
  // A tunnel receives its subnets when it starts. Running passes with the old list are therefore
  // marked as overtaken and all tunnels are stopped, and the refresh at the end starts them with
  // the new list.
  ++m_generation;
  co_await stopAll();
  if (!self) {
    co_return;
  }
  co_await persist();
  if (!self) {
    co_return;
  }
  notify();
  runDetached(refresh(), QStringLiteral("Network sharing refresh"));
}

// Nobody waits for this save, so its failure is turned into m_lastError instead of being thrown.
QCoro::Task<void> NetworkSharingService::persistInBackground() {
  QPointer<NetworkSharingService> self(this);
  try {
    co_await persist();
  } catch (...) {
    if (self) {
      m_lastError = messageOf(std::current_exception());
      notify();
    }
  }
}

void NetworkSharingService::deploymentChanged() {
  // While the server list is loading or failed to load, a missing server does not mean a deleted
  // one. Going on would drop the user's chosen servers and save that loss.
  if (m_shuttingDown || m_loading || m_deployment.loading() || m_deployment.loadError()) {
    return;
  }
  bool removed = false;
  const QStringList ids = m_servers;
  for (const QString &id : ids) {
    if (!hasDeployedServer(id)) {
      m_servers.removeAll(id);
      removed = true;
      runDetached(stop(id), QStringLiteral("Network sharing stop"), [](const QString &) {});
    }
  }
  if (removed) {
    runDetached(persistInBackground(), QStringLiteral("Network sharing save"));
    notify();
  }
  runDetached(refresh(), QStringLiteral("Network sharing refresh"));
}

// Needs both an online state and a running tunnel: the state is only as fresh as the last probe,
// and the process may have ended since.
bool NetworkSharingService::canUse(const QString &serverId, const QString &deviceId) const {
  if (m_disposed || m_loading || !m_enabled || deviceId != m_deviceId || !m_servers.contains(serverId) ||
      m_states.value(serverId, SharingChannelState::off) != SharingChannelState::online) {
    return false;
  }
  const std::shared_ptr<SharingTunnel> tunnel = m_tunnels.value(serverId);
  return tunnel && tunnel->running();
}

SharingChannelState NetworkSharingService::stateFor(const QString &serverId) const {
  if (!m_enabled || !m_servers.contains(serverId)) {
    return SharingChannelState::off;
  }
  // A chosen server without an entry is waiting for the next refresh, for instance right after
  // stopAll() has cleared the states.
  return m_states.value(serverId, SharingChannelState::connecting);
}

std::optional<QString> NetworkSharingService::errorFor(const QString &serverId) const {
  const auto found = m_messages.constFind(serverId);
  if (found == m_messages.constEnd()) {
    return std::nullopt;
  }
  return *found;
}

int NetworkSharingService::onlineCount() const {
  int count = 0;
  for (auto it = m_states.constBegin(); it != m_states.constEnd(); ++it) {
    // Goes through canUse() instead of counting online states, so a channel whose tunnel has died
    // since the last probe is not counted.
    count += canUse(it.key(), m_deviceId) ? 1 : 0;
  }
  return count;
}

// One server must meet both conditions: this device is registered on it, and an enabled link that
// can be shared leaves through this device. It looks at the configuration only, not at whether a
// channel is online.
bool NetworkSharingService::hasUsableLocalSharingLink() const {
  if (m_deviceId.isEmpty()) {
    return false;
  }
  for (const DeploymentServer &server : m_deployment.servers()) {
    const bool registered = std::any_of(server.networkShares.begin(), server.networkShares.end(),
                                        [this](const DeploymentNetworkShare &share) { return share.deviceId == m_deviceId; });
    if (!registered) {
      continue;
    }
    for (const DeploymentLink &link : server.links) {
      if (link.enabled && link.egressDeviceId == m_deviceId && server.canShareLink(link)) {
        return true;
      }
    }
  }
  return false;
}

// Sets the flags before the first wait, so a deployment change or a load that finishes meanwhile
// starts nothing new. Nothing is saved, so sharing that was on is still recorded as on and load()
// can restore it at the next start.
QCoro::Task<void> NetworkSharingService::shutdown() {
  QPointer<NetworkSharingService> self(this);
  m_shuttingDown = true;
  ++m_generation;
  m_enabled = false;
  setOverride(false);
  if (m_timer) {
    m_timer->stop();
  }
  co_await stopAll();
  if (!self) {
    co_return;
  }
  co_await m_runtime->enable(false);
}

void NetworkSharingService::dispose() {
  if (m_disposed) {
    return;
  }
  // Set before anything else, which silences notify() and makes the public switches return at once
  // while the shutdown goes on detached. A second call does nothing.
  m_disposed = true;
  disconnect(m_deploymentListener);
  m_deployment.setSharingCheck({});
  runDetached(shutdown(), QStringLiteral("Network sharing shutdown"), [](const QString &) {});
}

} // namespace zarv
