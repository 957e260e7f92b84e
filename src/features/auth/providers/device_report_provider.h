#pragma once

// How the application feeds the device-report scheduler: the schedule record
// lives in the box "settings" under "device_activity_schedule_v1" (nothing is
// read or written while that box is closed), and each report is the device
// payload posted to the maker's host.

#include <QString>
#include <QUrl>

#include <memory>

namespace zarv {

class BoxStore;
class Clock;
class DeviceInfoService;
class DeviceReportScheduler;

inline constexpr const char *kDeviceActivityScheduleKey = "device_activity_schedule_v1";

// The report's address on the configured host.
QUrl deviceReportEndpoint();

// A scheduler not yet started. Without a host in `endpoint` (no origin of
// the maker's service is configured) it never reports and never reads the
// keyring.
std::unique_ptr<DeviceReportScheduler> createDeviceReportScheduler(BoxStore &boxes, DeviceInfoService &deviceInfo,
                                                                   QUrl endpoint, Clock &clock);

} // namespace zarv
