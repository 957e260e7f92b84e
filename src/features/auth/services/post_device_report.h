#pragma once

// One POST of the device report with the platform's plain HTTP client: JSON
// in, and success only for a 2xx status whose body (at most 32,768 bytes) is a
// JSON object with "code" 0. Every exchange uses its own connection, closed
// in every case; redirects are not followed.

#include "base/json/json.h"

#include <QCoroFwd>
#include <QUrl>

#include <chrono>

namespace zarv {

struct DeviceReportLimits {
  std::chrono::milliseconds connect{10'000};     // connecting and opening the request
  std::chrono::milliseconds sendAndHead{15'000}; // sending it and receiving the response head
  std::chrono::milliseconds bodyGap{10'000};     // silence between body chunks
  qint64 maxBodyBytes = 32'768;
};

// Fails with HttpException ("Device activity request failed") for another
// status or code, FormatException for an oversized or undecodable body,
// TimeoutException when a limit passes, HttpException with the transport's
// text when the exchange breaks.
QCoro::Task<void> postDeviceReport(QUrl endpoint, OrderedJson payload, DeviceReportLimits limits = {});

} // namespace zarv
