#pragma once

// A process scanner with scripted answers that counts its calls, in place of
// the desktop's native scans.

#include "base/async/completion.h"
#include "features/process_rules/services/process_scanner.h"

#include <QCoroTask>

#include <memory>

#include <stdexcept>

namespace zarv::test {

class StandinProcessScanner final : public ProcessScanner {
public:
  QList<InstalledApp> installed;
  QList<RunningProcess> running;
  // Executable path -> icon; paths not listed get no answer.
  QHash<QString, QString> icons;
  bool failRunning = false;
  bool failIcons = false;
  int runningScans = 0;
  QList<QStringList> iconRequests;
  // When set, every scan waits for it before it answers.
  std::shared_ptr<Completion> gate;

  // Copies: `co_return member;` would move the scripted list out (QCoro
  // forwards lvalues), so a second scan would answer nothing. The answer is
  // made before the gate: a scanner that goes with its container while a
  // scan waits is not read again.
  QCoro::Task<QList<InstalledApp>> scanInstalled() override {
    QList<InstalledApp> answer(installed);
    QCoro::Task<void> waiting = waitAt(gate); // named: GCC 12 and temporaries in co_await
    co_await std::move(waiting);
    co_return answer;
  }
  QCoro::Task<QList<RunningProcess>> scanRunning() override {
    ++runningScans;
    const bool fail = failRunning;
    QList<RunningProcess> answer(running);
    QCoro::Task<void> waiting = waitAt(gate); // named: GCC 12 and temporaries in co_await
    co_await std::move(waiting);
    if (fail) {
      throw std::runtime_error("scan failed");
    }
    co_return answer;
  }
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) override {
    iconRequests.append(paths);
    const bool fail = failIcons;
    ExecutableIcons answer;
    for (const QString &path : paths) {
      if (icons.contains(path)) {
        answer.append({path, icons.value(path)});
      }
    }
    QCoro::Task<void> waiting = waitAt(gate); // named: GCC 12 and temporaries in co_await
    co_await std::move(waiting);
    if (fail) {
      throw std::runtime_error("icon lookup failed");
    }
    co_return answer;
  }

private:
  static QCoro::Task<void> waitAt(std::shared_ptr<Completion> held) {
    if (held) {
      co_await held->wait();
    }
  }
};

} // namespace zarv::test
