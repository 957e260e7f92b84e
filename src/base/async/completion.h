#pragma once

// A one-shot "done" flag that coroutines can wait on. It is the building block
// of the other helpers: a QCoro::Task can be awaited only once, while any
// number of waiters can wait on a Completion.

#include <QObject>


namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Completion : public QObject {
  Q_OBJECT
public:
  Completion() = default;
  bool isDone() const { return m_done; }
  // Marks it done and wakes every waiter; later calls do nothing.
  void finish();
  // Completes once finish() was called (at once when it already was).
  QCoro::Task<void> wait();

Q_SIGNALS:
  void finished();

private:
  bool m_done = false;
};

} // namespace zarv
