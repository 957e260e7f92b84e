#pragma once

// A core runtime as far as process rules see it: an active document and a
// status, and the process-rule update done the way the runtime does it (the
// self rules, the new lines, then the old list from the boundary on).

#include "features/process_rules/services/process_rules_bridge.h"

#include "base/async/completion.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/mihomo_exception.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <algorithm>
#include <exception>
#include <memory>

namespace zarv::test {

class StandinBridge : public ProcessRulesBridge {
public:
  bool connected = false;
  std::optional<QString> active;
  int updates = 0;
  // When set, the reload of an updated document fails with this message and
  // stops the core, as the runtime does.
  std::optional<QString> failReload;

  void start(const QString &document) {
    active = document;
    connected = true;
  }

  std::optional<QString> activeConfiguration() const override { return active; }
  bool isCoreRunning() const override { return connected; }

  // When set, an update waits for it once the document is updated (or the
  // update failed), before it answers; nothing of the stand-in is used then.
  std::shared_ptr<Completion> gate;

  QCoro::Task<void> updateProcessRules(QStringList lines) override {
    std::exception_ptr failure;
    try {
      update(lines);
    } catch (...) {
      failure = std::current_exception();
    }
    if (const std::shared_ptr<Completion> held = gate) {
      co_await held->wait();
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

  void update(const QStringList &lines) {
    if (!active) {
      throw StateError(QStringLiteral("Mihomo 未运行，规则将在下次连接时生效"));
    }
    OrderedJson document = json::parse(*active);
    const std::string self1 = "PROCESS-NAME,mihomo.exe,DIRECT";
    const std::string self2 = "PROCESS-NAME,mihomo,DIRECT";
    const std::string boundary = "GEOSITE,private,DIRECT";
    std::vector<std::string> rules;
    for (const OrderedJson &rule : document["rules"]) {
      rules.push_back(rule.get<std::string>());
    }
    const auto from = std::find(rules.begin(), rules.end(), boundary);
    if (std::find(rules.begin(), rules.end(), self1) == rules.end() ||
        std::find(rules.begin(), rules.end(), self2) == rules.end() || from == rules.end()) {
      throw StateError(QStringLiteral("当前 Mihomo 配置缺少进程规则边界"));
    }
    if (!connected) {
      throw StateError(QStringLiteral("mihomo 未运行，无法热更新"));
    }
    if (failReload) {
      connected = false;
      throw MihomoException(*failReload);
    }
    OrderedJson next = OrderedJson::array();
    next.push_back(self1);
    next.push_back(self2);
    for (const QString &line : lines) {
      next.push_back(line.toStdString());
    }
    for (auto it = from; it != rules.end(); ++it) {
      next.push_back(*it);
    }
    document["rules"] = std::move(next);
    active = QString::fromStdString(json::dumpPretty(document));
    ++updates;
  }

  // The rules of the active document between the self rules and the boundary.
  std::vector<std::string> processLines() const {
    const OrderedJson document = json::parse(*active);
    std::vector<std::string> lines;
    for (std::size_t i = 2; i < document["rules"].size(); ++i) {
      const std::string rule = document["rules"][i].get<std::string>();
      if (rule == "GEOSITE,private,DIRECT") {
        break;
      }
      lines.push_back(rule);
    }
    return lines;
  }
};

} // namespace zarv::test
