/*
 * Turns the dashboard model into located points, a legend and two chained animations. A change of
 * the model or the port reaches rebuild(), which compares text keys and queues a load only for the
 * side that changed; while shown and connected, the timer repeats the loads. Loads are coroutines
 * that store their points, signal the change and call syncRoute(), which restarts the reveal when
 * the route differs. Each load takes a new sequence number and must find it still current, and the
 * model still alive, before it publishes. Exit sampling follows a finished load, because it needs
 * the identity that load sets.
 */
#include "features/dashboard/providers/outlet_world_map_model.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/services/outlet_geo_service.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_providers.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>

namespace zarv {

namespace {

const QString kPreflightLastLinkPrefix = QStringLiteral("group_preflight_last_link_");

QString idText(const std::optional<qint64> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

// The group member that carries the newest connection, read from the list's
// bytes on a worker (a busy core's list is large). Text that is not JSON has
// none; a list nested too deeply is an error.
QCoro::Task<std::optional<QString>> newestLeafOnWorker(QByteArray reply, QHash<QString, qint64> ids,
                                                       QList<qint64> members) {
  // The arguments are moved into the job, so it owns its data and does not depend on the caller
  // still being there.
  return onWorker([reply = std::move(reply), ids = std::move(ids), members = std::move(members)] {
    OrderedJson connections;
    try {
      connections = json::parse(reply);
    } catch (const FormatException &) {
      // Tells the two parse failures apart: text that accept() finds well formed was refused for
      // another reason, and that error goes on to the caller. Otherwise `connections` stays null
      // and is searched as such.
      if (OrderedJson::accept(reply.cbegin(), reply.cend())) {
        throw;
      }
    }
    return latestGroupConnectionLeaf(connections, ids, members);
  });
}

} // namespace

OutletWorldMapModel::OutletWorldMapModel(AppContainer &container, QObject *parent)
    : OutletWorldMapModel(container, Options{}, parent) {}

OutletWorldMapModel::OutletWorldMapModel(AppContainer &container, Options options, QObject *parent)
    : QObject(parent), m_container(container), m_options(options) {
  m_ticker = new QTimer(this);
  m_ticker->setInterval(m_options.tick);
  connect(m_ticker, &QTimer::timeout, this, &OutletWorldMapModel::tick);

  m_reveal = new QVariantAnimation(this);
  m_reveal->setStartValue(0.0);
  m_reveal->setEndValue(1.0);
  m_reveal->setDuration(static_cast<int>(m_options.reveal.count()));
  m_flow = new QVariantAnimation(this);
  m_flow->setStartValue(0.0);
  m_flow->setEndValue(1.0);
  m_flow->setDuration(static_cast<int>(m_options.flow.count()));
  // Loops without end, so the flow stops only through stop() or pause().
  m_flow->setLoopCount(-1);
  connect(m_reveal, &QVariantAnimation::valueChanged, this, &OutletWorldMapModel::animationTick);
  connect(m_flow, &QVariantAnimation::valueChanged, this, &OutletWorldMapModel::animationTick);
  // Qt emits finished() when the reveal reaches its end, not when stop() cuts it short, so a route
  // reset halfway does not start the flow.
  connect(m_reveal, &QVariantAnimation::finished, this, [this] {
    if (m_shown && isConnected() && m_routeSignature) {
      m_flow->start();
    }
  });

  m_vm = dashboardVmProvider(container).value();
  // Taken from the current state so that the first rebuild() sees no change of connection. A
  // connection that is already up is still loaded then, because both keys are unset and so differ.
  m_lastConnected = isConnected();
  connect(&dashboardVmProvider(container), &DashboardVmNotifier::changed, this, &OutletWorldMapModel::rebuild);
  connect(&sourceGeoProxyPortProvider(container), &ValueNotifierBase::changed, this, &OutletWorldMapModel::rebuild);
}

OutletWorldMapModel::~OutletWorldMapModel() {
  // A running load sees the higher sequence (and the model gone) and drops its result.
  ++m_loadSequence;
  ++m_sourceSequence;
  ++m_egressSequence;
}

bool OutletWorldMapModel::isConnected() const { return m_vm.status == MihomoStatus::connected; }

// The dashboard's group carries only a display label for its strategy, so the full record is
// looked up by id. An exception while reading the groups counts as no group, which isLoadBalance()
// in turn reads as false.
std::optional<NodeGroup> OutletWorldMapModel::storedGroup() const {
  if (!m_vm.group) {
    return std::nullopt;
  }
  try {
    for (const NodeGroup &group : connectionNodeGroupsProvider(m_container)()) {
      if (group.id && *group.id == m_vm.group->id) {
        return group;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

bool OutletWorldMapModel::isLoadBalance() const {
  const std::optional<NodeGroup> group = storedGroup();
  return group && group->strategy == NodeGroupStrategy::loadBalance;
}

void OutletWorldMapModel::setShown(bool shown) {
  if (m_shown == shown) {
    return;
  }
  m_shown = shown;
  if (shown) {
    m_everShown = true;
    // Catches up with what changed while hidden, and must come before the resumes: if the
    // connection ended meanwhile, this stops both animations, and neither is found paused below.
    // With unchanged keys nothing is loaded again here.
    rebuild();
    if (m_flow->state() == QAbstractAnimation::Paused) {
      m_flow->resume();
    }
    if (m_reveal->state() == QAbstractAnimation::Paused) {
      m_reveal->resume();
    }
  } else {
    if (m_reveal->state() == QAbstractAnimation::Running) {
      m_reveal->pause();
    }
    if (m_flow->state() == QAbstractAnimation::Running) {
      m_flow->pause();
    }
  }
  updateTicker();
}

bool OutletWorldMapModel::isTicking() const { return m_ticker->isActive(); }

bool OutletWorldMapModel::isAnimating() const {
  return m_reveal->state() == QAbstractAnimation::Running || m_flow->state() == QAbstractAnimation::Running;
}

// Starts the timer only when it is idle. Calling start() on a running QTimer begins its interval
// anew, so frequent rebuilds would keep pushing the next tick away.
void OutletWorldMapModel::updateTicker() {
  const bool run = m_shown && isConnected();
  if (run && !m_ticker->isActive()) {
    m_ticker->start();
  } else if (!run && m_ticker->isActive()) {
    m_ticker->stop();
  }
}

void OutletWorldMapModel::rebuild() {
  // Copied even while hidden, so isConnected() and the getters built on it follow the current
  // state.
  m_vm = dashboardVmProvider(m_container).value();
  if (!m_shown) {
    return; // looked at again when the card is shown
  }
  const bool connected = isConnected();
  // Drops the route at once when the connection ends, without waiting for the queued load.
  if (connected != m_lastConnected) {
    m_lastConnected = connected;
    syncRoute();
  }
  updateTicker();
  const std::optional<int> port = sourceGeoProxyPortProvider(m_container).value();
  // Holds what the source lookup depends on. In winTun mode without a port the key is the status
  // number followed by ":1:null".
  const QString sourceKey = QStringLiteral("%1:%2:%3")
                                .arg(static_cast<int>(m_vm.status))
                                .arg(static_cast<int>(m_vm.tunnelMode))
                                .arg(port ? QString::number(*port) : QStringLiteral("null"));
  if (sourceKey != m_sourceKey) {
    m_sourceKey = sourceKey;
    // Outdates a lookup already running, so its answer for the former port or mode cannot fill the
    // point cleared here.
    ++m_sourceSequence;
    m_sourcePoint.reset();
    // Runs on a later turn of the event loop, when the card may be hidden again, hence the second
    // look at m_shown. If several are queued, the sequence number lets only the newest publish.
    QTimer::singleShot(0, this, [this] {
      if (m_shown) {
        startLoadSource();
      }
    });
    Q_EMIT changed();
  }
  // Connected with node 12, no group and no front proxy gives "true:12:null:null". Traffic,
  // latency and other parts of the model are left out, so the frequent rebuilds they cause do not
  // reload the route.
  const QString routeKey =
      QStringLiteral("%1:%2:%3:%4")
          .arg(connected ? QStringLiteral("true") : QStringLiteral("false"),
               idText(m_vm.node ? std::optional<qint64>(m_vm.node->id) : std::nullopt),
               idText(m_vm.group ? std::optional<qint64>(m_vm.group->id) : std::nullopt),
               idText(m_vm.frontProxyNode ? std::optional<qint64>(m_vm.frontProxyNode->id) : std::nullopt));
  if (routeKey != m_routeKey) {
    m_routeKey = routeKey;
    QTimer::singleShot(0, this, [this] {
      if (m_shown) {
        startLoad(true);
      }
    });
  }
}

// With the default tick of 4 s, a group's member is looked up every 4 s and a single node every 20
// s, as is the source. One exit sample is taken every 60 s, or every 20 s as long as no exit is
// known.
void OutletWorldMapModel::tick() {
  if (!isConnected()) {
    return;
  }
  ++m_tickCount;
  const bool fifth = m_tickCount % 5 == 0;
  if (m_vm.group || fifth) {
    startLoad(false);
  }
  if (fifth) {
    startLoadSource();
  }
  if (m_tickCount % 15 == 0) {
    startSampling(1);
  } else if (m_egressPoints.isEmpty() && fifth) {
    startSampling(1);
  }
}

void OutletWorldMapModel::startLoad(bool clear) { runDetached(load(clear), QStringLiteral("World map load")); }
void OutletWorldMapModel::startLoadSource() { runDetached(loadSource(), QStringLiteral("World map source")); }
void OutletWorldMapModel::startSampling(int samples) {
  runDetached(sampleEgress(samples), QStringLiteral("World map exit sampling"));
}

// Empties what belongs to the outbound. The source point stays, since rebuild() clears it under
// its own key, and the placeholder falls back to "locating" if no legend entry is left.
void OutletWorldMapModel::clearDisplayed() {
  m_nodePoint.reset();
  m_egressIdentity.reset();
  m_latestEgressIp.reset();
  m_frontPoint.reset();
  m_egressPoints.clear();
  m_loaded = false;
}

std::optional<QString> OutletWorldMapModel::activeLeaf(const OrderedJson &proxies) {
  if (!proxies.is_object() || !proxies.contains("Proxy") || !proxies["Proxy"].is_object()) {
    return std::nullopt;
  }
  const OrderedJson &proxy = proxies["Proxy"];
  if (!proxy.contains("now") || !proxy["now"].is_string()) {
    return std::nullopt;
  }
  QString name = QString::fromStdString(proxy["now"].get<std::string>());
  QSet<QString> visited;
  // Follows "now" from entry to entry: if "Proxy" points to A, A to B, and B has no "now", the
  // result is B. A name that has no entry of its own, or an empty "now", also ends the walk. A
  // pointing to B and B back to A meets a visited name and gives none.
  while (true) {
    if (visited.contains(name)) {
      return std::nullopt;
    }
    visited.insert(name);
    const std::string key = name.toStdString();
    if (proxies.contains(key) && proxies[key].is_object() && proxies[key].contains("now") &&
        proxies[key]["now"].is_string() && !proxies[key]["now"].get<std::string>().empty()) {
      name = QString::fromStdString(proxies[key]["now"].get<std::string>());
      continue;
    }
    return name;
  }
}

QString OutletWorldMapModel::nodeEgressIdentity(const Node &node) {
  // Server and link are part of the key, so an edited node does not inherit the exits seen under
  // its former settings. Both are filled in by one arg() call, which keeps a "%3" inside the
  // server text from being replaced.
  return QStringLiteral("%1:%2:%3").arg(node.id).arg(node.server, node.link.toString());
}

QString OutletWorldMapModel::groupEgressIdentity(const DashboardNodeGroup &group) {
  if (group.id > 0) {
    return QStringLiteral("group:%1").arg(group.id);
  }
  // Without a positive id the name and members have to tell groups apart: "Mix" with members 3 and
  // 7 gives "group:Mix:3,7", so a changed member list is another identity.
  QStringList ids;
  for (qint64 id : group.memberIds) {
    ids.append(QString::number(id));
  }
  return QStringLiteral("group:%1:%2").arg(group.name, ids.join(QLatin1Char(',')));
}

// Locates the node and the front proxy of the current outbound. With `clear` the old points go
// first, as after a change of outbound; the timer passes false, so the old points stay visible
// until new ones are there.
QCoro::Task<void> OutletWorldMapModel::load(bool clear) {
  QPointer<OutletWorldMapModel> self(this);
  const std::uint64_t sequence = ++m_loadSequence;
  if (!isConnected()) {
    ++m_egressSequence;
    m_lastLeafName.reset();
    m_lastLeafNodeId.reset();
    if (m_shown) {
      clearDisplayed();
      Q_EMIT changed();
    }
    syncRoute();
    co_return;
  }
  if (clear && m_shown) {
    // Ends a sampling run still under way for the former outbound; it compares this number after
    // each wait.
    ++m_egressSequence;
    m_lastLeafName.reset();
    m_lastLeafNodeId.reset();
    clearDisplayed();
    syncRoute();
    Q_EMIT changed();
  }
  // m_vm can be replaced while the coroutine is suspended, so one copy serves the whole load.
  const DashboardVm vm = m_vm;
  const bool loadBalance = isLoadBalance();
  std::optional<Node> node = vm.group ? std::nullopt : vm.node;
  std::optional<QString> leafName;
  std::optional<qint64> leafNodeId;
  if (vm.group) {
    try {
      MihomoControllerApi &api = mihomoControllerApiProvider(m_container);
      const FreedOnWorker<OrderedJson> proxies(co_await api.getProxies());
      // The same test follows the waits below: `self` comes first, because the members may be read
      // only if the model still exists.
      if (!self || sequence != m_loadSequence) {
        co_return;
      }
      const std::optional<QString> active = activeLeaf(*proxies);
      leafName = active;
      const QHash<QString, qint64> ids = activeProxyNodeIdsProvider(m_container).value();
      if (loadBalance) {
        std::optional<QString> fromConnections;
        try {
          const MihomoControllerApi::ConnectionsReply reply = co_await api.getConnectionsReply();
          if (!self || sequence != m_loadSequence) {
            co_return;
          }
          QCoro::Task<std::optional<QString>> leaf =
              newestLeafOnWorker(reply.bytes, activeProxyNodeIdsProvider(m_container).value(), vm.group->memberIds);
          fromConnections = co_await std::move(leaf);
          if (!self || sequence != m_loadSequence) {
            co_return;
          }
        } catch (...) {
          if (!self) {
            co_return;
          }
        }
        // A load-balancing group takes the member of its newest connection. If there is none, or
        // the request failed, the last known member is kept, and only then the one "now" leads to.
        leafName = fromConnections ? fromConnections : (m_lastLeafName ? m_lastLeafName : active);
      }
      if (leafName && ids.contains(*leafName)) {
        leafNodeId = ids.value(*leafName);
      }
      // On a timer tick with the same member already located there is nothing to do. This spares
      // the lookups, the signal and the sampling that follow.
      if (!clear && leafName == m_lastLeafName && leafNodeId == m_lastLeafNodeId && m_nodePoint) {
        co_return;
      }
      // The group's members, looked up by id, not the whole list walked.
      QList<Node> matches;
      for (const Node &candidate : nodesProvider(m_container).view()->resolve(vm.group->memberIds)) {
        // The id decides when the name is known to the core's id table; otherwise the name is
        // compared. Only a single match counts: two members sharing the name, with no id to tell
        // them apart, leave the node unset.
        if (leafNodeId ? candidate.id == *leafNodeId : (leafName && candidate.name == *leafName)) {
          matches.append(candidate);
        }
      }
      node = matches.size() == 1 ? std::optional<Node>(matches.first()) : std::nullopt;
    } catch (...) {
      if (!self) {
        co_return;
      }
      // A failed request does not end the load: the front proxy is still located, and the exits
      // are kept under the group's identity.
      node.reset();
    }
  }

  OutletGeoService &geo = outletGeoServiceProvider(m_container);
  // QCoro tasks start when they are called, so both lookups are under way before the first is
  // awaited.
  QCoro::Task<std::optional<OutletGeoPoint>> nodeLookup = geo.resolve(node ? node->server : QString());
  QCoro::Task<std::optional<OutletGeoPoint>> frontLookup =
      geo.resolve(vm.frontProxyNode ? vm.frontProxyNode->server : QString());
  const std::optional<OutletGeoPoint> nodePoint = co_await std::move(nodeLookup);
  const std::optional<OutletGeoPoint> frontPoint = co_await std::move(frontLookup);
  if (!self || sequence != m_loadSequence || !m_shown) {
    co_return;
  }

  if (vm.group && vm.group->id > 0 && node && !node->link.isEmpty()) {
    const QString record = QStringLiteral("%1:%2").arg(vm.group->id).arg(node->link.toString());
    // Writes only when the group or the member's link differs from the last write, so repeated
    // ticks do not touch the storage.
    if (record != m_lastPreflightRecord) {
      m_lastPreflightRecord = record;
      appStorageProvider(m_container).box()->put(kPreflightLastLinkPrefix + QString::number(vm.group->id),
                                                 OrderedJson(node->link.utf8().toStdString()));
    }
  }
  m_nodePoint = nodePoint;
  m_frontPoint = frontPoint;
  // A load-balancing group spreads its connections over its members, so exits are kept for the
  // group as a whole. In other cases they belong to the node in use, or to the group when its
  // member could not be determined.
  if (!vm.group || !loadBalance) {
    m_egressIdentity = node ? std::optional<QString>(nodeEgressIdentity(*node))
                            : (vm.group ? std::optional<QString>(groupEgressIdentity(*vm.group)) : std::nullopt);
  } else {
    m_egressIdentity = groupEgressIdentity(*vm.group);
  }
  // Exits already held for this identity appear at once, before the new samples arrive.
  m_egressPoints = geo.observedEgresses(m_egressIdentity);
  m_latestEgressIp = geo.latestEgressIp(m_egressIdentity);
  m_loaded = true;
  m_lastLeafName = vm.group ? leafName : std::nullopt;
  m_lastLeafNodeId = vm.group ? leafNodeId : std::nullopt;
  Q_EMIT changed();
  syncRoute();
  startSampling(3);
}

QCoro::Task<void> OutletWorldMapModel::loadSource() {
  QPointer<OutletWorldMapModel> self(this);
  const std::uint64_t sequence = ++m_sourceSequence;
  const std::optional<int> port = m_vm.isActive() ? sourceGeoProxyPortProvider(m_container).value() : std::nullopt;
  // Unlike the port, which is used only while the connection is active, this also holds in the
  // error state.
  const bool tun = m_vm.status != MihomoStatus::disconnected && m_vm.tunnelMode != TunnelMode::systemProxy;
  const std::optional<OutletGeoPoint> point =
      co_await outletGeoServiceProvider(m_container).resolveSource(port, tun);
  if (!self || sequence != m_sourceSequence || !m_shown) {
    co_return;
  }
  m_sourcePoint = point;
  Q_EMIT changed();
  syncRoute();
}

QCoro::Task<void> OutletWorldMapModel::sampleEgress(int samples) {
  const std::optional<int> port = speedTestProxyPortProvider(m_container).value();
  // One run at a time: a start during another run returns here, and the running one makes up for
  // it at its end.
  if (m_sampling || !isConnected() || !m_egressIdentity || !port) {
    co_return;
  }
  QPointer<OutletWorldMapModel> self(this);
  m_sampling = true;
  const std::uint64_t sequence = m_egressSequence;
  const QString identity = *m_egressIdentity;
  OutletGeoService &geo = outletGeoServiceProvider(m_container);
  // Identity and sequence are both compared, because a tick can move a group to another member,
  // and so to another identity, without raising the sequence.
  const auto stillWanted = [&] {
    return self && isConnected() && sequence == m_egressSequence && m_egressIdentity == identity;
  };
  for (int i = 0; i < samples; ++i) {
    const std::optional<OutletGeoPoint> point = co_await geo.resolveEgress(*port);
    if (!stillWanted()) {
      break;
    }
    // A sample without a result is skipped; the remaining ones still run.
    if (point) {
      m_egressPoints = geo.recordEgress(identity, *point);
      m_latestEgressIp = point->ip;
      Q_EMIT changed();
      syncRoute();
    }
    // Waits between samples but not after the last: three samples have two gaps, 700 ms by
    // default.
    if (i + 1 < samples) {
      co_await sleepFor(Clock::system(), m_options.sampleGap);
      if (!stillWanted()) {
        break;
      }
    }
  }
  if (!self) {
    co_return;
  }
  m_sampling = false;
  // A load that finished during this run had its own sampling refused, so the new identity gets
  // its samples now.
  if (m_shown && isConnected() && m_egressIdentity && *m_egressIdentity != identity) {
    startSampling(3);
  }
}

// Orders the points as source, front proxy, node, exits. Under load balancing the node is left out
// and every exit is kept; otherwise an exit with the node's own address is dropped, so that the
// place is not visited twice.
void OutletWorldMapModel::syncRoute() {
  if (!isConnected()) {
    resetRoute();
    return;
  }
  const bool loadBalance = isLoadBalance();
  QList<OutletGeoPoint> route;
  if (m_sourcePoint) {
    route.append(*m_sourcePoint);
  }
  if (m_frontPoint) {
    route.append(*m_frontPoint);
  }
  if (m_nodePoint && !loadBalance) {
    route.append(*m_nodePoint);
  }
  for (const OutletGeoPoint &point : m_egressPoints) {
    if (loadBalance || !m_nodePoint || point.ip != m_nodePoint->ip) {
      route.append(point);
    }
  }
  // A single point makes no line.
  if (route.size() <= 1) {
    resetRoute();
    return;
  }
  QStringList parts;
  for (const OutletGeoPoint &point : route) {
    parts.append(QStringLiteral("%1:%2:%3").arg(point.ip).arg(point.latitude).arg(point.longitude));
  }
  const QString signature = parts.join(QStringLiteral("→"));
  // An equal signature leaves the animations running, so refreshes that find the same places do
  // not restart the reveal. stop() keeps the current time, hence the explicit return to 0.
  if (signature != m_routeSignature) {
    m_routeSignature = signature;
    m_flow->stop();
    m_flow->setCurrentTime(0);
    m_reveal->stop();
    m_reveal->setCurrentTime(0);
    if (m_shown) {
      m_reveal->start();
    }
    Q_EMIT animationTick();
  }
}

void OutletWorldMapModel::resetRoute() {
  // Only the loss of an existing route is signalled; repeated calls while disconnected stay
  // silent.
  const bool had = m_routeSignature.has_value();
  m_routeSignature.reset();
  m_flow->stop();
  m_flow->setCurrentTime(0);
  m_reveal->stop();
  m_reveal->setCurrentTime(0);
  if (had) {
    Q_EMIT animationTick();
  }
}

void OutletWorldMapModel::finishReveal() {
  if (!m_routeSignature) {
    return;
  }
  if (m_reveal->state() != QAbstractAnimation::Stopped) {
    m_reveal->setCurrentTime(m_reveal->duration()); // its completion starts the flow
    return;
  }
  // A stopped reveal does not emit finished() when its time is set, so the flow is started by hand
  // here.
  m_reveal->setCurrentTime(m_reveal->duration());
  if (m_shown && isConnected() && m_flow->state() == QAbstractAnimation::Stopped) {
    m_flow->start();
  }
  Q_EMIT animationTick();
}

RouteMapInput OutletWorldMapModel::routeInput() const {
  RouteMapInput input;
  const bool connected = isConnected();
  // The members can still hold points just after a disconnect, until the load clears them; they
  // are not handed to the painter.
  if (connected) {
    input.source = m_sourcePoint;
    input.node = m_nodePoint;
    input.egress = m_egressPoints;
    input.front = m_frontPoint;
  }
  input.loadBalance = isLoadBalance();
  input.latestEgressIp = m_latestEgressIp;
  input.reveal = m_routeSignature ? m_reveal->currentValue().toDouble() : 0.0;
  input.flow = m_routeSignature ? m_flow->currentValue().toDouble() : 0.0;
  return input;
}

QList<OutletLegendEntry> OutletWorldMapModel::legend() const {
  QList<OutletLegendEntry> entries;
  if (!isConnected()) {
    return entries;
  }
  const bool loadBalance = isLoadBalance();
  if (m_sourcePoint) {
    entries.append({outletPlaceName(*m_sourcePoint), route_colours::source, OutletMapLabel::source});
  }
  if (m_frontPoint) {
    entries.append({outletPlaceName(*m_frontPoint), route_colours::relay, OutletMapLabel::front});
  }
  std::optional<OutletGeoPoint> latest;
  for (const OutletGeoPoint &point : m_egressPoints) {
    if (m_latestEgressIp && point.ip == *m_latestEgressIp) {
      latest = point;
    }
  }
  // Prefers the exit with the latest observed address and falls back to the last in the list.
  const std::optional<OutletGeoPoint> currentExit =
      latest ? latest : (m_egressPoints.isEmpty() ? std::nullopt : std::optional(m_egressPoints.last()));
  if (m_nodePoint && !loadBalance) {
    const bool relay = outletNodeIsRelay(m_nodePoint, m_egressPoints);
    // A node whose address is the latest exit's is listed as the exit, even if the helper takes it
    // for a relay.
    if (relay && !(latest && latest->ip == m_nodePoint->ip)) {
      entries.append({outletPlaceName(*m_nodePoint), route_colours::relay, OutletMapLabel::relay});
    } else {
      entries.append({outletPlaceName(*m_nodePoint), route_colours::exit,
                      currentExit ? OutletMapLabel::exit : OutletMapLabel::node});
    }
  }
  // An exit at the node's address adds no second line. With exits A and B, B the latest and the
  // node at neither, B is added as a recent exit, since two are known.
  if (currentExit && (loadBalance || !m_nodePoint || currentExit->ip != m_nodePoint->ip)) {
    const bool recent = loadBalance || m_egressPoints.size() >= 2;
    entries.append(
        {outletPlaceName(*currentExit), route_colours::exit, recent ? OutletMapLabel::recentExit : OutletMapLabel::exit});
  }
  return entries;
}

// The legend is asked first, so any located place hides the text, even before the first load is
// finished.
OutletMapPlaceholder OutletWorldMapModel::placeholder() const {
  if (!legend().isEmpty()) {
    return OutletMapPlaceholder::none;
  }
  if (!isConnected()) {
    return OutletMapPlaceholder::disconnected;
  }
  return m_loaded ? OutletMapPlaceholder::unavailable : OutletMapPlaceholder::locating;
}

} // namespace zarv
