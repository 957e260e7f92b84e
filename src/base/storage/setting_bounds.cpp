#include "base/storage/setting_bounds.h"

#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/storage_exception.h"
#include "base/storage/stored_text_size.h"

#include <QAtomicInteger>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace zarv {
namespace {

QAtomicInteger<quint64> g_boundConnections;

// Keys owned by other parts of the application, named here as stored.
constexpr const char *kSmallOwnedKeys[] = {
    // The LAN listener settings.
    "proxy_listeners_v1",
    // The first-use offer's state: "pending" or "complete".
    "free_onboarding_v1",
    // The addresses of the outlet's public services.
    "outlet_geolocation_origin",
    "outlet_trace_origin",
    "outlet_ip_echo_origin",
    // The user's intent to be connected, kept for the next start.
    "desktop_connection_session",
    "desktop_update_connection_resume",
};
// The subscription chosen to connect with: its id and address.
constexpr const char *kSourceKeyKey = "selected_subscription_source";
// The traffic usage record and the older one it is carried over from.
constexpr const char *kTrafficUsageKeys[] = {"desktop_traffic_usage_v2", "desktop_traffic_usage_v1"};

const QHash<QString, std::size_t> &bounds() {
  static const QHash<QString, std::size_t> table = [] {
    QHash<QString, std::size_t> made;
    for (const char *key :
         {setting::locale.name, setting::systemProxyEnabled.name, setting::tunEnabled.name,
          setting::processRulesEnabled.name, setting::mihomoApiPort.name, setting::mihomoMixedPort.name,
          setting::startMinimized.name, setting::autoConnectOnStart.name, setting::launchAtStartup.name,
          setting::closeToTray.name, setting::autoCheckUpdate.name, setting::autoDownloadUpdate.name,
          setting::lastNodeId.name, setting::lastPolicyId.name, setting::lastNodeGroupId.name}) {
      made.insert(QString::fromLatin1(key), kSmallSettingBytes);
    }
    for (const char *key : kSmallOwnedKeys) {
      made.insert(QString::fromLatin1(key), kSmallSettingBytes);
    }
    made.insert(QString::fromLatin1(setting::frontProxyByOutbound.name), kFrontProxyMapBytes);
    made.insert(QString::fromLatin1(kSourceKeyKey), kSourceKeyBytes);
    for (const char *key : kTrafficUsageKeys) {
      made.insert(QString::fromLatin1(key), kTrafficUsageBytes);
    }
    return made;
  }();
  return table;
}

} // namespace

QStringList boundedSettingKeys() {
  QStringList keys = bounds().keys();
  keys.sort();
  return keys;
}

std::optional<std::size_t> settingTextBound(const QString &key) {
  const auto found = bounds().constFind(key);
  return found == bounds().constEnd() ? std::nullopt : std::optional<std::size_t>(*found);
}

QString oversizedSettingReason(std::size_t bound) {
  return QStringLiteral("larger than %1 bytes, far more than this setting ever holds").arg(bound);
}

QStringList setAsideOversizedSettings(const BoxLocation &box) {
  // Each size is read from its row's header: no text is read at all, and
  // one over its bound is moved without being read either.
  QStringList oversized;
  const QString connectionName =
      QStringLiteral("zarv-bounds-%1-%2").arg(box.name).arg(g_boundConnections.fetchAndAddRelaxed(1));
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(box.path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
      failure = db.lastError().text();
    } else {
      // A file without the table holds no setting yet.
      QSqlQuery table(db);
      const bool hasEntries =
          table.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entries'")) &&
          table.next();
      table.finish();
      try {
        for (const QString &key : boundedSettingKeys()) {
          if (!hasEntries) {
            break;
          }
          const std::optional<qint64> bytes = storedTextBytes(db, key);
          if (bytes && *bytes > static_cast<qint64>(*settingTextBound(key))) {
            oversized << key;
          }
        }
      } catch (const StorageException &error) {
        failure = error.message();
      }
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  if (!failure.isEmpty()) {
    throw StorageException(
        QStringLiteral("Cannot read the sizes of the settings in the box \"%1\": %2").arg(box.name, failure));
  }
  QStringList keptAs;
  for (const QString &key : std::as_const(oversized)) {
    const std::size_t bound = *settingTextBound(key);
    const QString kept = setAsideOversizedText(box, key, bound, oversizedSettingReason(bound));
    if (!kept.isEmpty()) {
      keptAs << kept;
    }
  }
  return keptAs;
}

} // namespace zarv
