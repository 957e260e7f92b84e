#include "features/process_rules/providers/installed_apps_provider.h"

#include "base/async/worker_task.h"
#include "base/storage/box.h"
#include "base/storage/process_rules_cache.h"
#include "features/process_rules/services/process_scanner.h"

#include <nlohmann/json.hpp>

namespace zarv {

InstalledAppsProvider::InstalledAppsProvider(ProcessRulesCache &cache, ProcessScanner &scanner)
    : m_cache(cache), m_scanner(scanner) {}

InstalledAppsProvider::~InstalledAppsProvider() { *m_alive = false; }

QCoro::Task<QList<InstalledApp>> InstalledAppsProvider::value() {
  if (m_value) {
    co_return QList<InstalledApp>(*m_value); // a copy: returning the member would move the kept list out
  }
  if (m_error) {
    std::rethrow_exception(m_error);
  }
  std::function<QCoro::Task<QList<InstalledApp>>()> start = [this] { return scan(); };
  co_return co_await m_flight.run(std::move(start));
}

QCoro::Task<QList<InstalledApp>> InstalledAppsProvider::scan() {
  const std::shared_ptr<bool> alive = m_alive;
  try {
    QList<InstalledApp> apps = co_await m_scanner.scanInstalled();
    // Gone meanwhile: the callers still get the scan, nothing is kept.
    if (!*alive) {
      co_return apps;
    }
    // Made and written on a worker: a commit may wait for the disk.
    // (The work is not made inside the co_await: GCC 12 destroys such
    // temporaries twice.)
    QCoro::Task<QStringList> writing = onWorker([box = m_cache.box()->location(), apps] {
      std::vector<OrderedJson> maps;
      maps.reserve(apps.size());
      for (const InstalledApp &app : apps) {
        maps.push_back(app.toJson());
      }
      return ProcessRulesCache::writeInstalledApps(box, maps);
    });
    const QStringList written = co_await std::move(writing);
    if (!*alive) {
      co_return apps;
    }
    m_cache.box()->announceWritten(written);
    m_value = apps;
    co_return apps;
  } catch (...) {
    if (*alive) {
      m_error = std::current_exception();
    }
    throw;
  }
}

} // namespace zarv
