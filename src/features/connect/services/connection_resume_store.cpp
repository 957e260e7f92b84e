#include "features/connect/services/connection_resume_store.h"

#include "base/build_info.h"
#include <QDateTime>
#include <nlohmann/json.hpp>
#include "base/storage/app_storage.h"

namespace zarv {

QCoro::Task<void> ConnectionResumeStore::writeQueue() { co_await m_writes.drain(); }

QCoro::Task<void> ConnectionResumeStore::preserveForInstallerShutdown(bool connected) {
  // No connection is ever made without a proxy core, so there is no intent to
  // record beyond what the settings already hold.
  Q_UNUSED(connected);
  co_await m_writes.enqueue<void>([]() -> QCoro::Task<void> { co_return; });
}

QCoro::Task<void> ConnectionResumeStore::prepareUpdate(AppStorage &storage, bool connected, QString targetVersion) {
  OrderedJson record = OrderedJson::object();
  record["sourceVersion"] = (build_info::version() + QLatin1Char('+') + build_info::buildNumber()).toStdString();
  record["targetVersion"] = targetVersion.toStdString();
  record["connected"] = connected;
  record["createdAt"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  auto shared = std::make_shared<OrderedJson>(std::move(record));
  return m_writes.enqueue<void>([&storage, shared]() -> QCoro::Task<void> {
    storage.write(setting::desktopUpdateConnectionResume, *shared);
    co_return;
  });
}

QCoro::Task<void> ConnectionResumeStore::cancelUpdate(AppStorage &storage) {
  return m_writes.enqueue<void>([&storage]() -> QCoro::Task<void> {
    storage.remove(QString::fromLatin1(setting::desktopUpdateConnectionResume.name));
    co_return;
  });
}

} // namespace zarv
