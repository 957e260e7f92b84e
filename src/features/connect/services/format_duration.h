#pragma once

#include <QString>

#include <chrono>

namespace zarv {

// "hh:mm:ss" with at least two digits each; hours go past 24. Negative
// durations count as zero.
QString formatDuration(std::chrono::seconds duration);

} // namespace zarv
