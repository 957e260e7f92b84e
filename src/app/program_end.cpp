/*
 * Gives the program's worker pool and the toolkit's one shared time limit. If both finish in time,
 * control returns to the caller; otherwise the stores are closed, the log is written out and the
 * process ends here.
 */
#include "app/program_end.h"

#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"

#include <QDeadlineTimer>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace zarv {

void endWithoutLateWorkers(int status, std::chrono::milliseconds grace, const std::function<void()> &closeStores) {
  // One deadline covers both waits: with a grace of 5000 ms and 3000 spent on the first pool, the
  // second gets about 2000.
  const QDeadlineTimer deadline(grace);
  const bool ended = workerPool().waitForDone(static_cast<int>(deadline.remainingTime())) &&
                     QThreadPool::globalInstance()->waitForDone(static_cast<int>(deadline.remainingTime()));
  if (ended) {
    return;
  }
  const int running = workerPool().activeThreadCount() + QThreadPool::globalInstance()->activeThreadCount();
  if (closeStores) {
    closeStores();
  }
  ConnectionLog::instance().record(
      QStringLiteral("INFO"), QStringLiteral("shutdown"),
      QStringLiteral("%1 worker(s) still reading or computing %2 ms after the window closed; the stores are closed "
                     "and the program ends without waiting for them")
          .arg(running)
          .arg(grace.count()));
  ConnectionLog::instance().shutdown();
  // _Exit need not flush stdio buffers.
  std::fflush(nullptr);
  // The toolkit's and the program's static objects are in use by those
  // workers: they are not torn down under them.
  std::_Exit(status);
}

} // namespace zarv
