#include "base/storage/process_rules_cache.h"

#include "base/storage/box.h"
#include "base/storage/storage_exception.h"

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

QString ProcessRulesCache::rulesKey() { return kRules; }

std::vector<OrderedJson> ProcessRulesCache::readRawRules() const {
  try {
    return m_box->getMapList(kRules);
  } catch (const SetAsideValueException &) {
    // Not JSON: set aside by the read (and the user told); no rules.
    return {};
  }
}

void ProcessRulesCache::writeRawRules(const std::vector<OrderedJson> &rules) { m_box->put(kRules, OrderedJson(rules)); }

void ProcessRulesCache::writeInstalledApps(const std::vector<OrderedJson> &apps) {
  m_box->put(kInstalledApps, OrderedJson(apps));
  m_box->put(kInstalledAppsVersion, kInstalledAppsLayout);
  m_box->put(kInstalledAppsScannedAt, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
}

} // namespace zarv
