#include "features/auth/providers/device_report_provider.h"

#include "base/api/api_host.h"
#include "base/async/clock.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/auth/services/device_info_service.h"
#include "features/auth/services/device_report_scheduler.h"
#include "features/auth/services/post_device_report.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

QCoro::Task<void> sendReport(QCoro::Task<OrderedJson> payloadTask, QUrl endpoint) {
  OrderedJson payload = co_await std::move(payloadTask);
  co_await postDeviceReport(endpoint, std::move(payload));
}

QCoro::Task<void> storeRecord(BoxStore *boxes, OrderedJson record) {
  if (boxes->isOpen(box_names::settings)) {
    boxes->box(box_names::settings)->put(QString::fromLatin1(kDeviceActivityScheduleKey), record);
  }
  co_return;
}

} // namespace

QUrl deviceReportEndpoint() { return ApiHost::url(QStringLiteral("/api/client/devices/report")); }

std::unique_ptr<DeviceReportScheduler> createDeviceReportScheduler(BoxStore &boxes, DeviceInfoService &deviceInfo,
                                                                   QUrl endpoint, Clock &clock) {
  BoxStore *store = &boxes;
  DeviceInfoService *service = &deviceInfo;
  auto load = [store]() -> std::optional<OrderedJson> {
    if (!store->isOpen(box_names::settings)) {
      return std::nullopt;
    }
    return store->box(box_names::settings)->get(QString::fromLatin1(kDeviceActivityScheduleKey));
  };
  // With no host of the maker's service configured there is nobody to report
  // to: no payload is built, so the keyring that holds the device id is not
  // opened (on a desktop without a keyring that would ask the user to create
  // one), and no schedule is kept.
  DeviceReportScheduler::Send send;
  if (!endpoint.isRelative() && !endpoint.host().isEmpty()) {
    send = [service, endpoint]() { return sendReport(service->buildPayload(), endpoint); };
  }
  auto save = [store](const OrderedJson &record) { return storeRecord(store, record); };
  return std::make_unique<DeviceReportScheduler>(std::move(load), std::move(send), std::move(save), clock);
}

} // namespace zarv
