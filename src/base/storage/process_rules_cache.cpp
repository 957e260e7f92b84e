#include "base/storage/process_rules_cache.h"

#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/storage_exception.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <algorithm>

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

QStringList ProcessRulesCache::writeInstalledApps(const BoxLocation &box, const std::vector<OrderedJson> &apps) {
  const auto text = [](const OrderedJson &value) { return QByteArray::fromStdString(json::dumpCompact(value)); };
  const std::vector<BoxText> texts{
      BoxText{kInstalledApps, text(OrderedJson(apps)),
              static_cast<int>(std::count_if(apps.cbegin(), apps.cend(),
                                             [](const OrderedJson &app) { return app.is_object(); }))},
      BoxText{kInstalledAppsVersion, text(kInstalledAppsLayout)},
      BoxText{kInstalledAppsScannedAt,
              text(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString())},
  };
  // The scan replaces what was kept whatever else the box holds: a write
  // by another writer meanwhile only means the generation is read again.
  constexpr int kTries = 20;
  for (int tried = 0; tried < kTries; ++tried) {
    if (writeBoxTexts(box, BoxSnapshot(box, {}).generation(), texts)) {
      return QStringList{kInstalledApps, kInstalledAppsVersion, kInstalledAppsScannedAt};
    }
  }
  throw StateError(QStringLiteral("The box \"%1\" was written by others on every try").arg(box.name));
}

} // namespace zarv
