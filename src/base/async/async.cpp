/*
 * Implements the non-template half of the async helpers, all built on Completion. A waiter checks
 * isDone() first and only then waits for the signal, since finished() fires once and a late
 * listener would miss it. SerialChain is followed through its tail marker, and GenerationCounter
 * pairs a number with a Completion made on demand.
 */
#include "base/async/async.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"

#include <QEventLoop>

namespace zarv {

void detail::runLoopUntil(Completion &done) {
  QEventLoop loop;
  QObject::connect(&done, &Completion::finished, &loop, &QEventLoop::quit);
  // Tested after connecting: with `done` already finished no signal is left to come, and exec()
  // would never return.
  if (!done.isDone()) {
    loop.exec();
  }
}

QCoro::Task<void> detail::firstFinished(Completion &first, Completion &second) {
  if (first.isDone() || second.isDone()) {
    co_return;
  }
  // Both sources may finish; the second call to finish() does nothing. The connections go when
  // `either` is destroyed with this frame.
  auto either = std::make_shared<Completion>();
  QObject::connect(&first, &Completion::finished, either.get(), &Completion::finish);
  QObject::connect(&second, &Completion::finished, either.get(), &Completion::finish);
  co_await either->wait();
}

void runDetached(QCoro::Task<void> task, const QString &name) { runDetached(std::move(task), name, {}); }

void runDetached(QCoro::Task<void> task, const QString &name, std::function<void(const QString &)> onError) {
  // The lambda captures nothing: its closure dies with this statement, while parameters live in
  // the coroutine frame until the task ends.
  [](QCoro::Task<void> t, QString taskName, std::function<void(const QString &)> report) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      const QString reason = describeException(std::current_exception());
      if (report) {
        report(reason);
      } else {
        ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                         taskName + QStringLiteral(" failed: ") + reason);
      }
    }
  }(std::move(task), name, std::move(onError));
}

std::uint64_t GenerationCounter::next() {
  ++m_current;
  // The number is raised and m_ended emptied before finish(), so a slot running inside it sees the
  // new generation, and currentEnded() called there makes a fresh Completion.
  if (std::shared_ptr<Completion> ended = std::exchange(m_ended, nullptr)) {
    ended->finish();
  }
  return m_current;
}

std::shared_ptr<Completion> GenerationCounter::currentEnded() {
  if (!m_ended) {
    m_ended = std::make_shared<Completion>();
  }
  return m_ended;
}

std::function<bool()> GenerationCounter::stillCurrent(std::uint64_t generation) const {
  return [this, generation] { return m_current == generation; };
}

QCoro::Task<void> SerialChain::drain() {
  // Each job waits for its predecessor's marker, so the last marker covers all jobs queued so far.
  auto tail = m_tail->marker;
  if (tail) {
    co_await tail->done.wait();
  }
}

QCoro::Task<void> SerialChain::whenIdle() {
  const std::shared_ptr<Tail> tail = m_tail;
  for (;;) {
    const std::shared_ptr<detail::Outcome<void>> last = tail->marker;
    if (last && !last->done.isDone()) {
      co_await last->done.wait();
      continue;
    }
    // The last job's result reaches its caller after its marker is done.
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
    // An unchanged marker after one turn means no caller queued a follow-up job; otherwise the
    // loop waits for the new one.
    if (tail->marker == last) {
      co_return;
    }
  }
}

QCoro::Task<QString> failureOf(QCoro::Task<void> task) {
  QString failure;
  try {
    co_await std::move(task);
  } catch (const std::exception &error) {
    failure = describeException(error);
  }
  co_return failure;
}

} // namespace zarv
