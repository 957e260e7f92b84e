#include "base/storage/fresh_install.h"

#include "base/storage/box_names.h"
#include "base/storage/box_store.h"

namespace zarv {

bool detectFreshInstall(const BoxStore &store) {
  // In this order, stopping at the first that exists.
  for (const QLatin1String name : {box_names::settings, box_names::nodesCache, box_names::subscriptions}) {
    if (store.boxExists(name)) {
      return false;
    }
  }
  return true;
}

} // namespace zarv
