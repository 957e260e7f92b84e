/*
 * Pairs each shared policy object with a key type and an accessor function. A key names the class
 * it stands for and carries a text name; the accessor takes the container and returns a reference
 * to the object under that key. Callers go through the accessors, after registerPolicyProviders
 * has supplied the factories.
 */
#pragma once

// Routing policies: the active, activating and selected policy ids, the
// policy list, the policies those ids resolve to, and the editor's draft,
// save flag and actions.

namespace zarv {

// Declarations are enough here because the classes appear only in aliases and references. Code
// that calls their methods must include their own headers.
class AppContainer;
class PolicyDraftNotifier;
class PolicyEditorActions;
class PolicyIdHolder;
class PolicyListNotifier;
class PolicySaveFlag;
class ResolvedPolicy;

// Three keys share the type PolicyIdHolder, so the key type, not the object's class, tells the
// active, activating and selected ids apart.
struct ActivePolicyIdProviderKey {
  using Type = PolicyIdHolder;
  static constexpr const char *name = "activePolicyIdProvider";
};
struct ActivatingPolicyIdProviderKey {
  using Type = PolicyIdHolder;
  static constexpr const char *name = "activatingPolicyIdProvider";
};
struct SelectedPolicyIdProviderKey {
  using Type = PolicyIdHolder;
  static constexpr const char *name = "selectedPolicyIdProvider";
};
struct PolicyListProviderKey {
  using Type = PolicyListNotifier;
  static constexpr const char *name = "policyListProvider";
};
// Resolves the active id against the policy list; the next key does the same for the selected id.
struct ActivePolicyProviderKey {
  using Type = ResolvedPolicy;
  static constexpr const char *name = "activePolicyProvider";
};
struct SelectedPolicyProviderKey {
  using Type = ResolvedPolicy;
  static constexpr const char *name = "selectedPolicyProvider";
};
struct PolicyDraftProviderKey {
  using Type = PolicyDraftNotifier;
  static constexpr const char *name = "policyDraftProvider";
};
struct PolicySaveInProgressProviderKey {
  using Type = PolicySaveFlag;
  static constexpr const char *name = "policySaveInProgressProvider";
};
struct PolicyEditorActionsProviderKey {
  using Type = PolicyEditorActions;
  static constexpr const char *name = "policyEditorActionsProvider";
};

// Call this once the container exists and before using the accessors below, which look up the keys
// it registers. The factories also use the storage and language providers.
void registerPolicyProviders(AppContainer &container);

// The reference belongs to the given container's object, so it must not be used after that object
// is gone.
PolicyIdHolder &activePolicyIdProvider(AppContainer &container);
PolicyIdHolder &activatingPolicyIdProvider(AppContainer &container);
PolicyIdHolder &selectedPolicyIdProvider(AppContainer &container);
PolicyListNotifier &policyListProvider(AppContainer &container);
ResolvedPolicy &activePolicyProvider(AppContainer &container);
ResolvedPolicy &selectedPolicyProvider(AppContainer &container);
PolicyDraftNotifier &policyDraftProvider(AppContainer &container);
// Derived from the draft; watch policyDraftProvider for its changes.
bool policyDirtyProvider(AppContainer &container);
PolicySaveFlag &policySaveInProgressProvider(AppContainer &container);
PolicyEditorActions &policyEditorActionsProvider(AppContainer &container);

} // namespace zarv
