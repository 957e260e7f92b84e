#include "base/async/async.h"

#include <QEventLoop>

namespace zarv {

void detail::runLoopUntil(Completion &done) {
  QEventLoop loop;
  QObject::connect(&done, &Completion::finished, &loop, &QEventLoop::quit);
  if (!done.isDone()) {
    loop.exec();
  }
}

void runDetached(QCoro::Task<void> task, std::function<void(const QString &)> onError) {
  [](QCoro::Task<void> t, std::function<void(const QString &)> report) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      if (report) {
        report(describeException(std::current_exception()));
      }
    }
  }(std::move(task), std::move(onError));
}

QCoro::Task<void> SerialChain::drain() {
  auto tail = m_tail;
  if (tail) {
    co_await tail->done.wait();
  }
}

} // namespace zarv
