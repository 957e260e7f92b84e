#pragma once

// Amounts of data as users read them: "102 B", "2.9 MB", "1.50 GB", "1.0 MB/s".
// The number and its unit are one left-to-right isolate (U+2066 … U+2069), so
// a right-to-left line never reads "MB 2.9"; the isolate marks are invisible.

#include <QString>

#include <cstdint>

namespace zarv {

// B below 1 KiB, then KB and MB with one decimal, GB with two.
QString formatByteSize(std::int64_t bytes);
// The same with "/s".
QString formatByteRate(std::int64_t bytesPerSecond);
// Text kept in left-to-right order inside a line of either direction.
QString leftToRightIsolate(const QString &text);

} // namespace zarv
