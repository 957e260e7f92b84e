#include "features/traffic/services/connections_service.h"

#include "base/async/clock.h"
#include "base/exceptions.h"
#include "features/process_rules/models/process_identity_keys.h"
#include "features/process_rules/services/process_scanner.h"
#include "mihomo/mihomo_controller_api.h"

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <unordered_map>

namespace zarv {

namespace {
constexpr std::int64_t kProcessScanIntervalMs = 5000;
constexpr std::int64_t kIconRetryMs = 30000;
} // namespace

QString normalizedProcessName(const QString &name) {
  QString key = processNameKey(name);
  if (key.endsWith(QLatin1String(".exe"))) {
    key.chop(4);
  }
  return key;
}

ConnectionsService::ConnectionsService(MihomoControllerApi &api, ProcessScanner &scanner, Clock &clock)
    : m_api(api), m_scanner(scanner), m_clock(clock) {}

ConnectionsService::~ConnectionsService() { *m_alive = false; }

QCoro::Task<ConnectionsSnapshot> ConnectionsService::fetchSnapshot() {
  // The service goes with its container, possibly while an answer is read
  // or the desktop scanned: the answer then comes back as it was read.
  const std::shared_ptr<bool> alive = m_alive;
  MihomoControllerApi::ConnectionsReply reply = co_await m_api.getConnectionsReply(m_lastReply);
  if (!*alive) {
    co_return ConnectionsSnapshot();
  }
  m_lastReply = reply.serial;
  ConnectionsSnapshot snapshot = co_await ConnectionsReader::readOnWorker(m_reader, std::move(reply.bytes));
  if (!*alive) {
    co_return snapshot;
  }
  co_return co_await enrichSnapshot(std::move(snapshot));
}

QCoro::Task<ConnectionsSnapshot> ConnectionsService::enrichSnapshot(ConnectionsSnapshot snapshot) {
  bool hasProcessData = false;
  for (const Connection &c : snapshot.connections) {
    if (c.pid > 0 || !c.processPath.isEmpty() || !c.process.isEmpty()) {
      hasProcessData = true;
      break;
    }
  }
  if (!hasProcessData) {
    co_return snapshot;
  }
  m_pathKeys.clear();
  const std::shared_ptr<bool> alive = m_alive;
  co_await refreshProcessesIfNeeded();
  if (!*alive) {
    co_return snapshot;
  }
  co_await resolveConnectionIcons(snapshot.connections);
  if (!*alive) {
    co_return snapshot;
  }
  // The snapshot is this call's own: its records are completed where they
  // are. The connections of one program share their texts (the reader
  // shares them), so what the tables give is worked out once for each pid
  // and set of texts and copied to the others. The texts are told apart by
  // their data: the copies kept here keep that data alive for the call.
  struct Seen {
    std::int64_t pid;
    QString path, name, icon;
    bool operator==(const Seen &other) const {
      return pid == other.pid && same(path, other.path) && same(name, other.name) && same(icon, other.icon);
    }
    static bool same(const QString &a, const QString &b) { return a.constData() == b.constData() && a.size() == b.size(); }
  };
  struct SeenHash {
    std::size_t operator()(const Seen &seen) const noexcept {
      return qHashMulti(0, seen.pid, seen.path.constData(), seen.name.constData(), seen.icon.constData());
    }
  };
  struct Result {
    QString icon, process, path;
  };
  std::unordered_map<Seen, Result, SeenHash> known;
  for (Connection &c : snapshot.connections) {
    const auto found = known.try_emplace(Seen{c.pid, c.processPath, c.process, c.iconPath});
    Result &result = found.first->second;
    if (found.second) {
      enrichInPlace(c);
      result = {c.iconPath, c.process, c.processPath};
    } else {
      c.iconPath = result.icon;
      c.process = result.process;
      c.processPath = result.path;
    }
  }
  co_return snapshot;
}

QString ConnectionsService::pathKey(const QString &path) const {
  // A bound for a caller that enriches many one-off connections by enrich().
  constexpr qsizetype kMaxPathKeys = 4096;
  if (const auto it = m_pathKeys.constFind(path); it != m_pathKeys.constEnd()) {
    return *it;
  }
  if (m_pathKeys.size() >= kMaxPathKeys) {
    m_pathKeys.clear();
  }
  return *m_pathKeys.insert(path, executablePathKey(path));
}

QCoro::Task<void> ConnectionsService::close(QString id) {
  // "/connections/" with nothing after it is the path that closes every
  // connection: a record without an id must not close them all.
  if (id.trimmed().isEmpty()) {
    throw ArgumentError(QStringLiteral("The connection has no id"));
  }
  co_await m_api.closeConnection(id);
}

QCoro::Task<void> ConnectionsService::closeAll() { co_await m_api.closeAllConnections(); }

QCoro::Task<void> ConnectionsService::refreshProcessesIfNeeded() {
  const std::int64_t now = m_clock.monotonicMs();
  if (m_lastProcessScanMs && now - *m_lastProcessScanMs < kProcessScanIntervalMs) {
    co_return;
  }
  // Set before the scan: a failed scan is also retried only after 5 s.
  m_lastProcessScanMs = now;
  const std::shared_ptr<bool> alive = m_alive;
  QList<RunningProcess> processes;
  try {
    processes = co_await m_scanner.scanRunning();
  } catch (...) {
    co_return; // the old tables stay
  }
  if (!*alive) {
    co_return;
  }
  QHash<qint64, RunningProcess> byPid;
  QHash<QString, RunningProcess> byPath;
  QHash<QString, RunningProcess> byName;
  for (const RunningProcess &process : processes) {
    if (process.pid > 0) {
      byPid.insert(process.pid, process);
    }
    if (!process.path.isEmpty()) {
      byPath.insert(executablePathKey(process.path), process);
    }
    const QString name = normalizedProcessName(process.name);
    if (!name.isEmpty()) {
      const auto existing = byName.constFind(name);
      if (existing == byName.constEnd() || (existing->icon.isEmpty() && !process.icon.isEmpty())) {
        byName.insert(name, process);
      }
    }
  }
  m_processesByPid = std::move(byPid);
  m_processesByPath = std::move(byPath);
  m_processesByName = std::move(byName);
}

QCoro::Task<void> ConnectionsService::resolveConnectionIcons(const QList<Connection> &connections) {
  const std::int64_t now = m_clock.monotonicMs();
  QHash<QString, QString> wanted; // key -> trimmed path, the last path seen wins
  QStringList order;
  for (const Connection &c : connections) {
    const QString path = c.processPath.trimmed();
    if (path.isEmpty()) {
      continue;
    }
    const QString key = pathKey(c.processPath);
    if (m_iconPaths.contains(key)) {
      continue;
    }
    const auto requested = m_iconRequestedAtMs.constFind(key);
    if (requested == m_iconRequestedAtMs.constEnd() || now - *requested >= kIconRetryMs) {
      if (!wanted.contains(key)) {
        order.append(key);
      }
      wanted.insert(key, path);
    }
  }
  if (wanted.isEmpty()) {
    co_return;
  }
  QStringList paths;
  for (const QString &key : order) {
    m_iconRequestedAtMs.insert(key, now);
    paths.append(wanted.value(key));
  }
  const std::shared_ptr<bool> alive = m_alive;
  try {
    const ExecutableIcons icons = co_await m_scanner.iconsForExecutables(paths);
    if (!*alive) {
      co_return;
    }
    for (const auto &[path, icon] : icons) {
      m_iconPaths.insert(executablePathKey(path), icon);
    }
  } catch (...) {
    // Asked again after 30 s.
  }
}

const RunningProcess *ConnectionsService::findProcess(const Connection &c) const {
  if (c.pid > 0) {
    if (const auto it = m_processesByPid.constFind(c.pid); it != m_processesByPid.constEnd()) {
      return &*it;
    }
  }
  if (!c.processPath.isEmpty()) {
    if (const auto it = m_processesByPath.constFind(pathKey(c.processPath)); it != m_processesByPath.constEnd()) {
      return &*it;
    }
  }
  const QString name = normalizedProcessName(c.process);
  if (!name.isEmpty()) {
    if (const auto it = m_processesByName.constFind(name); it != m_processesByName.constEnd()) {
      return &*it;
    }
  }
  return nullptr;
}

Connection ConnectionsService::enrich(const Connection &c) const {
  Connection copy = c;
  enrichInPlace(copy);
  return copy;
}

void ConnectionsService::enrichInPlace(Connection &c) const {
  const RunningProcess *process = findProcess(c);
  if (!process) {
    const auto icon = m_iconPaths.constFind(pathKey(c.processPath));
    if (icon != m_iconPaths.constEnd()) {
      c.iconPath = *icon;
    }
    return;
  }
  const QString iconKey = pathKey(!c.processPath.isEmpty() ? c.processPath : process->path);
  if (const auto it = m_iconPaths.constFind(iconKey); it != m_iconPaths.constEnd()) {
    c.iconPath = *it;
  } else if (!process->icon.isEmpty()) {
    c.iconPath = process->icon;
  }
  // Values the core sent are never overwritten.
  if (c.process.isEmpty()) {
    c.process = process->name;
  }
  if (c.processPath.isEmpty()) {
    c.processPath = process->path;
  }
}

} // namespace zarv
