#pragma once

namespace zarv {

class BoxStore;

// Whether no earlier run left anything in the boxes: each of "settings",
// "nodes_cache" and "subscriptions" is missing or holds no entry. A run's
// first write ("free_onboarding_v1", the first-use decision) comes after the
// three files were created, so a first start that was killed or ran out of
// disk before it leaves only empty files, and the next start is still the
// first one. A box that cannot be read counts as holding something; it is
// set aside (BoxStore::openBoxOrSetAside). So does a box set aside before the
// test (BoxStore::setAsideEmptiedBoxes).
//
// Opens the boxes that exist and creates none; the caller keeps the answer
// for the rest of the process.
bool detectFreshInstall(BoxStore &store);

} // namespace zarv
