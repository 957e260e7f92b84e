#pragma once

#include "base/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

namespace zarv::standin {

class RelaySession;
class Scenario;

// Bytes per outbound since this run began and the connection list. Counts
// come from connections really relayed through the mixed port plus the
// scenario's scripted outbounds and generated connections; no counter ever
// goes down within a run.
class TrafficLedger {
public:
  TrafficLedger();

  const QString &session() const { return m_session; }

  void addLive(RelaySession *session);
  void count(const QString &outbound, qint64 upload, qint64 download);

  // The answer of GET /connections. Each call advances the scenario's
  // growing counters, so successive answers see them rise.
  OrderedJson connectionsJson(const Scenario &scenario);
  void closeConnection(const QString &id);
  void closeAll(const Scenario &scenario);

  // Bytes relayed through the mixed port since the run began.
  void totals(qint64 *upload, qint64 *download) const;

private:
  struct Counter {
    qint64 upload = 0;
    qint64 download = 0;
  };
  QList<QString> generatedIds(const Scenario &scenario) const;

  QString m_session;
  QDateTime m_started;
  QHash<QString, Counter> m_relayed;
  QHash<QString, Counter> m_scripted;
  QList<QPointer<RelaySession>> m_live;
  QSet<QString> m_closedGenerated;
  qint64 m_listRequests = 0;
};

} // namespace zarv::standin
