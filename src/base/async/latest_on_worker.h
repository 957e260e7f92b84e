#pragma once

// What an owner shows, made from the newest of its inputs: on a short-lived
// worker when the input is large (the work grows with it), at once when it
// is small. Only the newest request's result is applied, and only while its
// owner lives: a result that comes after a newer request, or after its
// owner is gone, is dropped and freed on a worker.

#include "base/async/async.h"
#include "base/async/worker_task.h"

#include <QCoroTask>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace zarv {

class LatestOnWorker {
public:
  // Test seam: when set, runs on the worker before the work of a request,
  // with the request's name, so that a test can hold one piece of work while
  // the program goes on.
  using TestSeam = std::function<void(const QString &name)>;
  static void setTestSeam(TestSeam seam) {
    const QMutexLocker lock(&testSeamMutex());
    testSeam() = std::move(seam);
  }
  static void passTestSeam(const QString &name) {
    TestSeam seam;
    {
      const QMutexLocker lock(&testSeamMutex());
      seam = testSeam();
    }
    if (seam) {
      seam(name);
    }
  }

  // `make` reads only what it captured (its own copies of implicitly shared
  // values, read const); `apply` runs on the interface thread, with `owner`
  // alive. The object must live as long as `owner` does (a member of it).
  template <typename Make, typename Apply>
  void run(QObject *owner, bool useWorker, Make make, Apply apply, const QString &name) {
    const std::uint64_t generation = m_generation.next();
    if (!useWorker) {
      m_waitingFor = 0;
      apply(make());
      return;
    }
    m_waitingFor = generation;
    // The worker is started here, outside any coroutine frame.
    auto work = [make = std::move(make), name]() mutable {
      passTestSeam(name);
      return make();
    };
    runDetached(deliver(QPointer<QObject>(owner), this, generation, onWorker(std::move(work)), std::move(apply)), name);
  }

  // Results still to come are dropped.
  void cancel() {
    m_generation.next();
    m_waitingFor = 0;
  }
  // True while the newest request's result is still being made on a worker.
  bool waiting() const { return m_waitingFor != 0 && m_waitingFor == m_generation.current(); }

private:
  template <typename T, typename Apply>
  static QCoro::Task<void> deliver(QPointer<QObject> owner, LatestOnWorker *self, std::uint64_t generation,
                                   QCoro::Task<T> work, Apply apply) {
    std::optional<T> made;
    std::exception_ptr failure;
    try {
      made.emplace(co_await std::move(work));
    } catch (...) {
      failure = std::current_exception();
    }
    // `self` lives inside its owner: it is looked at only while the owner does.
    if (failure) {
      if (owner && self->m_generation.isCurrent(generation)) {
        self->m_waitingFor = 0;
      }
      std::rethrow_exception(failure);
    }
    T value = std::move(*made);
    made.reset();
    if (!owner || !self->m_generation.isCurrent(generation)) {
      releaseOnWorker(std::move(value));
      co_return;
    }
    self->m_waitingFor = 0;
    apply(std::move(value));
  }

  static TestSeam &testSeam() {
    static TestSeam seam;
    return seam;
  }
  static QMutex &testSeamMutex() {
    static QMutex mutex;
    return mutex;
  }

  GenerationCounter m_generation;
  std::uint64_t m_waitingFor = 0;
};

} // namespace zarv
