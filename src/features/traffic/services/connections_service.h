#pragma once

// Fetches the core's connection list and attaches to each connection the
// running process that owns it and that process's icon. The native scans are
// expensive, so the process list is read at most once per 5 s and only when
// the answer carries process data; an icon is asked once per executable
// (again after 30 s when the desktop had none).

#include "features/process_rules/models/running_process.h"
#include "features/traffic/models/connection.h"

#include <QDateTime>
#include <QHash>

#include <memory>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Clock;
class MihomoControllerApi;
class ProcessScanner;

class ConnectionsService {
public:
  ConnectionsService(MihomoControllerApi &api, ProcessScanner &scanner, Clock &clock);
  ~ConnectionsService();
  ConnectionsService(const ConnectionsService &) = delete;
  ConnectionsService &operator=(const ConnectionsService &) = delete;

  // One GET /connections, parsed and enriched. Calls must not overlap.
  QCoro::Task<ConnectionsSnapshot> fetchSnapshot();
  // Throws ArgumentError for an empty id.
  QCoro::Task<void> close(QString id);
  QCoro::Task<void> closeAll();

  // Attaches processes and icons to a parsed answer, scanning as needed.
  QCoro::Task<ConnectionsSnapshot> enrichSnapshot(ConnectionsSnapshot snapshot);
  // One connection enriched from the tables as they stand (no native calls).
  Connection enrich(const Connection &connection) const;

private:
  QCoro::Task<void> refreshProcessesIfNeeded();
  QCoro::Task<void> resolveConnectionIcons(const QList<Connection> &connections);
  const RunningProcess *findProcess(const Connection &connection) const;
  void enrichInPlace(Connection &connection) const;
  // executablePathKey, worked out once per path: the connections of one
  // program share it.
  QString pathKey(const QString &path) const;

  MihomoControllerApi &m_api;
  ProcessScanner &m_scanner;
  Clock &m_clock;
  // Read on a worker: untouched here while a reading runs.
  std::shared_ptr<ConnectionsReader> m_reader = std::make_shared<ConnectionsReader>();
  quint64 m_lastReply = 0; // the serial of the last answer read
  QHash<qint64, RunningProcess> m_processesByPid;
  QHash<QString, RunningProcess> m_processesByPath;
  QHash<QString, RunningProcess> m_processesByName;
  QHash<QString, QString> m_iconPaths;
  QHash<QString, std::int64_t> m_iconRequestedAtMs;
  std::optional<std::int64_t> m_lastProcessScanMs;
  mutable QHash<QString, QString> m_pathKeys;
  // Cleared when it goes (with its container): work that resumes afterwards
  // touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The process name as the tables compare it: its identity key without a
// trailing ".exe".
QString normalizedProcessName(const QString &name);

} // namespace zarv
