/*
 * Gathers the build's version and build number into one value.
 */
#include "platform/package_info.h"

#include "base/build_info.h"

namespace zarv {

PackageInfo PackageInfo::current() {
  return PackageInfo{build_info::version(), build_info::buildNumber()};
}

} // namespace zarv
