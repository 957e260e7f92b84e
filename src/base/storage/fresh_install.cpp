#include "base/storage/fresh_install.h"

#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"

namespace zarv {

bool detectFreshInstall(BoxStore &store) {
  // A box set aside before this test held an earlier run's data.
  if (!store.setAsideBoxes().empty()) {
    return false;
  }
  // In this order, stopping at the first that holds something.
  for (const QLatin1String name : {box_names::settings, box_names::nodesCache, box_names::subscriptions}) {
    if (!store.boxExists(name)) {
      continue;
    }
    const std::size_t setAsideBefore = store.setAsideBoxes().size();
    const Box *box = store.openBoxOrSetAside(name);
    if (store.setAsideBoxes().size() != setAsideBefore || !box->keys().isEmpty()) {
      return false;
    }
  }
  return true;
}

} // namespace zarv
