#pragma once

// The concurrency idioms used across the application, on the single event
// loop: a time limit that stops the waiting but not the work, single-flight
// operations shared by concurrent callers, a serial chain whose failures reach
// only their own caller, and generation counters that let a long operation
// notice that a newer one began.

#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace zarv {

namespace detail {

// The result of one operation, kept for every waiter.
template <typename T> struct Outcome {
  Completion done;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;

  template <typename Job> static QCoro::Task<void> drive(std::shared_ptr<Outcome> outcome, Job job) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await job();
        outcome->value = true;
      } else {
        outcome->value.emplace(co_await job());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done.finish();
  }

  T take() const {
    if (error) {
      std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
      return *value;
    }
  }
};

// Starts `task` at once; its outcome is kept for whoever looks later.
template <typename T> std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  auto job = [t = std::make_shared<QCoro::Task<T>>(std::move(task))]() mutable -> QCoro::Task<T> {
    co_return co_await std::move(*t);
  };
  Outcome<T>::drive(outcome, std::move(job));
  return outcome;
}

// Completes once either has finished. Both must outlive the wait.
QCoro::Task<void> firstFinished(Completion &first, Completion &second);

void runLoopUntil(Completion &done);

} // namespace detail

// Awaits `task` unless `abandon` finishes first (or has finished already);
// then throws `Abandoned`. Like a time limit it stops the waiting, not the
// work: the task runs on and its result is dropped.
template <typename Abandoned, typename T>
QCoro::Task<T> awaitUnlessFinished(QCoro::Task<T> task, std::shared_ptr<Completion> abandon) {
  auto outcome = detail::launch(std::move(task));
  if (!outcome->done.isDone() && !abandon->isDone()) {
    co_await detail::firstFinished(outcome->done, *abandon);
  }
  if (!outcome->done.isDone()) {
    throw Abandoned();
  }
  co_return outcome->take();
}

// Awaits `task` for at most `limit` on `clock`. When the limit passes first,
// throws TimeoutException; the task itself keeps running and its result is
// dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString what = QString(),
                           Clock &clock = Clock::system()) {
  auto outcome = detail::launch(std::move(task));
  if (!outcome->done.isDone()) {
    auto gate = std::make_shared<Completion>();
    const Clock::TimerId timer = clock.startTimer(limit, gate.get(), [g = gate.get()] { g->finish(); });
    co_await detail::firstFinished(outcome->done, *gate);
    clock.cancelTimer(timer);
    if (!outcome->done.isDone()) {
      throw TimeoutException(what, limit.count());
    }
  }
  co_return outcome->take();
}

// Runs a nested event loop until the task completes and returns its result,
// rethrowing its failure. (QCoro::waitFor never returns when the task throws.)
// For tests and for the few places that must block, such as program exit.
template <typename T> T waitForTask(QCoro::Task<T> task) {
  auto outcome = detail::launch(std::move(task));
  if (!outcome->done.isDone()) {
    detail::runLoopUntil(outcome->done);
  }
  return outcome->take();
}

// Starts a task whose result nobody awaits. Its failure is recorded in the
// application log as "<name> failed: <reason>", so that it is never lost.
void runDetached(QCoro::Task<void> task, const QString &name);
// The same for a caller that handles the failure itself: the failure's text
// goes to `onError` instead of the log.
void runDetached(QCoro::Task<void> task, const QString &name, std::function<void(const QString &)> onError);

// Awaits `task` for a caller that reports a failure rather than passing it
// on: the failure's text (as describeException gives it), or an empty text
// when the task succeeded.
QCoro::Task<QString> failureOf(QCoro::Task<void> task);

// One running operation at a time; callers that arrive while it runs share
// its result (or its failure) instead of starting another.
template <typename T> class SingleFlight {
public:
  bool isRunning() const { return m_slot->current && !m_slot->current->done.isDone(); }

  QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
    std::shared_ptr<detail::Outcome<T>> outcome = m_slot->current;
    if (!outcome || outcome->done.isDone()) {
      outcome = std::make_shared<detail::Outcome<T>>();
      m_slot->current = outcome;
      auto slot = m_slot;
      auto job = [start = std::move(start), slot, outcome]() -> QCoro::Task<T> {
        struct Clear {
          std::shared_ptr<Slot> slot;
          std::shared_ptr<detail::Outcome<T>> mine;
          ~Clear() {
            if (slot->current == mine) {
              slot->current.reset();
            }
          }
        } clear{slot, outcome};
        co_return co_await start();
      };
      detail::Outcome<T>::drive(outcome, std::move(job));
    }
    co_await outcome->done.wait();
    co_return outcome->take();
  }

private:
  struct Slot {
    std::shared_ptr<detail::Outcome<T>> current;
  };
  std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

// Runs jobs one at a time in the order they were queued. A failure is
// reported to the job's own caller only; the chain goes on.
class SerialChain {
public:
  template <typename T> QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job) {
    auto previous = m_tail->marker;
    auto mine = std::make_shared<detail::Outcome<T>>();
    auto marker = std::make_shared<detail::Outcome<void>>();
    m_tail->marker = marker;
    auto run = [previous, job = std::move(job), marker]() -> QCoro::Task<T> {
      struct Release {
        std::shared_ptr<detail::Outcome<void>> marker;
        ~Release() { marker->done.finish(); }
      } release{marker};
      if (previous) {
        co_await previous->done.wait();
      }
      co_return co_await job();
    };
    detail::Outcome<T>::drive(mine, std::move(run));
    co_await mine->done.wait();
    co_return mine->take();
  }

  // Completes when every job queued so far has finished.
  QCoro::Task<void> drain();
  // Completes when no job is left, also those queued while it waits: a job
  // that ends hands its result on, and its caller may queue the next one
  // before the event loop turns. The wait holds what it needs itself, so
  // the chain may go while it waits.
  QCoro::Task<void> whenIdle();

private:
  struct Tail {
    std::shared_ptr<detail::Outcome<void>> marker;
  };
  std::shared_ptr<Tail> m_tail = std::make_shared<Tail>();
};

// Long operations take a number when they start and apply their effects only
// while that number is still the newest.
class GenerationCounter {
public:
  // Starts a newer generation; the current one ends.
  std::uint64_t next();
  std::uint64_t current() const { return m_current; }
  bool isCurrent(std::uint64_t generation) const { return generation == m_current; }
  // Finishes when the current generation ends, so that an operation waiting
  // on its behalf (see awaitUnlessFinished) can give up at once.
  std::shared_ptr<Completion> currentEnded();
  // True while `generation` is the newest; the counter must outlive it.
  std::function<bool()> stillCurrent(std::uint64_t generation) const;

private:
  std::uint64_t m_current = 0;
  // Created on first demand: most users only compare numbers.
  std::shared_ptr<Completion> m_ended;
};

} // namespace zarv
