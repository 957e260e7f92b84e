#pragma once

// The installed application's version and build number, fixed when it was
// built (the project version and the optional ZARV_BUILD_NUMBER definition).

#include <QString>

namespace zarv {

struct PackageInfo {
  QString version;
  QString buildNumber; // empty when the build set none

  static PackageInfo current();
};

} // namespace zarv
