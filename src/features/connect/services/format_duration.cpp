#include "features/connect/services/format_duration.h"

namespace zarv {

QString formatDuration(std::chrono::seconds duration) {
  const qint64 total = qMax<qint64>(0, duration.count());
  const qint64 hours = total / 3600;
  const qint64 minutes = (total % 3600) / 60;
  const qint64 seconds = total % 60;
  return QStringLiteral("%1:%2:%3")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace zarv
