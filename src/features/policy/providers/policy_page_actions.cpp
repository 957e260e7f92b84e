#include "features/policy/providers/policy_page_actions.h"

#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/policy/services/policy_connection.h"

#include <QCoroTask>

namespace zarv {

PolicyPageActions::PolicyPageActions(AppContainer &container, PolicyConnection &connection)
    : m_container(container), m_connection(connection) {}

QCoro::Task<std::optional<Policy>> PolicyPageActions::save() {
  std::optional<Policy> stored = policyEditorActionsProvider(m_container).save();
  if (!stored) {
    co_return std::nullopt;
  }
  // The active policy, not the stored id holder: on a fresh install nothing
  // was activated yet and the connection runs the first policy of the list.
  const std::optional<Policy> active = activePolicyProvider(m_container).value();
  if (active && active->id && active->id == stored->id) {
    co_await m_connection.reconfigureIfConnected();
  }
  co_return stored;
}

QCoro::Task<void> PolicyPageActions::activate(Policy policy) { co_await m_connection.selectPolicy(std::move(policy)); }

void PolicyPageActions::remove(const Policy &policy) {
  if (!policy.id) {
    return;
  }
  PolicyIdHolder &selected = selectedPolicyIdProvider(m_container);
  const bool wasSelected = selected.value() == policy.id;
  PolicyListNotifier &list = policyListProvider(m_container);
  list.remove(*policy.id);
  if (wasSelected) {
    const std::optional<QList<Policy>> policies = list.value();
    selected.setValue(policies && !policies->isEmpty() ? policies->first().id : std::nullopt);
  }
}

QCoro::Task<void> PolicyPageActions::restoreBuiltins() {
  policyListProvider(m_container).restoreBuiltins();
  policyDraftProvider(m_container).discard();
  const std::optional<Policy> active = activePolicyProvider(m_container).value();
  if (active && active->isBuiltin) {
    co_await m_connection.reconfigureIfConnected();
  }
}

Policy PolicyPageActions::newPolicy(const QString &name, const QString &description) {
  Policy policy;
  policy.name = name;
  policy.description = description;
  policy.emoji = QStringLiteral("✨");
  policy.isBuiltin = false;
  return policy;
}

} // namespace zarv
