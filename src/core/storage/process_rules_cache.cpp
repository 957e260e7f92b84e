/*
 * Keeps the process rules and the list of installed applications as JSON in one box. Rules are
 * written as a whole array and filtered on reading, while the application list is stored with a
 * layout version and the time of the scan.
 */
#include "core/storage/process_rules_cache.h"

#include "core/storage/box.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

namespace zarv {
namespace {

const QString kRules = QStringLiteral("rules");
const QString kInstalledApps = QStringLiteral("installed_apps_cache");
const QString kInstalledAppsVersion = QStringLiteral("installed_apps_cache_version");
const QString kInstalledAppsScannedAt = QStringLiteral("installed_apps_scanned_at");

// Layout version of the installed-applications cache.
constexpr int kInstalledAppsLayout = 3;

} // namespace

ProcessRulesCache::ProcessRulesCache(Box *box) : m_box(box) {}

std::vector<OrderedJson> ProcessRulesCache::readRawRules() const {
  std::vector<OrderedJson> result;
  const std::optional<OrderedJson> stored = m_box->get(kRules);
  // A missing value and one that is not an array both read as no rules, without an error.
  if (!stored || !stored->is_array()) {
    return result;
  }
  for (const OrderedJson &element : *stored) {
    // Other elements are skipped one by one, so a damaged entry does not cost the remaining rules.
    // Writing the result back drops such entries for good.
    if (element.is_object()) {
      result.push_back(element);
    }
  }
  return result;
}

void ProcessRulesCache::writeRawRules(const std::vector<OrderedJson> &rules) { m_box->put(kRules, OrderedJson(rules)); }

void ProcessRulesCache::writeInstalledApps(const std::vector<OrderedJson> &apps) {
  // The list goes first: if this put throws, the version and scan time are not renewed for a list
  // that was not stored.
  m_box->put(kInstalledApps, OrderedJson(apps));
  m_box->put(kInstalledAppsVersion, kInstalledAppsLayout);
  m_box->put(kInstalledAppsScannedAt, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
}

} // namespace zarv
