#pragma once

// Coalesces tray rebuilds: every request made before the next turn of the
// event loop costs one run of the worker, requests made while it runs cost
// exactly one more, and all of them complete together (with the worker's
// failure, if it fails).

#include <QObject>

#include <qcoro/qcorofwd.h>

#include <functional>
#include <memory>

namespace zarv {

class Completion;

class TrayRefreshQueue : public QObject {
  Q_OBJECT
public:
  using Worker = std::function<QCoro::Task<void>()>;

  explicit TrayRefreshQueue(Worker worker, QObject *parent = nullptr);
  ~TrayRefreshQueue() override;

  QCoro::Task<void> request();
  // Later requests complete at once; a waiting one completes normally.
  void dispose();

  bool isRunning() const { return m_running; }
  int runs() const { return m_runs; }

private:
  struct Shared;
  QCoro::Task<void> drain();

  Worker m_worker;
  std::shared_ptr<Shared> m_shared;
  bool m_timerSet = false;
  bool m_pending = false;
  bool m_running = false;
  bool m_disposed = false;
  int m_runs = 0;
};

} // namespace zarv
