#pragma once

// The state behind the home page's world map: while a connection is up it
// locates the user ("source"), the front proxy, the node in use (for a node
// group, the member the core is using) and the exits actually observed
// through the core, and keeps the route's reveal and flow animations. The
// card only draws it.
//
// Timers run only while the card is shown and the core is connected: the
// refresh tick every 4 s, and the animations. Every background step carries
// a generation number and drops a late result.

#include "features/dashboard/providers/dashboard_vm.h"
#include "features/dashboard/models/outlet_geo_point.h"
#include "features/dashboard/services/route_map_plan.h"
#include "features/node_groups/models/node_group.h"

#include <QColor>
#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QTimer;
class QVariantAnimation;

namespace zarv {

class AppContainer;

enum class OutletMapLabel { source, front, relay, node, recentNode, exit, recentExit };

struct OutletLegendEntry {
  QString city; // the address when the city is empty
  QColor colour;
  OutletMapLabel label;
  bool operator==(const OutletLegendEntry &other) const = default;
};

// The grey text of the legend's corner when it has no entry.
enum class OutletMapPlaceholder { none, locating, unavailable, disconnected };

class OutletWorldMapModel : public QObject {
  Q_OBJECT
public:
  struct Options {
    std::chrono::milliseconds tick{4000};
    std::chrono::milliseconds sampleGap{350};
    std::chrono::milliseconds reveal{3200};
    std::chrono::milliseconds flow{2400};
  };

  OutletWorldMapModel(AppContainer &container, Options options, QObject *parent = nullptr);
  explicit OutletWorldMapModel(AppContainer &container, QObject *parent = nullptr);
  ~OutletWorldMapModel() override;

  // The card's visibility. Nothing runs while it is hidden; the first show
  // starts the loads.
  void setShown(bool shown);
  bool isShown() const { return m_shown; }
  // The refresh tick runs (shown and connected).
  bool isTicking() const;
  bool isAnimating() const;

  // One refresh tick (also run by the timer).
  void tick();

  // What the card shows.
  QList<OutletLegendEntry> legend() const;
  OutletMapPlaceholder placeholder() const;
  // The painter's inputs, without the labels (the card adds them in its language).
  RouteMapInput routeInput() const;

  // The state, for tests.
  const std::optional<OutletGeoPoint> &sourcePoint() const { return m_sourcePoint; }
  const std::optional<OutletGeoPoint> &nodePoint() const { return m_nodePoint; }
  const std::optional<OutletGeoPoint> &frontPoint() const { return m_frontPoint; }
  const QList<OutletGeoPoint> &egressPoints() const { return m_egressPoints; }
  const std::optional<QString> &egressIdentity() const { return m_egressIdentity; }
  const std::optional<QString> &latestEgressIp() const { return m_latestEgressIp; }
  bool isLoaded() const { return m_loaded; }
  bool isSampling() const { return m_sampling; }
  int tickCount() const { return m_tickCount; }
  const std::optional<QString> &routeSignature() const { return m_routeSignature; }
  // Ends the reveal at once (its completion starts the flow), for pictures.
  void finishReveal();

  // The name the proxies map's "Proxy" entry leads to through "now"; none
  // for a loop or a missing entry.
  static std::optional<QString> activeLeaf(const OrderedJson &proxies);
  static QString nodeEgressIdentity(const Node &node);
  static QString groupEgressIdentity(const DashboardNodeGroup &group);

Q_SIGNALS:
  // The located points, the legend or the placeholder changed.
  void changed();
  // The route's animation moved.
  void animationTick();

private:
  void rebuild();
  void updateTicker();
  QCoro::Task<void> load(bool clear);
  QCoro::Task<void> loadSource();
  QCoro::Task<void> sampleEgress(int samples);
  void startLoad(bool clear);
  void startLoadSource();
  void startSampling(int samples);
  void clearDisplayed();
  void syncRoute();
  void resetRoute();
  bool isConnected() const;
  bool isLoadBalance() const;
  std::optional<NodeGroup> storedGroup() const;

  AppContainer &m_container;
  Options m_options;
  DashboardVm m_vm;
  bool m_shown = false;
  bool m_everShown = false;

  QTimer *m_ticker = nullptr;
  QVariantAnimation *m_reveal = nullptr;
  QVariantAnimation *m_flow = nullptr;
  int m_tickCount = 0;

  std::optional<OutletGeoPoint> m_sourcePoint;
  std::optional<OutletGeoPoint> m_frontPoint;
  std::optional<OutletGeoPoint> m_nodePoint;
  std::optional<QString> m_egressIdentity;
  QList<OutletGeoPoint> m_egressPoints;
  std::optional<QString> m_latestEgressIp;
  bool m_loaded = false;
  bool m_sampling = false;
  std::optional<QString> m_lastLeafName;
  std::optional<qint64> m_lastLeafNodeId;
  std::optional<QString> m_lastPreflightRecord;
  std::optional<QString> m_routeKey;
  std::optional<QString> m_sourceKey;
  std::optional<QString> m_routeSignature;
  bool m_lastConnected = false;
  std::uint64_t m_loadSequence = 0;
  std::uint64_t m_sourceSequence = 0;
  std::uint64_t m_egressSequence = 0;
};

} // namespace zarv
