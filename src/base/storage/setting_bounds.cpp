#include "base/storage/setting_bounds.h"

#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/storage_exception.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

namespace zarv {
namespace {

QAtomicInteger<quint64> g_boundConnections;

// The LAN listener settings are declared where the core's listeners are
// made; their key is named here as stored.
constexpr const char *kProxyListenersKey = "proxy_listeners_v1";

} // namespace

QStringList boundedSettingKeys() {
  QStringList keys;
  for (const char *key :
       {setting::locale.name, setting::systemProxyEnabled.name, setting::tunEnabled.name,
        setting::processRulesEnabled.name, setting::mihomoApiPort.name, setting::mihomoMixedPort.name,
        setting::startMinimized.name, setting::autoConnectOnStart.name, setting::launchAtStartup.name,
        setting::closeToTray.name, setting::autoCheckUpdate.name, setting::autoDownloadUpdate.name,
        setting::lastNodeId.name, setting::lastPolicyId.name, setting::lastNodeGroupId.name,
        setting::frontProxyByOutbound.name, kProxyListenersKey}) {
    keys << QString::fromLatin1(key);
  }
  return keys;
}

std::optional<std::size_t> settingTextBound(const QString &key) {
  if (setting::frontProxyByOutbound.is(key)) {
    return kFrontProxyMapBytes;
  }
  if (boundedSettingKeys().contains(key)) {
    return kSmallSettingBytes;
  }
  return std::nullopt;
}

QString oversizedSettingReason(std::size_t bound) {
  return QStringLiteral("larger than %1 bytes, far more than this setting ever holds").arg(bound);
}

QStringList setAsideOversizedSettings(const BoxLocation &box) {
  // Each size is read without handing the text over; only a text over its
  // bound is read, to be set aside.
  std::vector<std::pair<QString, std::string>> oversized;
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
      QSqlQuery size(db);
      QSqlQuery text(db);
      // A file without the table holds no setting yet.
      if (size.prepare(QStringLiteral("SELECT length(CAST(value AS BLOB)) FROM entries WHERE key = ?")) &&
          text.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"))) {
        for (const QString &key : boundedSettingKeys()) {
          size.bindValue(0, key);
          if (!size.exec()) {
            failure = size.lastError().text();
            break;
          }
          const bool over = size.next() && size.value(0).toLongLong() > static_cast<qint64>(*settingTextBound(key));
          size.finish();
          if (!over) {
            continue;
          }
          text.bindValue(0, key);
          if (!text.exec()) {
            failure = text.lastError().text();
            break;
          }
          if (text.next()) {
            const QByteArray bytes = text.value(0).toByteArray();
            oversized.emplace_back(key, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
          }
          text.finish();
        }
      }
      size.finish();
      text.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  if (!failure.isEmpty()) {
    throw StorageException(
        QStringLiteral("Cannot read the sizes of the settings in the box \"%1\": %2").arg(box.name, failure));
  }
  QStringList keptAs;
  for (const auto &[key, text] : oversized) {
    const QString kept = setAsideStoredText(box, key, text, oversizedSettingReason(*settingTextBound(key)));
    if (!kept.isEmpty()) {
      keptAs << kept;
    }
  }
  return keptAs;
}

} // namespace zarv
