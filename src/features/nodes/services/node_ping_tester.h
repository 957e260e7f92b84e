#pragma once

// The ping test: the system `ping` once per node against its server, up to
// 24 at a time, started a few milliseconds apart. Every run has a time limit
// and is reaped; a failed, silent or late run gives 0 (tested and failed).

#include "features/nodes/models/node.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace zarv {

class ProcessRunner;

class NodePingTester {
public:
  static constexpr int kBatchSize = 24;
  // How long `ping` waits for its one reply.
  static constexpr int kReplyWaitSeconds = 3;
  // How long one run may take before it is killed.
  static constexpr std::chrono::milliseconds kRunLimit{4000};
  // Between two starts of a batch. Starting a program takes a processor for
  // 10-15 ms (it is loaded and linked); 24 started at once took every
  // processor of a small machine for tens of milliseconds, the window's
  // thread waiting behind them, and Test all does it batch after batch.
  // Spaced, the starts need about two processors, and a batch is under
  // 0.2 s longer, small beside a reply's wait.
  static constexpr std::chrono::milliseconds kStartSpacing{8};

  using OnResult = std::function<void(qint64 id, int latency)>;

  // The system runner when `runner` is null.
  explicit NodePingTester(ProcessRunner *runner = nullptr, std::chrono::milliseconds runLimit = kRunLimit,
                          std::chrono::milliseconds startSpacing = kStartSpacing);

  // Node id to latency for every node, each reported as it completes.
  QCoro::Task<QHash<qint64, int>> test(QList<Node> nodes, OnResult onResult = {});
  // One host: milliseconds, or 0.
  QCoro::Task<int> testHost(QString host);

  // "-6" for an IPv6 literal, then one probe with the reply wait, then the
  // host. Empty for a host that is empty or would read as an option.
  static QStringList pingArguments(const QString &host);
  // The reply time of the first "time=" (or "时间=") in the output, rounded
  // up and bounded to 1..60000; 0 when there is none.
  static int parsePingLatency(const QString &output);

private:
  // `program`: the path of `ping`, empty when there is none.
  QCoro::Task<int> testHostWith(QString program, QString host);

  ProcessRunner *m_runner;
  std::chrono::milliseconds m_runLimit;
  std::chrono::milliseconds m_startSpacing;
};

} // namespace zarv
