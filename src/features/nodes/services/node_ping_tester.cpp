#include "features/nodes/services/node_ping_tester.h"

#include "base/async/clock.h"
#include "platform/linux/process_runner.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zarv {

NodePingTester::NodePingTester(ProcessRunner *runner, std::chrono::milliseconds runLimit,
                               std::chrono::milliseconds startSpacing)
    : m_runner(runner != nullptr ? runner : &SystemProcessRunner::instance()), m_runLimit(runLimit),
      m_startSpacing(startSpacing) {}

QStringList NodePingTester::pingArguments(const QString &host) {
  // A server text comes from a share link, that is from outside: one that
  // begins with "-" would be read by `ping` as an option, so it is no host.
  if (host.isEmpty() || host.startsWith(QLatin1Char('-'))) {
    return {};
  }
  QStringList arguments;
  if (host.contains(QLatin1Char(':'))) {
    arguments << QStringLiteral("-6");
  }
  arguments << QStringLiteral("-c") << QStringLiteral("1") << QStringLiteral("-W")
            << QString::number(kReplyWaitSeconds) << host;
  return arguments;
}

int NodePingTester::parsePingLatency(const QString &output) {
  static const QRegularExpression pattern(QStringLiteral("(?:time|时间)\\s*[=<]\\s*([0-9]+(?:[.,][0-9]+)?)\\s*ms"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(output);
  if (!match.hasMatch()) {
    return 0;
  }
  QString number = match.captured(1);
  const qsizetype comma = number.indexOf(QLatin1Char(','));
  if (comma >= 0) {
    number[comma] = QLatin1Char('.');
  }
  bool ok = false;
  const double value = number.toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    return 0;
  }
  return static_cast<int>(std::clamp(std::ceil(value), 1.0, 60000.0));
}

QCoro::Task<int> NodePingTester::testHost(QString host) {
  return testHostWith(QStandardPaths::findExecutable(QStringLiteral("ping")), std::move(host));
}

QCoro::Task<int> NodePingTester::testHostWith(QString program, QString host) {
  const QStringList arguments = pingArguments(host.trimmed());
  if (arguments.isEmpty()) {
    co_return 0;
  }
  if (program.isEmpty()) {
    co_return 0;
  }
  ProcessOptions options;
  options.timeout = m_runLimit;
  ProcessResult result;
  try {
    result = co_await m_runner->run(program, arguments, options);
  } catch (...) {
    co_return 0;
  }
  if (!result.succeeded()) {
    co_return 0;
  }
  co_return parsePingLatency(QString::fromUtf8(result.standardOutput) + QLatin1Char('\n') +
                             QString::fromUtf8(result.standardError));
}

QCoro::Task<QHash<qint64, int>> NodePingTester::test(QList<Node> nodes, OnResult onResult) {
  QHash<qint64, int> results;
  // Looked up once per run: the search walks the folders of PATH.
  const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
  // Read only: the list is shared with the caller's, and a write access would
  // copy the whole of it on the interface thread.
  const QList<Node> &list = nodes;
  for (qsizetype start = 0; start < nodes.size(); start += kBatchSize) {
    const qsizetype end = std::min(nodes.size(), start + kBatchSize);
    // Each task starts as it is made, the next one the spacing later; the
    // batch ends when all have finished.
    std::vector<QCoro::Task<int>> runs;
    runs.reserve(static_cast<std::size_t>(end - start));
    for (qsizetype i = start; i < end; ++i) {
      if (i > start && m_startSpacing.count() > 0) {
        co_await sleepFor(Clock::system(), m_startSpacing);
      }
      runs.push_back(testHostWith(program, list[i].server));
    }
    for (qsizetype i = start; i < end; ++i) {
      const int latency = co_await std::move(runs[static_cast<std::size_t>(i - start)]);
      results.insert(list[i].id, latency);
      if (onResult) {
        onResult(list[i].id, latency);
      }
    }
  }
  co_return results;
}

} // namespace zarv
