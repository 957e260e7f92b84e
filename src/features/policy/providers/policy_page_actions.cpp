/*
 * Runs the page's changes as coroutines over the shared policy list, draft and connection. A
 * delete or a restore changes the list in memory first, takes the write this queued and awaits it,
 * so a failed write throws out of the task and no reconfiguration follows. Activating goes
 * straight to the connection.
 */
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

PolicyPageActions::PolicyPageActions(AppContainer &container, std::shared_ptr<PolicyConnection> connection)
    : m_container(container), m_connection(std::move(connection)) {}

QCoro::Task<std::optional<Policy>> PolicyPageActions::save() {
  std::optional<Policy> stored = co_await policyEditorActionsProvider(m_container).save();
  if (!stored) {
    co_return std::nullopt;
  }
  // The active policy, not the stored id holder: on a fresh install nothing
  // was activated yet and the connection runs the first policy of the list.
  const std::optional<Policy> active = activePolicyProvider(m_container).value();
  // The active id must exist: two policies without an id would compare equal as empty optionals.
  // With 3 active, saving 3 reconfigures and saving 4 does not.
  if (active && active->id && active->id == stored->id) {
    co_await m_connection->reconfigureIfConnected();
  }
  co_return stored;
}

QCoro::Task<void> PolicyPageActions::activate(Policy policy) {
  co_await m_connection->selectPolicy(std::move(policy));
}

QCoro::Task<void> PolicyPageActions::remove(Policy policy) {
  if (!policy.id) {
    co_return;
  }
  PolicyIdHolder &selected = selectedPolicyIdProvider(m_container);
  // Read before the removal, which publishes the new list at once and so runs its listeners.
  const bool wasSelected = selected.value() == policy.id;
  PolicyListNotifier &list = policyListProvider(m_container);
  list.remove(*policy.id);
  // Taken before the selection changes and its listeners run, so that a write queued later cannot
  // take its place.
  const PolicyWrite write = list.lastWrite();
  if (wasSelected) {
    const std::optional<QList<Policy>> policies = list.value();
    selected.setValue(policies && !policies->isEmpty() ? policies->first().id : std::nullopt);
  }
  co_await write.stored();
}

QCoro::Task<void> PolicyPageActions::restoreBuiltins() {
  PolicyListNotifier &list = policyListProvider(m_container);
  list.restoreBuiltins();
  const PolicyWrite write = list.lastWrite();
  // The edits go without waiting for the write, and stay dropped if it fails.
  policyDraftProvider(m_container).discard();
  co_await write.stored();
  // The user may have left the page meanwhile: the restore was confirmed, so
  // a running connection still takes it up.
  const std::optional<Policy> active = activePolicyProvider(m_container).value();
  if (active && active->isBuiltin) {
    co_await m_connection->reconfigureIfConnected();
  }
}

Policy PolicyPageActions::newPolicy(const QString &name, const QString &description) {
  // No id is set here: the list gives a custom policy without one the next free id on saving.
  Policy policy;
  policy.name = name;
  policy.description = description;
  policy.emoji = QStringLiteral("✨");
  policy.isBuiltin = false;
  return policy;
}

} // namespace zarv
