/*
 * Keeps byte counts per outbound and builds the connection list from two sources: sessions really
 * relayed, which report through addLive() and count(), and entries the scenario describes.
 * connectionsJson() advances the scripted counters and merges them with the relayed ones for its
 * answer only. Closing ends a live session, but a generated connection is merely remembered as
 * closed, which generatedIds() then leaves out.
 */
#include "traffic_ledger.h"

#include "relay_session.h"
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <QUuid>

namespace zarv::standin {

namespace {

std::string iso(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

} // namespace

TrafficLedger::TrafficLedger()
    : m_session(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_started(QDateTime::currentDateTimeUtc()) {}

// The list holds guarded pointers and owns no session. Entries whose session has been destroyed
// read as null and are dropped here, so the list does not grow with every past connection.
void TrafficLedger::addLive(RelaySession *session) {
  m_live.removeAll(nullptr);
  m_live.append(session);
}

// Takes the bytes moved since the last call, not a running total; an outbound seen for the first
// time starts at zero.
void TrafficLedger::count(const QString &outbound, qint64 upload, qint64 download) {
  Counter &counter = m_relayed[outbound];
  counter.upload += upload;
  counter.download += download;
}

// Numbers are not reused after a close: with a count of 3 and gen-2 closed, the result is gen-1
// and gen-3.
QList<QString> TrafficLedger::generatedIds(const Scenario &scenario) const {
  QList<QString> ids;
  const OrderedJson spec = scenario.data().value("generatedConnections", OrderedJson::object());
  const int count = spec.is_object() ? spec.value("count", 0) : 0;
  for (int i = 0; i < count; ++i) {
    const QString id = QStringLiteral("gen-%1").arg(i + 1);
    if (!m_closedGenerated.contains(id)) {
      ids.append(id);
    }
  }
  return ids;
}

OrderedJson TrafficLedger::connectionsJson(const Scenario &scenario) {
  // Counted before the list is built, so the first answer already holds one growth step: with
  // growBytes 50, gen-1 shows an upload of 100 + 50 = 150.
  ++m_listRequests;
  // Scripted outbounds: "grow" adds a step on every request, "freeze" keeps
  // the starting value.
  const OrderedJson outbounds = scenario.data().value("outbounds", OrderedJson::object());
  if (outbounds.is_object()) {
    for (const auto &[name, value] : outbounds.items()) {
      // A plain string is short for the download mode alone; the upload then stays frozen.
      const OrderedJson spec = value.is_string() ? OrderedJson{{"download", value}} : value;
      if (!spec.is_object()) {
        continue;
      }
      const QString key = QString::fromStdString(name);
      // Must be asked before operator[] below, which inserts the key; otherwise the start values
      // would never be applied.
      const bool fresh = !m_scripted.contains(key);
      Counter &counter = m_scripted[key];
      if (fresh) {
        counter.download = spec.value("start", qint64(1000));
        counter.upload = spec.value("uploadStart", qint64(100));
      }
      if (spec.value("download", std::string("freeze")) == "grow") {
        // The first answer already includes a step: 1000 + 4096 = 5096 by default. A step of zero
        // or less still counts as 1, so the counter keeps rising.
        counter.download += std::max<qint64>(1, spec.value("step", qint64(4096)));
      }
      if (spec.value("upload", std::string("freeze")) == "grow") {
        counter.upload += std::max<qint64>(1, spec.value("uploadStep", qint64(1024)));
      }
    }
  }

  OrderedJson list = OrderedJson::array();
  for (const QPointer<RelaySession> &live : std::as_const(m_live)) {
    if (live) {
      list.push_back(live->describe());
    }
  }

  const OrderedJson gen = scenario.data().value("generatedConnections", OrderedJson::object());
  if (gen.is_object()) {
    const std::string pidKey = gen.value("pidKey", std::string("processId"));
    const qint64 grow = gen.value("growBytes", qint64(0));
    OrderedJson chains = gen.value("chains", OrderedJson::array());
    // The fallback also keeps the modulo by chains.size() below from dividing by zero.
    if (!chains.is_array() || chains.empty()) {
      chains = OrderedJson::array({OrderedJson::array({"DIRECT"})});
    }
    const QList<QString> ids = generatedIds(scenario);
    for (const QString &id : ids) {
      // Everything shown derives from the number in the id, not from the list position, so closing
      // one connection leaves the others unchanged. For gen-12, i is 11 and the process is 11 % 7
      // = 4.
      const int i = id.mid(4).toInt() - 1;
      const int process = i % 7;
      OrderedJson metadata = {
          {"network", i % 5 == 4 ? "udp" : "tcp"},
          {"type", "HTTP"},
          {"sourceIP", "127.0.0.1"},
          {"sourcePort", std::to_string(40000 + i)},
          {"host", "host-" + std::to_string(i + 1) + ".example.com"},
          {"destinationIP", "198.51.100." + std::to_string(i % 254 + 1)},
          {"destinationPort", "443"},
          {"process", "proc-" + std::to_string(process)},
          {"processPath", "/usr/bin/proc-" + std::to_string(process)},
      };
      // The scenario picks the field name that carries the process id; the values run from 1000 to
      // 1006.
      metadata[pidKey] = 1000 + process;
      static const char *const rules[][2] = {{"DomainSuffix", "example.com"}, {"Match", ""}, {"ProcessName", "proc"}};
      OrderedJson entry = {
          {"id", id.toStdString()},
          {"metadata", std::move(metadata)},
          {"upload", qint64(100) * (i + 1) + grow * m_listRequests},
          {"download", qint64(1000) * (i + 1) + grow * m_listRequests},
          {"start", iso(m_started.addSecs(-i))},
          {"chains", chains[static_cast<size_t>(i) % chains.size()]},
          {"rule", rules[i % 3][0]},
          {"rulePayload", rules[i % 3][1]},
      };
      list.push_back(std::move(entry));
    }
  }

  OrderedJson block = {{"version", scenario.number("trafficBlockVersion", 1)},
                       {"session", m_session.toStdString()},
                       {"outbounds", OrderedJson::object()}};
  // Works on a copy: adding the scripted bytes to m_relayed itself would add them again on every
  // request and leak them into totals(). An outbound present in both maps shows the sum.
  QHash<QString, Counter> merged = m_relayed;
  for (auto it = m_scripted.cbegin(); it != m_scripted.cend(); ++it) {
    merged[it.key()].upload += it->upload;
    merged[it.key()].download += it->download;
  }
  qint64 upTotal = 0;
  qint64 downTotal = 0;
  QStringList names = merged.keys();
  // QHash has no stable key order; sorting gives successive answers the same order.
  names.sort();
  for (const QString &name : names) {
    const Counter &counter = merged[name];
    block["outbounds"][name.toStdString()] = {{"upload", counter.upload}, {"download", counter.download}};
    upTotal += counter.upload;
    downTotal += counter.download;
  }

  // Both totals are sums of the outbound counters above; the bytes shown on generated connections
  // are not part of them.
  OrderedJson answer = {{"downloadTotal", downTotal}, {"uploadTotal", upTotal}, {"connections", std::move(list)},
                        {"memory", 0}};
  if (!scenario.flag("omitTrafficBlock")) {
    answer["zarvTraffic"] = std::move(block);
  }
  return answer;
}

void TrafficLedger::closeConnection(const QString &id) {
  if (id.startsWith(QLatin1String("gen-"))) {
    m_closedGenerated.insert(id);
    return;
  }
  for (const QPointer<RelaySession> &live : std::as_const(m_live)) {
    if (live && live->id() == id) {
      live->close();
    }
  }
}

void TrafficLedger::closeAll(const Scenario &scenario) {
  // Only ids within the present count are marked. If 3 are closed and the scenario later asks for
  // 5, gen-4 and gen-5 appear.
  for (const QString &id : generatedIds(scenario)) {
    m_closedGenerated.insert(id);
  }
  // Iterates over a copy, so the loop holds even if closing a session changes m_live.
  const QList<QPointer<RelaySession>> live = m_live;
  for (const QPointer<RelaySession> &session : live) {
    if (session) {
      session->close();
    }
  }
  m_live.removeAll(nullptr);
}

// Overwrites both targets, which must not be null, and leaves scripted bytes out.
void TrafficLedger::totals(qint64 *upload, qint64 *download) const {
  *upload = 0;
  *download = 0;
  for (const Counter &counter : m_relayed) {
    *upload += counter.upload;
    *download += counter.download;
  }
}

} // namespace zarv::standin
