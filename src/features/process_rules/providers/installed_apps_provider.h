#pragma once

// The installed applications, scanned once per run and shared by every page.
// Each scan is also written to the process-rules cache.

#include "base/async/async.h"
#include "features/process_rules/models/installed_app.h"

#include <QList>

#include <exception>
#include <memory>
#include <optional>

namespace zarv {

class ProcessRulesCache;
class ProcessScanner;

class InstalledAppsProvider {
public:
  InstalledAppsProvider(ProcessRulesCache &cache, ProcessScanner &scanner);
  ~InstalledAppsProvider();
  InstalledAppsProvider(const InstalledAppsProvider &) = delete;
  InstalledAppsProvider &operator=(const InstalledAppsProvider &) = delete;

  // The scan's result; a failed scan or cache write stays the answer for the
  // rest of the run. Concurrent first readers share one scan.
  QCoro::Task<QList<InstalledApp>> value();

private:
  QCoro::Task<QList<InstalledApp>> scan();

  ProcessRulesCache &m_cache;
  ProcessScanner &m_scanner;
  SingleFlight<QList<InstalledApp>> m_flight;
  std::optional<QList<InstalledApp>> m_value;
  std::exception_ptr m_error;
  // Cleared when it goes (with its container): work that resumes afterwards
  // touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
