#pragma once

// One running process as the scan reports it; absent texts are empty.

#include <QString>

namespace zarv {

struct RunningProcess {
  QString name;
  qint64 pid = 0;
  QString path; // the executable
  QString icon; // an icon file, or empty

  bool operator==(const RunningProcess &other) const = default;
};

} // namespace zarv
