#pragma once

// Work whose cost grows with what a peer sent (parsing a large answer,
// reading it into records) runs on a short-lived worker of the global thread
// pool, so that the interface thread never waits on it. The work owns
// everything it reads (captured by value or moved in; nothing is shared with
// the interface thread while it runs) and hands back its result, which the
// awaiting coroutine applies on its own thread. A failure is rethrown there.

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zarv {

// The pool the program's workers run on. It is not the toolkit's global
// pool: Qt fills large areas and converts images on that one while the
// window thread waits for it, so a long piece of the program's work there
// would stall the window.
QThreadPool &workerPool();

namespace detail {

template <typename T> struct WorkerResult {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T> QCoro::Task<T> awaitWorker(QFuture<std::shared_ptr<WorkerResult<T>>> future) {
  const std::shared_ptr<WorkerResult<T>> result = co_await future;
  if (result->error) {
    std::rethrow_exception(result->error);
  }
  co_return std::move(*result->value);
}

} // namespace detail

// Starts `work` at once; the task awaits its result.
template <typename Work> QCoro::Task<std::invoke_result_t<Work &>> onWorker(Work work) {
  using T = std::invoke_result_t<Work &>;
  // The work (and what it captured) ends on the worker: a large input is
  // freed there too.
  return detail::awaitWorker<T>(QtConcurrent::run(&workerPool(), [work = std::move(work)]() mutable {
    auto result = std::make_shared<detail::WorkerResult<T>>();
    try {
      result->value.emplace(work());
    } catch (...) {
      result->error = std::current_exception();
    }
    return result;
  }));
}

// Lets `value` go on a worker: the last copy of a list, table or parsed
// answer of a hundred thousand entries takes tens to hundreds of
// milliseconds to free.
template <typename T> void releaseOnWorker(T value) {
  if constexpr (requires { value.isEmpty(); }) {
    if (value.isEmpty()) {
      return;
    }
  } else if constexpr (requires { value.empty(); }) {
    if (value.empty()) {
      return;
    }
  }
  workerPool().start([held = std::move(value)]() mutable { held = T(); });
}

// Holds a value that may be large (a parsed answer of the core) and lets it
// go on a worker however the scope that holds it ends.
template <typename T> class FreedOnWorker {
public:
  explicit FreedOnWorker(T value) : m_value(std::move(value)) {}
  ~FreedOnWorker() { releaseOnWorker(std::move(m_value)); }
  FreedOnWorker(const FreedOnWorker &) = delete;
  FreedOnWorker &operator=(const FreedOnWorker &) = delete;
  const T &operator*() const { return m_value; }
  const T *operator->() const { return &m_value; }

private:
  T m_value;
};

} // namespace zarv
