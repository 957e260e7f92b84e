#pragma once

// The policies page's operations that reach past the draft: saving (and
// letting a running connection take up the changed active policy), deleting,
// restoring the built-ins and the fresh policy of "New policy". The page runs
// the unsaved-changes guard and shows the messages; these do the work.
//
// The caller keeps the actions alive until a task ends (the page's coroutines
// hold them by a shared pointer), and a task may end after the user left the
// page: the actions share the connection rather than refer to the page's, so
// what was confirmed (a save, a restore) still reaches a running connection
// once the store has it.

#include "features/policy/models/policy.h"

#include <QCoroFwd>

#include <memory>
#include <optional>

namespace zarv {

class AppContainer;
class PolicyConnection;

class PolicyPageActions {
public:
  PolicyPageActions(AppContainer &container, std::shared_ptr<PolicyConnection> connection);

  // Saves the draft. None when nothing was saved. When the stored policy is
  // the one the connection uses (the fallback to the first policy included),
  // a running connection is reconfigured before this returns.
  QCoro::Task<std::optional<Policy>> save();
  // Activates the policy as stored; unsaved edits are not applied.
  QCoro::Task<void> activate(Policy policy);
  // Deletes a custom policy; when it was the selected one, the first policy
  // of the new list becomes selected (none when the list is empty). A
  // refusal throws at once; the task ends when the store has the change
  // (a write that fails throws then, and the list shows the policy again).
  QCoro::Task<void> remove(Policy policy);
  // Restores the built-ins, drops the draft's edits and reconfigures a
  // running connection when the active policy is a built-in.
  QCoro::Task<void> restoreBuiltins();

  // The draft of "New policy", in the given texts.
  static Policy newPolicy(const QString &name, const QString &description);

private:
  AppContainer &m_container;
  std::shared_ptr<PolicyConnection> m_connection;
};

} // namespace zarv
