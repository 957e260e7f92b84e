#pragma once

// The running processes, one per process name, sorted by name. Kept until
// the application picker asks for a fresh scan.

#include "base/async/async.h"
#include "features/process_rules/models/running_process.h"

#include <QList>
#include <QObject>

#include <exception>
#include <optional>

namespace zarv {

class ProcessScanner;

class RunningProcessesProvider : public QObject {
  Q_OBJECT
public:
  explicit RunningProcessesProvider(ProcessScanner &scanner, QObject *parent = nullptr);

  QCoro::Task<QList<RunningProcess>> value();
  // Drops the kept scan; the next read scans again.
  void invalidate();

  // One process per process-name key: the first stays unless it has no icon
  // and a later one has (which then takes the first one's place); sorted by
  // lower-cased name.
  static QList<RunningProcess> onePerName(const QList<RunningProcess> &processes);

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<QList<RunningProcess>> scan(std::uint64_t generation);

  ProcessScanner &m_scanner;
  SingleFlight<QList<RunningProcess>> m_flight;
  GenerationCounter m_generation;
  std::optional<QList<RunningProcess>> m_value;
  std::exception_ptr m_error;
};

} // namespace zarv
