/*
 * Keeps the result of one process scan and gives a copy of it to later readers. A read with
 * nothing kept starts a scan through the single-flight helper; its list is reduced to one process
 * per name key and sorted before it is stored. A failure is stored in the same way and thrown
 * again until invalidate() clears both and moves to a new generation.
 */
#include "features/process_rules/providers/running_processes_provider.h"

#include "features/process_rules/models/process_identity_keys.h"
#include "features/process_rules/services/process_scanner.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace zarv {

RunningProcessesProvider::RunningProcessesProvider(ProcessScanner &scanner, QObject *parent)
    : QObject(parent), m_scanner(scanner) {}

QCoro::Task<QList<RunningProcess>> RunningProcessesProvider::value() {
  if (m_value) {
    co_return QList<RunningProcess>(*m_value); // a copy: returning the member would move the kept list out
  }
  if (m_error) {
    std::rethrow_exception(m_error);
  }
  // Taken before the scan starts, so that an invalidate() during the scan makes this number
  // outdated.
  const std::uint64_t generation = m_generation.current();
  std::function<QCoro::Task<QList<RunningProcess>>()> start = [this, generation] { return scan(generation); };
  co_return co_await m_flight.run(std::move(start));
}

void RunningProcessesProvider::invalidate() {
  m_generation.next();
  m_value.reset();
  m_error = nullptr;
  Q_EMIT changed();
}

QCoro::Task<QList<RunningProcess>> RunningProcessesProvider::scan(std::uint64_t generation) {
  // The provider can be destroyed while the scan is awaited; self is tested before a member is
  // touched.
  const QPointer<RunningProcessesProvider> self(this);
  try {
    const QList<RunningProcess> processes = onePerName(co_await m_scanner.scanRunning());
    // A scan overtaken by a refresh (or outliving its provider) answers its
    // own callers but is not kept.
    if (self && m_generation.isCurrent(generation)) {
      m_value = processes;
    }
    co_return processes;
  } catch (...) {
    if (self && m_generation.isCurrent(generation)) {
      m_error = std::current_exception();
    }
    throw;
  }
}

QList<RunningProcess> RunningProcessesProvider::onePerName(const QList<RunningProcess> &processes) {
  QList<RunningProcess> kept;
  QHash<QString, int> indexByKey;
  for (const RunningProcess &process : processes) {
    const QString key = processNameKey(process.name);
    const auto it = indexByKey.constFind(key);
    if (it == indexByKey.constEnd()) {
      indexByKey.insert(key, static_cast<int>(kept.size()));
      kept.append(process);
    } else if (kept[*it].icon.isEmpty() && !process.icon.isEmpty()) {
      // The replacement keeps the same position, so the index stored for the key stays right.
      kept[*it] = process;
    }
  }
  // Names equal in lower case keep their scan order.
  std::stable_sort(kept.begin(), kept.end(), [](const RunningProcess &a, const RunningProcess &b) {
    return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
  });
  return kept;
}

} // namespace zarv
