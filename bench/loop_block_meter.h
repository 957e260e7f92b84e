#pragma once

// What the benchmarks that drive the program's own code measure of it: the
// longest block of the event loop and the process's memory; and how they run
// one step of it.

#include "base/async/async.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>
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

// The processor time the calling thread has used, in nanoseconds. On a busy
// machine a block of the loop may be mostly a wait for a processor: this is
// the part of it that the thread itself spent.
inline qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The time the calling thread has waited for a processor while it could
// run, in nanoseconds (the kernel's scheduler statistics; 0 where there are
// none). The rest of a block that is neither this nor processor time is a
// real wait: a lock, the disk, a sleep.
inline qint64 threadRunQueueNs() {
  thread_local const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  char text[128];
  const ssize_t read = file >= 0 ? ::pread(file, text, sizeof(text) - 1, 0) : -1;
  if (read <= 0) {
    return 0;
  }
  text[read] = '\0';
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? qint64(waiting) : 0;
}

// The longest time the event loop did not come round to a 1 ms timer, and
// the processor time the loop's thread spent in it. Made and ticked on the
// thread whose loop it measures (the window's).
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
    m_cpuLast = threadCpuNs();
    m_queueLast = threadRunQueueNs();
    m_longestCpu = 0;
    m_longestQueue = 0;
    m_mostCpu = 0;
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
  // The window thread's own processor time in the longest block, and the
  // most it spent in any one block (the two blocks may differ: the longest
  // may be a long wait for a processor).
  double longestCpuMs() const { return m_longestCpu / 1e6; }
  double mostCpuMs() const { return m_mostCpu / 1e6; }
  // How long the thread waited for a processor in the longest block.
  double longestRunQueueMs() const { return m_longestQueue / 1e6; }
  // Every block longer than `ms` is also printed to stderr as it ends, with
  // its time since start() and the thread's processor time in it: to see
  // when a step blocks, not only how long at most. 0: none.
  void logBlocksOver(int ms) { m_logOverNs = qint64(ms) * 1'000'000; }

private:
  void note(qint64 now) {
    const qint64 cpu = threadCpuNs();
    const qint64 spent = cpu - m_cpuLast;
    m_cpuLast = cpu;
    const qint64 queue = threadRunQueueNs();
    const qint64 queued = queue - m_queueLast;
    m_queueLast = queue;
    m_late += std::max<qint64>(0, now - m_last - kLateNs);
    if (now - m_last > m_longest) {
      m_longest = now - m_last;
      m_longestFrom = m_last;
      m_longestCpu = spent;
      m_longestQueue = queued;
    }
    m_mostCpu = std::max(m_mostCpu, spent);
    if (m_logOverNs > 0 && now - m_last > m_logOverNs) {
      // The clock's own time too, to find the block in a profile.
      const double from = (m_clock.msecsSinceReference() * 1e6 + m_last) / 1e9;
      std::fprintf(stderr,
                   "  block at %8.3f s: %6.1f ms, cpu %6.1f ms, waiting for a processor %6.1f ms (%.6f..%.6f)\n",
                   m_last / 1e9, (now - m_last) / 1e6, spent / 1e6, queued / 1e6, from, from + (now - m_last) / 1e9);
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
  qint64 m_cpuLast = 0;
  qint64 m_longestCpu = 0;
  qint64 m_mostCpu = 0;
  qint64 m_queueLast = 0;
  qint64 m_longestQueue = 0;
  qint64 m_logOverNs = 0;
};

// Runs the event loop until `done` (or `limitMs`), then another 300 ms: what
// a step leaves for the loop (a repaint, a list freed, rows made on a worker)
// is its cost too. Answers whether `done` came. The loop sleeps between
// events as the application's own does: one that asked again and again
// whether an event had come (as processEvents with a time does) would keep
// the window thread busy the whole step, and on a busy machine the
// scheduler then gives it a processor later than the application's
// sleeping thread gets one, so every block would measure longer than the
// user's.
inline bool runStep(const std::function<bool()> &done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  const auto runLoopUntil = [](const std::function<bool()> &over) {
    if (over()) {
      return;
    }
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&loop, &over] {
      if (over()) {
        loop.quit();
      }
    });
    look.start();
    loop.exec();
  };
  runLoopUntil([&] { return done() || clock.elapsed() >= limitMs; });
  const bool finished = done();
  QElapsedTimer settle;
  settle.start();
  runLoopUntil([&] { return settle.elapsed() >= 300; });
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
