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
  // forwards lvalues), so a second scan would answer nothing.
  QCoro::Task<QList<InstalledApp>> scanInstalled() override {
    co_await waitAtGate();
    co_return QList<InstalledApp>(installed);
  }
  QCoro::Task<QList<RunningProcess>> scanRunning() override {
    ++runningScans;
    co_await waitAtGate();
    if (failRunning) {
      throw std::runtime_error("scan failed");
    }
    co_return QList<RunningProcess>(running);
  }
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) override {
    iconRequests.append(paths);
    co_await waitAtGate();
    if (failIcons) {
      throw std::runtime_error("icon lookup failed");
    }
    ExecutableIcons answer;
    for (const QString &path : paths) {
      if (icons.contains(path)) {
        answer.append({path, icons.value(path)});
      }
    }
    co_return answer;
  }

private:
  QCoro::Task<void> waitAtGate() {
    if (const std::shared_ptr<Completion> held = gate) {
      co_await held->wait();
    }
  }
};

} // namespace zarv::test
