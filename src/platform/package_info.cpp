#include "platform/package_info.h"

#ifndef ZARV_VERSION
#define ZARV_VERSION ""
#endif
#ifndef ZARV_BUILD_NUMBER
#define ZARV_BUILD_NUMBER ""
#endif

namespace zarv {

PackageInfo PackageInfo::current() {
  return PackageInfo{QString::fromUtf8(ZARV_VERSION), QString::fromUtf8(ZARV_BUILD_NUMBER)};
}

} // namespace zarv
