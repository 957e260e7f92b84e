#pragma once

namespace zarv {

class BoxStore;

// Whether no earlier installation left its boxes behind: none of "settings",
// "nodes_cache" and "subscriptions" exists. Must run before any box is
// opened, since opening creates the file; the caller keeps the answer for
// the rest of the process.
bool detectFreshInstall(const BoxStore &store);

} // namespace zarv
