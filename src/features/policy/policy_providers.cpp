/*
 * Wires the objects of the policy feature together in the application container. Each factory asks
 * the container for the objects it depends on: stored settings feed the id holders, the holders
 * and the policy list feed the resolved policies, the selected policy feeds the draft, and the
 * editor actions sit on top. The accessors at the end look the same objects up by key. A new
 * dependency must not lead back to an object that is still being built.
 */
#include "features/policy/policy_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_save_flag.h"
#include "features/policy/providers/resolved_policy.h"

namespace zarv {

namespace {
// The stored "last_policy_id"; a value of another type names no policy.
std::optional<qint64> storedPolicyId(const AppStorage &storage) {
  // Only a FormatException counts as "no policy"; any other exception passes through to whoever
  // asked for the holder.
  try {
    return storage.lastPolicyId();
  } catch (const FormatException &) {
    return std::nullopt;
  }
}
} // namespace

void registerPolicyProviders(AppContainer &container) {
  // The active and the selected id start from the same stored value but live in separate holders,
  // so the editor can select another policy without changing the active one.
  container.registerProvider<ActivePolicyIdProviderKey>(
      [](AppContainer &c) { return std::make_unique<PolicyIdHolder>(storedPolicyId(appStorageProvider(c))); });
  // Starts without an id from storage, unlike the active and selected holders.
  container.registerProvider<ActivatingPolicyIdProviderKey>(
      [](AppContainer &) { return std::make_unique<PolicyIdHolder>(); });
  container.registerProvider<SelectedPolicyIdProviderKey>(
      [](AppContainer &c) { return std::make_unique<PolicyIdHolder>(storedPolicyId(appStorageProvider(c))); });
  // The list takes the active id holder, so that holder's factory must not ask for the list, or
  // building either one would need the other first.
  container.registerProvider<PolicyListProviderKey>([](AppContainer &c) {
    return std::make_unique<PolicyListNotifier>(appStorageProvider(c), appLanguageProvider(c),
                                                activePolicyIdProvider(c));
  });
  // This and the selected policy below share one class and one list; the id holder passed in is
  // what sets them apart.
  container.registerProvider<ActivePolicyProviderKey>([](AppContainer &c) {
    return std::make_unique<ResolvedPolicy>(policyListProvider(c), activePolicyIdProvider(c));
  });
  container.registerProvider<SelectedPolicyProviderKey>([](AppContainer &c) {
    return std::make_unique<ResolvedPolicy>(policyListProvider(c), selectedPolicyIdProvider(c));
  });
  // The draft gets both the selected id and the policy it resolves to. Both come from the same
  // holder, because selectedPolicyProvider is built on selectedPolicyIdProvider.
  container.registerProvider<PolicyDraftProviderKey>([](AppContainer &c) {
    return std::make_unique<PolicyDraftNotifier>(selectedPolicyIdProvider(c), selectedPolicyProvider(c));
  });
  container.registerProvider<PolicySaveInProgressProviderKey>(
      [](AppContainer &) { return std::make_unique<PolicySaveFlag>(); });
  // The actions receive the same draft, list, save flag and selected id that the accessors below
  // return, so a change made through them shows to other users of those objects.
  container.registerProvider<PolicyEditorActionsProviderKey>([](AppContainer &c) {
    return std::make_unique<PolicyEditorActions>(policyDraftProvider(c), policyListProvider(c),
                                                 policySaveInProgressProvider(c), selectedPolicyIdProvider(c));
  });
}

// The accessors return references to objects made by the factories above; callers do not own them
// and must not delete them.
PolicyIdHolder &activePolicyIdProvider(AppContainer &container) { return container.get<ActivePolicyIdProviderKey>(); }
PolicyIdHolder &activatingPolicyIdProvider(AppContainer &container) {
  return container.get<ActivatingPolicyIdProviderKey>();
}
PolicyIdHolder &selectedPolicyIdProvider(AppContainer &container) {
  return container.get<SelectedPolicyIdProviderKey>();
}
PolicyListNotifier &policyListProvider(AppContainer &container) { return container.get<PolicyListProviderKey>(); }
ResolvedPolicy &activePolicyProvider(AppContainer &container) { return container.get<ActivePolicyProviderKey>(); }
ResolvedPolicy &selectedPolicyProvider(AppContainer &container) { return container.get<SelectedPolicyProviderKey>(); }
PolicyDraftNotifier &policyDraftProvider(AppContainer &container) { return container.get<PolicyDraftProviderKey>(); }
// Has no key of its own: the answer is computed from the draft at each call, so there is no stored
// flag to keep in step.
bool policyDirtyProvider(AppContainer &container) { return policyDraftProvider(container).isDirty(); }
PolicySaveFlag &policySaveInProgressProvider(AppContainer &container) {
  return container.get<PolicySaveInProgressProviderKey>();
}
PolicyEditorActions &policyEditorActionsProvider(AppContainer &container) {
  return container.get<PolicyEditorActionsProviderKey>();
}

} // namespace zarv
