#include "features/process_rules/providers/process_routing_enabled_notifier.h"

#include "base/exceptions.h"
#include "base/i18n/desktop_i18n.h"
#include "base/storage/app_storage.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/services/process_rules_service.h"

namespace zarv {

ProcessRoutingEnabledNotifier::ProcessRoutingEnabledNotifier(AppStorage &storage, ProcessRulesService &service,
                                                             std::function<ProcessRulesNotifier &()> rules,
                                                             QObject *parent)
    : QObject(parent), m_storage(storage), m_service(service), m_rules(std::move(rules)) {}

bool ProcessRoutingEnabledNotifier::value() {
  if (!m_value && !m_error) {
    try {
      // The stored switch first: while it is off, nothing depends on the
      // rules (an unreadable list must not stop every Connect).
      const bool stored = m_storage.processRulesEnabled();
      if (!stored) {
        m_value = false;
      } else {
        // The list in use when it was read (the start reads it on a
        // worker): the stored one may be of any size. From the store
        // otherwise: this may run before the list was read.
        const QList<ProcessRule> *inUse = m_rules ? m_rules().loaded() : nullptr;
        const bool hasRule = inUse != nullptr ? !inUse->isEmpty() : !m_service.loadRules().isEmpty();
        if (!hasRule) {
          m_storage.setProcessRulesEnabled(false);
        }
        m_value = hasRule;
      }
    } catch (...) {
      m_error = std::current_exception();
    }
  }
  if (m_error) {
    std::rethrow_exception(m_error);
  }
  return *m_value;
}

void ProcessRoutingEnabledNotifier::reload() {
  m_value.reset();
  m_error = nullptr;
  try {
    Q_EMIT changed(value());
  } catch (...) {
  }
}

void ProcessRoutingEnabledNotifier::setEnabled(bool enabled) {
  if (enabled && m_rules().rules().isEmpty()) {
    throw StateError(DesktopI18n::key(QStringLiteral("processRules.requireRule")));
  }
  m_storage.setProcessRulesEnabled(enabled);
  m_value = enabled;
  m_error = nullptr;
  Q_EMIT changed(enabled);
}

} // namespace zarv
