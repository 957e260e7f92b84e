#include "features/auth/services/device_report_scheduler.h"

namespace zarv {

DeviceReportScheduler::~DeviceReportScheduler() { dispose(); }

// Reports need the maker's web service client; until then starting only
// marks the schedule as running.
void DeviceReportScheduler::start() { m_started = true; }

void DeviceReportScheduler::dispose() { m_started = false; }

} // namespace zarv
