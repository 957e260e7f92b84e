/*
 * Provides the real clock on top of Qt timers. startTimer files each QTimer under a number, and
 * either its timeout or cancelTimer removes the entry. The table holds QPointers because a timer
 * is a child of its context and may be deleted with it.
 */
#include "base/async/clock.h"

#include "base/async/completion.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <unordered_map>

namespace zarv {

struct SystemClock::Impl {
  QElapsedTimer elapsed;
  // Starts at 1, so 0 is not handed out as the first id.
  TimerId nextId = 1;
  std::unordered_map<TimerId, QPointer<QTimer>> timers;
};

SystemClock::SystemClock() : m_impl(std::make_unique<Impl>()) { m_impl->elapsed.start(); }
SystemClock::~SystemClock() {
  // Pending callbacks hold `this`, so their timers must go before the table does; an entry whose
  // timer is already gone gives null, which delete accepts.
  for (auto &entry : m_impl->timers) {
    delete entry.second.data();
  }
}

QDateTime SystemClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

std::int64_t SystemClock::monotonicMs() const { return m_impl->elapsed.elapsed(); }

Clock::TimerId SystemClock::startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) {
  const TimerId id = m_impl->nextId++;
  auto *timer = new QTimer(context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QPointer<QObject> guard(context);
  const bool hadContext = context != nullptr;
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, hadContext, cb = std::move(callback)]() {
    // Erased before the callback runs, so cancelling this id from within it finds nothing. The
    // timer is inside its own signal here, hence deleteLater().
    m_impl->timers.erase(id);
    timer->deleteLater();
    if (!hadContext || guard) {
      cb();
    }
  });
  m_impl->timers.emplace(id, timer);
  timer->start(delay);
  return id;
}

void SystemClock::cancelTimer(TimerId id) {
  const auto it = m_impl->timers.find(id);
  if (it == m_impl->timers.end()) {
    return;
  }
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  m_impl->timers.erase(it);
}

Clock &Clock::system() {
  static SystemClock clock;
  return clock;
}

QCoro::Task<void> sleepFor(Clock &clock, std::chrono::milliseconds delay) {
  auto done = std::make_shared<Completion>();
  // `done` serves as context and is also held by the callback, which keeps it alive until the
  // timer fires.
  clock.startTimer(delay, done.get(), [done]() { done->finish(); });
  co_await done->wait();
}

} // namespace zarv
