/*
 * Holds the program's own worker pool, created on first use.
 */
#include "base/async/worker_task.h"

namespace zarv {

Q_GLOBAL_STATIC(QThreadPool, programWorkers)

QThreadPool &workerPool() { return *programWorkers(); }

} // namespace zarv
