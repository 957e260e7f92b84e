#pragma once

// The application's own per-day account of direct and proxied traffic, and
// per day what each proxy node carried. Each reading of the core's
// cumulative per-outbound counters is turned into differences against the
// previous reading of the same core run and added to today's record; the 90
// newest days are kept. Days are local calendar dates.

#include "base/json/json.h"
#include "base/storage/setting_key.h"
#include "features/traffic/models/traffic_summary.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace zarv {

class AppStorage;
class Clock;
struct Node;

namespace setting {
inline constexpr SettingKey<OrderedJson> trafficUsageV2{"desktop_traffic_usage_v2"};
// Usage of an older version: read once, never written or deleted.
inline constexpr SettingKey<OrderedJson> trafficUsageV1{"desktop_traffic_usage_v1"};
} // namespace setting

struct TrafficNodeIdentity {
  QString key; // node usage key
  QString name;
  QString country; // two-letter code or empty
  bool operator==(const TrafficNodeIdentity &) const = default;
};

// Outbound name (as the core's configuration names the proxy) -> identity.
using TrafficNodeIdentities = QHash<QString, TrafficNodeIdentity>;

// "node:" + SHA-256 of the share link without its display-name fragment, or
// of protocol, server and port for a node without a link.
QString stableNodeUsageKey(const Node &node);
TrafficNodeIdentity trafficNodeIdentity(const Node &node);

// Node name, exactly as stored -> identity, for every node of the list; a
// later node of a name replaces an earlier one. Reads the whole list: made
// on a worker for a large one.
TrafficNodeIdentities trafficNodeNameIdentities(const QList<Node> &nodes);

// The identities of the outbounds of one reading (the answer of the
// connection list): the name the running document gave a node, else a node
// of that name. An outbound that is neither keeps no identity and is ranked
// under its own name. Costs the reading's outbounds, not the node list.
TrafficNodeIdentities readingNodeIdentities(const OrderedJson &answer, const TrafficNodeIdentities &documentNames,
                                            const TrafficNodeIdentities &nodeNames);

struct TrafficUsageItem {
  QString name;
  std::int64_t totalBytes = 0;
  QString country;
};

struct TrafficTimelinePoint {
  QString dayKey;
  double uploadGb = 0;
  double downloadGb = 0;
};

struct TrafficTimeline {
  QList<TrafficTimelinePoint> points; // oldest first
  double totalGb() const;
  double peakGb() const;
  double averageGb() const;
};

class TrafficUsageStore {
public:
  static constexpr int kKeptDays = 90;
  TrafficUsageStore(AppStorage &storage, Clock &clock);

  // True when at least one non-zero difference was recorded. A missing or
  // wrong-version block, or an empty run, writes nothing.
  bool recordSnapshot(const OrderedJson &answer, const TrafficNodeIdentities &identities);
  TrafficSummary summary() const;
  QList<TrafficUsageItem> topNodes() const;
  TrafficTimeline timeline() const;
  void resetNodeRanking();

  static QString dayKey(const QDate &date);
  static QString monthPrefix(const QDate &date);

private:
  OrderedJson read() const;
  // The record as read, for a change that writes it: what it holds where
  // days belong that is no day (a "days", a day or a day's "nodes" that is
  // no map) would be of no use and lost to the write, so it is taken out
  // into `aside` (as stored, at the same place) with the reasons.
  OrderedJson readForWrite(OrderedJson &aside, QStringList &reasons) const;
  // Writes `record`, and `aside` when it holds anything under a key of its
  // own in the same transaction; the user is told of it.
  void write(const OrderedJson &record, const OrderedJson &aside, const QStringList &reasons);
  QDate today() const;

  AppStorage &m_storage;
  Clock &m_clock;
  // A reading that would make the record too large was logged once.
  bool m_toldTooLarge = false;
};

} // namespace zarv
