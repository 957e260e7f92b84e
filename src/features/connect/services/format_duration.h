#pragma once

#include <QString>

#include <chrono>

namespace zarv {

// "hh:mm:ss" with at least two digits each; hours are not wrapped at 24. A
// negative duration (the clock set back) shows minus signs in its non-zero
// parts rather than pretending to be zero.
QString formatDuration(std::chrono::microseconds duration);

} // namespace zarv
