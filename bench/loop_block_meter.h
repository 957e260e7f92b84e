#pragma once

// What the benchmarks that drive the program's own code measure of it: the
// longest block of the event loop and the process's memory; and how they run
// one step of it.

#include "base/async/async.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

namespace zarv::bench {

// A size of /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
inline double statusMiB(const QByteArray &field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
  }
  return -1;
}

// The longest time the event loop did not come round to a 1 ms timer.
class LoopBlockMeter {
public:
  LoopBlockMeter() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { note(m_clock.nsecsElapsed()); });
  }
  void start() {
    m_clock.start();
    m_last = 0;
    m_longest = 0;
    m_longestFrom = 0;
    m_late = 0;
    m_timer.start(1);
  }
  // (A call that blocks until it ends is one block up to here: no tick
  // came after it.)
  double stopMs() {
    m_timer.stop();
    note(m_clock.nsecsElapsed());
    return m_longest / 1e6;
  }
  // When the longest block began and ended, in seconds of the monotonic
  // clock (the clock of `perf record -k CLOCK_MONOTONIC`), to find what ran.
  double longestFromS() const { return (m_clock.msecsSinceReference() * 1e6 + m_longestFrom) / 1e9; }
  double longestToS() const { return longestFromS() + m_longest / 1e9; }
  // The share of the time measured (up to the last stopMs()) in which
  // something the window was asked to do would have waited more than 50 ms.
  double lateShare() const { return m_last > 0 ? double(m_late) / double(m_last) : 0.0; }

private:
  void note(qint64 now) {
    m_late += std::max<qint64>(0, now - m_last - kLateNs);
    if (now - m_last > m_longest) {
      m_longest = now - m_last;
      m_longestFrom = m_last;
    }
    m_last = now;
  }

  static constexpr qint64 kLateNs = 50'000'000;

  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_late = 0;
  qint64 m_last = 0;
  qint64 m_longest = 0;
  qint64 m_longestFrom = 0;
};

// Runs the event loop until `done` (or `limitMs`), then another 300 ms: what
// a step leaves for the loop (a repaint, a list freed, rows made on a worker)
// is its cost too. Answers whether `done` came.
inline bool runStep(const std::function<bool()> &done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const bool finished = done();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return finished;
}

// Starts `task`; `finished` turns true when it ends, however it ends.
inline void startStep(QCoro::Task<void> task, bool &finished) {
  finished = false;
  runDetached(
      [](QCoro::Task<void> task, bool &finished) -> QCoro::Task<void> {
        try {
          co_await std::move(task);
        } catch (const std::exception &error) {
          std::fprintf(stderr, "a step failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "a step failed\n");
        }
        finished = true;
      }(std::move(task), finished),
      QStringLiteral("bench step"));
}

} // namespace zarv::bench
