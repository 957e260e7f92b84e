/*
 * Turns the core's running per-outbound counters into stored usage per day and per node, and
 * answers the traffic page's questions from that record. A reading is compared with the counters
 * kept from the reading before it; the differences go to today's entry and the lifetime totals,
 * and the new counters replace the old ones. The queries and both writers start from read(), so
 * the record is taken from storage on each call. The writers go through readForWrite() and
 * write(), which move parts of the wrong kind to a separate key before the record is replaced.
 */
#include "features/traffic/services/traffic_usage_store.h"

#include "base/async/clock.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "features/nodes/models/node.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarv {

namespace {

constexpr double kGiB = 1073741824.0;

// A missing or non-numeric value counts as 0, and a fraction is cut towards zero: 12.9 gives 12.
std::int64_t toInt(const OrderedJson *x) {
  if (!x || !x->is_number()) {
    return 0;
  }
  return x->is_number_integer() ? x->get<std::int64_t>() : std::int64_t(x->get<double>());
}

// Null for a non-object as well as for an absent key, so lookups can be chained without checks.
// The pointer leads into the object given: it must outlive the pointer and not be changed
// meanwhile.
const OrderedJson *at(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Outbound names and node keys are whole texts that may hold NUL: never cut
// them down to a C string.
const OrderedJson *at(const OrderedJson &object, const std::string &key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t intAt(const OrderedJson &object, const char *key) { return toInt(at(object, key)); }

// Gives a copy, or an empty object for anything that is not a map. A change to the copy reaches
// the record only when the caller puts it back, as recordSnapshot() does for nodes, day and days.
OrderedJson mapOf(const OrderedJson *x) { return x && x->is_object() ? *x : OrderedJson::object(); }
OrderedJson mapAt(const OrderedJson &object, const char *key) { return mapOf(at(object, key)); }
OrderedJson mapAt(const OrderedJson &object, const std::string &key) { return mapOf(at(object, key)); }

// Missing and null both give an empty text. Another kind gives its JSON text, so a session sent as
// the number 7 compares as "7".
QString textOf(const OrderedJson *x) {
  if (!x || x->is_null()) {
    return {};
  }
  if (x->is_string()) {
    return QString::fromStdString(x->get<std::string>());
  }
  return QString::fromStdString(x->dump());
}

// What was added since the last reading: 1500 after 1000 gives 500, 300 after 1000 gives 300.
// Without an earlier reading the previous value is 0 and the whole counter counts.
std::int64_t delta(std::int64_t current, std::int64_t previous) {
  if (current < 0) {
    return 0;
  }
  // A counter below its previous value restarted: all of it is new.
  return current >= previous ? current - previous : current;
}

void add(OrderedJson &object, const char *key, std::int64_t value) { object[key] = intAt(object, key) + value; }


// The record as its next read takes it (kTrafficUsageBytes): the oldest days
// go first, today stays. False when it is over even then.
bool fitsItsBound(OrderedJson &record) {
  // The bound is on the compact text in bytes, so sizes are taken from that form.
  std::size_t size = json::dumpCompact(record).size();
  if (size <= kTrafficUsageBytes) {
    return true;
  }
  const auto days = record.find("days");
  if (days == record.end() || !days->is_object()) {
    return false;
  }
  // The names are copied first because days are erased below. Day keys sort as dates, so the front
  // of the list is the oldest.
  std::vector<std::string> keys;
  for (const auto &item : days->items()) {
    keys.push_back(item.key());
  }
  std::sort(keys.begin(), keys.end());
  // A member takes its name, a colon, its value and a comma (today stays,
  // so there is always another): what it frees is known without writing
  // the whole record again.
  for (std::size_t i = 0; i + 1 < keys.size() && size > kTrafficUsageBytes; ++i) {
    const auto day = days->find(keys[i]);
    // A ten-character day key takes 12 bytes with its quotes; with a value of 300 bytes the day
    // frees 12 + 300 + 2 = 314.
    size -= json::dumpCompact(OrderedJson(keys[i])).size() + json::dumpCompact(*day).size() + 2;
    days->erase(day);
  }
  // Measured anew rather than trusting the running figure. On false the record may already have
  // lost its older days, so the caller must drop it, not write it.
  return json::dumpCompact(record).size() <= kTrafficUsageBytes;
}
} // namespace

// The key under which a node's usage is stored. The link counts only up to its "#", so a change
// after that keeps the node's history; without a link, protocol, server and port stand in.
// Changing how the key is formed would split a node's stored usage into two rows.
QString stableNodeUsageKey(const Node &node) {
  const QString link = node.link.trimmed().section(QLatin1Char('#'), 0, 0);
  if (!link.isEmpty()) {
    return QStringLiteral("node:") +
           QString::fromLatin1(QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256).toHex());
  }
  return QStringLiteral("node:%1:%2:%3").arg(key(node.protocol), node.server.trimmed().toLower()).arg(node.port);
}

TrafficNodeIdentity trafficNodeIdentity(const Node &node) {
  return {stableNodeUsageKey(node), node.name, node.country};
}

TrafficNodeIdentities trafficNodeNameIdentities(const QList<Node> &nodes) {
  TrafficNodeIdentities identities;
  identities.reserve(nodes.size());
  for (const Node &node : nodes) {
    identities.insert(node.name, trafficNodeIdentity(node));
  }
  return identities;
}

// Looks up just the outbounds this answer has counters for. One found in neither table is left
// out, and recordSnapshot() then counts it under "outbound:" and its name.
TrafficNodeIdentities readingNodeIdentities(const OrderedJson &answer, const TrafficNodeIdentities &documentNames,
                                            const TrafficNodeIdentities &nodeNames) {
  TrafficNodeIdentities identities;
  const OrderedJson *block = at(answer, "zarvTraffic");
  const OrderedJson *outbounds = block != nullptr ? at(*block, "outbounds") : nullptr;
  if (outbounds == nullptr || !outbounds->is_object()) {
    return identities;
  }
  for (const auto &item : outbounds->items()) {
    const QString name = QString::fromStdString(item.key());
    // The applied document's names come first: the list of nodes is asked only for a name the
    // document does not have.
    if (const auto found = documentNames.constFind(name); found != documentNames.constEnd()) {
      identities.insert(name, *found);
    } else if (const auto node = nodeNames.constFind(name); node != nodeNames.constEnd()) {
      identities.insert(name, *node);
    }
  }
  return identities;
}

double TrafficTimeline::totalGb() const {
  double sum = 0;
  for (const TrafficTimelinePoint &p : points) {
    sum += p.uploadGb + p.downloadGb;
  }
  return sum;
}

// The busiest day by upload and download together, not the peak of either direction.
double TrafficTimeline::peakGb() const {
  double best = 0;
  for (const TrafficTimelinePoint &p : points) {
    best = std::max(best, p.uploadGb + p.downloadGb);
  }
  return best;
}

// Days without traffic count too: 14 over seven points gives 2, even if all of it fell on one day.
// No points give 0 instead of a division by zero.
double TrafficTimeline::averageGb() const { return points.isEmpty() ? 0 : totalGb() / double(points.size()); }

TrafficUsageStore::TrafficUsageStore(AppStorage &storage, Clock &clock) : m_storage(storage), m_clock(clock) {}

// The padding makes the text order of day keys their date order, which the trimming of old days
// relies on. The closing dash lets the prefix match whole months: March gives "-03-" after the
// year.
QString TrafficUsageStore::monthPrefix(const QDate &date) {
  return QStringLiteral("%1-%2-").arg(date.year(), 4, 10, QLatin1Char('0')).arg(date.month(), 2, 10, QLatin1Char('0'));
}

QString TrafficUsageStore::dayKey(const QDate &date) {
  return monthPrefix(date) + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Days change at local midnight, although the clock gives UTC.
QDate TrafficUsageStore::today() const { return m_clock.nowUtc().toLocalTime().date(); }

OrderedJson TrafficUsageStore::read() const {
  // A record of another kind is set aside, not overwritten by the next count.
  OrderedJson record = m_storage.readMap(setting::trafficUsageV2);
  if (!record.is_object()) {
    record = OrderedJson::object();
  }
  // Once a record with this member has been written, the older record is no longer consulted.
  // Until then it is worked out on each read, since reading does not write it back.
  if (record.contains("legacy")) {
    return record;
  }
  // Usage of the older record is carried along once, apart.
  const OrderedJson old = m_storage.read(setting::trafficUsageV1);
  OrderedJson legacyDays = OrderedJson::object();
  std::int64_t sum = 0;
  const OrderedJson oldDays = mapAt(old, "days");
  for (const auto &[date, value] : oldDays.items()) {
    const std::int64_t up = intAt(value, "up");
    const std::int64_t down = intAt(value, "down");
    legacyDays[date] = {{"up", up}, {"down", down}};
    sum += up + down;
  }
  // The older record's own total wins when present, even if its days add up to something else.
  // Without one, days of 10 + 5 and 20 + 1 give 36.
  const bool hasTotal = old.is_object() && old.contains("totalUsed");
  record["legacy"] = {{"totalUsed", hasTotal ? intAt(old, "totalUsed") : sum}, {"days", legacyDays}};
  return record;
}

// True only when new bytes were counted and handed to storage; the recorder then raises the
// revision. False does not mean that nothing was written: a reading without new traffic still
// stores its counters.
bool TrafficUsageStore::recordSnapshot(const OrderedJson &answer, const TrafficNodeIdentities &identities) {
  const OrderedJson block = mapAt(answer, "zarvTraffic");
  const QString run = textOf(at(block, "session"));
  // An answer of another version or without a session leaves storage untouched.
  if (intAt(block, "version") != 1 || run.isEmpty()) {
    return false;
  }
  OrderedJson aside;
  QStringList reasons;
  OrderedJson record = readForWrite(aside, reasons);
  const OrderedJson last = mapAt(record, "last");
  // Counters are comparable only within one session. For another session the previous map is
  // empty, so a counter of 200 counts as 200, whatever was stored before.
  const OrderedJson previous =
      textOf(at(last, "session")) == run && at(last, "session") ? mapAt(last, "outbounds") : OrderedJson::object();
  const OrderedJson current = mapAt(block, "outbounds");
  OrderedJson days = mapAt(record, "days");
  // The whole difference goes to the day on which it is read, including traffic from just before
  // midnight.
  const std::string todayKey = dayKey(today()).toStdString();
  OrderedJson day = mapAt(days, todayKey);
  OrderedJson nodes = mapAt(day, "nodes");
  bool changed = false;

  for (const auto &[rawName, counters] : current.items()) {
    const QString name = QString::fromStdString(rawName);
    // The trimmed upper-case form serves only to recognise the built-in outbounds; counters and
    // identities are looked up by the name as sent.
    const QString norm = name.trimmed().toUpper();
    if (norm.isEmpty() || norm.startsWith(QLatin1String("REJECT"))) {
      continue;
    }
    const OrderedJson cur = mapOf(&counters);
    const OrderedJson prev = mapAt(previous, rawName);
    const std::int64_t up = delta(intAt(cur, "upload"), intAt(prev, "upload"));
    const std::int64_t down = delta(intAt(cur, "download"), intAt(prev, "download"));
    if (up == 0 && down == 0) {
      continue;
    }
    const bool direct = norm == QLatin1String("DIRECT");
    add(day, direct ? "directUp" : "proxyUp", up);
    add(day, direct ? "directDown" : "proxyDown", down);
    add(record, direct ? "totalDirect" : "totalProxy", up + down);
    // Direct traffic enters the day's and lifetime volumes but not the node ranking.
    if (!direct) {
      const auto found = identities.constFind(name);
      const TrafficNodeIdentity identity = found != identities.constEnd()
                                               ? *found
                                               : TrafficNodeIdentity{QStringLiteral("outbound:") + name, name, {}};
      const std::string key = identity.key.toStdString();
      OrderedJson entry = mapAt(nodes, key);
      // The name is written on each count, so a renamed node shows its latest one. The country is
      // replaced only by a known one.
      entry["name"] = identity.name.toStdString();
      add(entry, "up", up);
      add(entry, "down", down);
      if (!identity.country.isEmpty()) {
        entry["country"] = identity.country.toStdString();
      }
      nodes[key] = std::move(entry);
    }
    changed = true;
  }

  // Stored even when nothing changed, so that the next reading starts from these counters. Leaving
  // it out would count the same bytes again.
  record["last"] = {{"session", run.toStdString()}, {"outbounds", current}};
  if (changed) {
    day["nodes"] = std::move(nodes);
    days[todayKey] = std::move(day);
    // Day keys sort as dates: keep the newest.
    std::vector<std::string> keys;
    for (const auto &item : days.items()) {
      keys.push_back(item.key());
    }
    std::sort(keys.begin(), keys.end());
    // Written as a sum because the sizes are unsigned: a subtraction would wrap with few days.
    // With 3 days kept and 5 stored, i = 0 and 1 are erased and 2 + 3 < 5 ends the loop.
    for (std::size_t i = 0; i + kKeptDays < keys.size(); ++i) {
      days.erase(keys[i]);
    }
    record["days"] = std::move(days);
  }
  // Nothing is written on this path, so the stored counters stay too, and a later reading that
  // fits still counts this difference.
  if (!fitsItsBound(record)) {
    // Readings come every 2 s: the warning is logged the first time and later ones return quietly.
    if (std::exchange(m_toldTooLarge, true)) {
      return false;
    }
    ConnectionLog::instance().record(
        QStringLiteral("WARNING"), QStringLiteral("traffic"),
        QStringLiteral("The traffic usage record would be larger than %1 bytes even with today alone; this reading "
                       "was not recorded")
            .arg(kTrafficUsageBytes));
    return false;
  }
  write(record, aside, reasons);
  return changed;
}

TrafficSummary TrafficUsageStore::summary() const {
  const OrderedJson record = read();
  const QDate now = today();
  const std::string prefix = monthPrefix(now).toStdString();
  const std::string todayKey = dayKey(now).toStdString();
  TrafficSummary s;
  const OrderedJson days = mapAt(record, "days");
  for (const auto &[key, day] : days.items()) {
    // True when the key begins with the prefix.
    if (key.rfind(prefix, 0) == 0) {
      s.monthDirectBytes += intAt(day, "directUp") + intAt(day, "directDown");
      s.monthProxyBytes += intAt(day, "proxyUp") + intAt(day, "proxyDown");
    }
  }
  const OrderedJson legacy = mapAt(record, "legacy");
  const OrderedJson legacyDays = mapAt(legacy, "days");
  for (const auto &[key, day] : legacyDays.items()) {
    if (key.rfind(prefix, 0) == 0) {
      s.legacyMonthBytes += intAt(day, "up") + intAt(day, "down");
    }
  }
  s.legacyTotalBytes = intAt(legacy, "totalUsed");
  // Lifetime totals are kept as running sums, not added up from the days, so they survive the
  // dropping of old days.
  s.totalDirectBytes = intAt(record, "totalDirect");
  s.totalProxyBytes = intAt(record, "totalProxy");
  const OrderedJson day = mapAt(days, todayKey);
  s.todayProxyUploadBytes = intAt(day, "proxyUp");
  s.todayProxyDownloadBytes = intAt(day, "proxyDown");
  s.todayUploadBytes = intAt(day, "directUp") + s.todayProxyUploadBytes;
  s.todayDownloadBytes = intAt(day, "directDown") + s.todayProxyDownloadBytes;
  // Older usage is not split into direct and proxied, so it enters only here: 200 direct, 500
  // proxied and 50 older give 750.
  s.monthTotalBytes = s.monthDirectBytes + s.monthProxyBytes + s.legacyMonthBytes;
  return s;
}

// Adds up each node key over this month's days, then joins leftover outbound rows to their node,
// sorts and cuts the list.
QList<TrafficUsageItem> TrafficUsageStore::topNodes() const {
  const OrderedJson record = read();
  const std::string prefix = monthPrefix(today()).toStdString();
  QList<QString> order;
  QHash<QString, TrafficUsageItem> items;
  const OrderedJson days = mapAt(record, "days");
  for (const auto &[dayKeyText, day] : days.items()) {
    if (dayKeyText.rfind(prefix, 0) != 0) {
      continue;
    }
    const OrderedJson nodes = mapAt(day, "nodes");
    for (const auto &[rawKey, entry] : nodes.items()) {
      const std::int64_t total = intAt(entry, "up") + intAt(entry, "down");
      if (total < 1) {
        continue;
      }
      const QString key = QString::fromStdString(rawKey);
      QString name = textOf(at(entry, "name")).trimmed();
      QString country = textOf(at(entry, "country"));
      // A key met on an earlier day lends its name and country where this day has none. Its total
      // is carried over by hand because the insert below replaces the item: 300 and then 200 give
      // 500.
      const auto earlier = items.constFind(key);
      std::int64_t earlierTotal = 0;
      if (earlier != items.constEnd()) {
        if (name.isEmpty()) {
          name = earlier->name;
        }
        if (country.isEmpty()) {
          country = earlier->country;
        }
        earlierTotal = earlier->totalBytes;
      } else {
        order.append(key);
        if (name.isEmpty()) {
          name = key;
        }
      }
      items.insert(key, {name, total + earlierTotal, country});
    }
  }
  // Readings of earlier versions taken before a run's node names were known
  // counted a node under its outbound name as well. Where exactly one node
  // of the month has that name, both are shown as its one row; the stored
  // record stays as it was.
  const QString outboundPrefix = QStringLiteral("outbound:");
  QHash<QString, QString> nodeKeyByName; // empty: several nodes have the name
  for (const QString &key : order) {
    if (!key.startsWith(outboundPrefix)) {
      const QString name = items.value(key).name;
      const auto found = nodeKeyByName.find(name);
      if (found == nodeKeyByName.end()) {
        nodeKeyByName.insert(name, key);
      } else {
        // The emptied entry stays in the table, so a third node of that name finds it and cannot
        // claim the name again.
        found->clear();
      }
    }
  }
  QSet<QString> merged;
  for (const QString &key : order) {
    if (key.startsWith(outboundPrefix)) {
      // Trimmed because the node names were trimmed when collected. An unknown name and an
      // ambiguous one both give an empty key, and the row stays separate.
      const QString nodeKey = nodeKeyByName.value(key.mid(outboundPrefix.size()).trimmed());
      if (!nodeKey.isEmpty()) {
        const TrafficUsageItem outbound = items.value(key);
        TrafficUsageItem &node = items[nodeKey];
        node.totalBytes += outbound.totalBytes;
        if (node.country.isEmpty()) {
          node.country = outbound.country;
        }
        merged.insert(key);
      }
    }
  }
  QList<TrafficUsageItem> list;
  for (const QString &key : order) {
    if (!merged.contains(key)) {
      list.append(items.value(key));
    }
  }
  // Largest first; equal totals keep the order in which they were first met. The cut to 20 comes
  // after the joining, so a joined node is ranked by its full usage.
  std::stable_sort(list.begin(), list.end(),
                   [](const TrafficUsageItem &a, const TrafficUsageItem &b) { return a.totalBytes > b.totalBytes; });
  if (list.size() > 20) {
    list.resize(20);
  }
  return list;
}

// Seven points of proxied traffic, oldest first and today last. A day without a record gives a
// point of zeros, so the chart has no gaps.
TrafficTimeline TrafficUsageStore::timeline() const {
  const OrderedJson days = mapAt(read(), "days");
  const QDate now = today();
  TrafficTimeline timeline;
  // Calendar days, so a daylight-saving change neither skips nor repeats one.
  for (int n = 6; n >= 0; --n) {
    const QString key = dayKey(now.addDays(-n));
    const OrderedJson day = mapAt(days, key.toStdString());
    timeline.points.append({key, double(intAt(day, "proxyUp")) / kGiB, double(intAt(day, "proxyDown")) / kGiB});
  }
  return timeline;
}

// Empties the node maps of all stored days. Day volumes, lifetime totals and the last counters
// stay, so the ranking restarts with new traffic instead of counting the session's old bytes
// again.
void TrafficUsageStore::resetNodeRanking() {
  OrderedJson aside;
  QStringList reasons;
  OrderedJson record = readForWrite(aside, reasons);
  OrderedJson days = mapAt(record, "days");
  for (auto &item : days.items()) {
    if (item.value().is_object()) {
      item.value()["nodes"] = OrderedJson::object();
    }
  }
  record["days"] = std::move(days);
  write(record, aside, reasons);
}

// Moves members of the wrong kind out of the record into aside, under the same path they had, with
// a reason for each. An empty aside tells write() that there is nothing to keep.
OrderedJson TrafficUsageStore::readForWrite(OrderedJson &aside, QStringList &reasons) const {
  OrderedJson record = read();
  aside = OrderedJson::object();
  const auto days = record.find("days");
  if (days == record.end()) {
    return record;
  }
  if (!days->is_object()) {
    aside["days"] = std::move(*days);
    reasons.append(QStringLiteral("\"days\" is not a map"));
    record.erase("days");
    return record;
  }
  // Damaged days are only noted here and erased after the loop, as erasing from the map being
  // walked would invalidate its iterators. Erasing "nodes" inside a day does not touch that map.
  std::vector<std::string> damaged;
  for (auto &item : days->items()) {
    OrderedJson &day = item.value();
    if (!day.is_object()) {
      damaged.push_back(item.key());
    } else if (const auto nodes = day.find("nodes"); nodes != day.end() && !nodes->is_object()) {
      aside["days"][item.key()]["nodes"] = std::move(*nodes);
      reasons.append(QStringLiteral("the nodes of the day \"%1\" are not a map").arg(QString::fromStdString(item.key())));
      day.erase("nodes");
    }
  }
  for (const std::string &key : damaged) {
    // Moved before the erase, which would otherwise destroy the value to be kept.
    aside["days"][key] = std::move((*days)[key]);
    reasons.append(QStringLiteral("the day \"%1\" is not a map").arg(QString::fromStdString(key)));
    days->erase(key);
  }
  return record;
}

// Must get the aside and reasons of the same readForWrite() call as the record: what was taken out
// is then stored next to it.
void TrafficUsageStore::write(const OrderedJson &record, const OrderedJson &aside, const QStringList &reasons) {
  if (aside.empty()) {
    m_storage.write(setting::trafficUsageV2, record);
    return;
  }
  Box *box = m_storage.box();
  const QString key = setting::trafficUsageV2.key();
  // The generation makes the name one no earlier write took.
  const QString keptAs = key + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QLatin1Char('-') + QString::number(box->writeCount() + 1);
  // Both in one transaction, on this thread, with nothing written in between
  // since the record was read: what the record leaves out is kept.
  box->putMany({{key, record}, {keptAs, aside}});
  // Reported after both values are written, so the log names a key that is already there.
  const QString why = reasons.join(QStringLiteral("; "));
  ConnectionLog::instance().record(
      QStringLiteral("WARNING"), QStringLiteral("application"),
      QStringLiteral("Stored traffic usage cannot be used (%1); it was set aside unchanged as \"%2\"").arg(why, keptAs));
  SetAsideValues::instance().record(SetAsideValue{box->name(), box->path(), key, keptAs, why, true});
}

} // namespace zarv
