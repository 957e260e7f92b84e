#pragma once

// A busy core's GET /connections answer and a desktop whose process scans
// answer at once: what the connection benchmarks read.

#include "features/process_rules/services/process_scanner.h"
#include "mihomo/mihomo_controller_api.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <string>

namespace zarv::bench {

constexpr int kConnections = 10000;
constexpr int kProcesses = 40;

// The answer as the core writes it: kConnections connections numbered from
// `first` on, every one different; `grow` is added to each upload counter
// (ten times it to each download counter), as traffic flows between readings.
inline QByteArray connectionsAnswer(int first, long long grow) {
  OrderedJson list = OrderedJson::array();
  const char *const chains[][2] = {{"DIRECT", ""}, {"Tokyo 03", "Proxy"}, {"REJECT", ""}, {"香港 01", "Proxy"}};
  for (int n = first; n < first + kConnections; ++n) {
    const int p = n % kProcesses;
    OrderedJson chain = OrderedJson::array({chains[n % 4][0]});
    if (*chains[n % 4][1]) {
      chain.push_back(chains[n % 4][1]);
    }
    list.push_back({{"id", "c0ffee00-0000-4000-8000-" + std::to_string(100000000000LL + n)},
                    {"metadata",
                     {{"network", n % 5 == 4 ? "udp" : "tcp"},
                      {"type", "HTTP"},
                      {"sourceIP", "127.0.0.1"},
                      {"sourcePort", std::to_string(40000 + n % 20000)},
                      {"destinationIP", "198.51.100." + std::to_string(n % 254 + 1)},
                      {"destinationPort", "443"},
                      {"host", "host-" + std::to_string(n) + ".example.com"},
                      {"processId", 1000 + p},
                      {"process", "proc-" + std::to_string(p)},
                      {"processPath", "/usr/bin/proc-" + std::to_string(p)}}},
                    {"upload", 100LL * (n + 1) + grow},
                    {"download", 1000LL * (n + 1) + 10 * grow},
                    {"start", "2026-03-01T10:00:00.123456789+08:00"},
                    {"chains", chain},
                    {"rule", "DomainSuffix"},
                    {"rulePayload", "example.com"}});
  }
  OrderedJson answer = {{"downloadTotal", 1LL << 40}, {"uploadTotal", 1LL << 36}, {"connections", list}};
  return QByteArray::fromStdString(answer.dump());
}

// The desktop's answers, ready at once: the processes the answer names, each
// with an icon.
class ReadyScanner final : public ProcessScanner {
public:
  QCoro::Task<QList<InstalledApp>> scanInstalled() override { co_return QList<InstalledApp>{}; }
  QCoro::Task<QList<RunningProcess>> scanRunning() override {
    QList<RunningProcess> list;
    for (int p = 0; p < kProcesses; ++p) {
      list.append({QStringLiteral("proc-%1").arg(p), 1000 + p, QStringLiteral("/usr/bin/proc-%1").arg(p), QString()});
    }
    co_return list;
  }
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) override {
    ExecutableIcons icons;
    for (const QString &path : paths) {
      icons.append({path, QStringLiteral("/usr/share/icons/") + path.section(QLatin1Char('/'), -1) + QStringLiteral(".png")});
    }
    co_return icons;
  }
};

} // namespace zarv::bench
