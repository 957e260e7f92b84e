#pragma once

// The end of the process once its event loop has ended. The program's
// workers may still run then: a read and parse of a large stored value (the
// process rules, the node list in the node store's step), a scan of the
// installed applications. Such work cannot be stopped in the middle, and a
// logout gives the program a limited time, so the end waits for them only
// a short while.

#include <chrono>
#include <functional>

namespace zarv {

// How long the end waits for the workers. Every edit the window's thread
// queued was awaited by the shutdown; a write a start left running (its
// list's clean-up) ends well within it.
inline constexpr std::chrono::milliseconds kWorkersAtEndGrace{5000};

// Waits up to `grace` for the program's workers (and the toolkit's). When
// some still run then, `closeStores` closes the stores (a write already
// under way on a worker ends first, every later one is refused, so none is
// half done or comes after), the log is written out and the process ends
// at once with `status`, without the work nobody waits for any more.
// Returns when every worker ended in time.
void endWithoutLateWorkers(int status, std::chrono::milliseconds grace, const std::function<void()> &closeStores);

} // namespace zarv
