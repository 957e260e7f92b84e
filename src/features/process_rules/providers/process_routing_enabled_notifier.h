#pragma once

// The master switch "process routing", stored as "process_rules_enabled". It
// can only be on while at least one process rule exists.

#include <QObject>

#include <exception>
#include <functional>
#include <optional>

namespace zarv {

class AppStorage;
class ProcessRulesNotifier;
class ProcessRulesService;

class ProcessRoutingEnabledNotifier : public QObject {
  Q_OBJECT
public:
  ProcessRoutingEnabledNotifier(AppStorage &storage, ProcessRulesService &service,
                                std::function<ProcessRulesNotifier &()> rules, QObject *parent = nullptr);

  // Computed at the first read: on only when stored on and a rule is stored
  // (a stored "on" without rules is corrected to off). Throws the failure of
  // reading the stored rules.
  bool value();
  // Switching on without a rule throws StateError (key
  // "processRules.requireRule"); otherwise stores and publishes the value.
  // The running core is not touched: the caller re-applies the configuration.
  void setEnabled(bool enabled);
  // Reads the switch again (after the stored rules were set aside).
  void reload();

Q_SIGNALS:
  void changed(bool enabled);

private:
  AppStorage &m_storage;
  ProcessRulesService &m_service;
  std::function<ProcessRulesNotifier &()> m_rules;
  std::optional<bool> m_value;
  std::exception_ptr m_error;
};

} // namespace zarv
