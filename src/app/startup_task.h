#pragma once

// Named start-up steps: each is logged when it starts, completes or fails,
// bounded by a time limit unless it opts out, and never fails its caller.

#include "base/async/async.h"
#include "base/async/clock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zarv {

inline constexpr std::chrono::milliseconds kStartupTaskTimeout{5000};

// Awaits `task` for at most `limit` on `clock` (without a limit, until it
// completes). Running out of time throws TimeoutException; the task goes on.
template <typename T>
QCoro::Task<T> awaitWithin(QCoro::Task<T> task, std::optional<std::chrono::milliseconds> limit, Clock &clock,
                           QString what) {
  if (limit) {
    co_return co_await withTimeout<T>(std::move(task), *limit, std::move(what), clock);
  }
  co_return co_await std::move(task);
}

namespace detail {
void logStartupTaskStarted(const QString &name);
void logStartupTaskCompleted(const QString &name);
void logStartupTaskFailed(const QString &name, std::exception_ptr error);
} // namespace detail

// Runs one named step and gives its result, or nothing when it failed or ran
// out of time. `timeout` nullopt means no limit. For a step without a result
// the answer is whether it completed.
template <typename T>
QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>
runDesktopStartupTask(QString name, std::function<QCoro::Task<T>()> action,
                      std::optional<std::chrono::milliseconds> timeout = kStartupTaskTimeout,
                      Clock &clock = Clock::system()) {
  detail::logStartupTaskStarted(name);
  std::exception_ptr failure;
  try {
    // The action may also fail before it returns its task. A time limit only
    // stops the waiting, so the action (often a coroutine lambda whose frame
    // reads its captures) must outlive this step: the wrapper's frame keeps it.
    auto keeper = std::make_shared<std::function<QCoro::Task<T>()>>(std::move(action));
    QCoro::Task<T> started = [](std::shared_ptr<std::function<QCoro::Task<T>()>> kept) -> QCoro::Task<T> {
      co_return co_await (*kept)();
    }(keeper);
    if constexpr (std::is_void_v<T>) {
      co_await awaitWithin<void>(std::move(started), timeout, clock, name);
      detail::logStartupTaskCompleted(name);
      co_return true;
    } else {
      T value = co_await awaitWithin<T>(std::move(started), timeout, clock, name);
      detail::logStartupTaskCompleted(name);
      co_return std::optional<T>(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  detail::logStartupTaskFailed(name, failure);
  if constexpr (std::is_void_v<T>) {
    co_return false;
  } else {
    co_return std::nullopt;
  }
}

} // namespace zarv
