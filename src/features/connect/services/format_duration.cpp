/*
 * Cuts a microsecond count down to whole hours, minutes and seconds, dropping any fraction:
 * 3'725'900'000 gives 1 hour, 62 total minutes and 3725 total seconds, hence "01:02:05".
 */
#include "features/connect/services/format_duration.h"

namespace zarv {

QString formatDuration(std::chrono::microseconds duration) {
  const qint64 us = duration.count();
  const qint64 hours = us / 3'600'000'000LL;
  const qint64 totalMinutes = us / 60'000'000LL;
  const qint64 totalSeconds = us / 1'000'000LL;
  const qint64 minutes = totalMinutes - 60 * hours;
  const qint64 seconds = totalSeconds - 60 * totalMinutes;
  return QStringLiteral("%1:%2:%3")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace zarv
