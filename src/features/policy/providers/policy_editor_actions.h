#pragma once

// Saving the draft and guarding every action that would drop unsaved edits
// (selecting, creating or importing a policy, deleting the edited one,
// restoring the built-ins, leaving the policies page).

#include "features/policy/models/policy.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace zarv {

class PolicyDiscardPrompt;
class PolicyDraftNotifier;
class PolicyIdHolder;
class PolicyListNotifier;
class PolicySaveFlag;

class PolicyEditorActions {
public:
  // Makes the unsaved-changes dialog for the view that asks. Installed by the
  // interface layer, which owns the dialogs.
  using PromptFactory = std::function<std::unique_ptr<PolicyDiscardPrompt>(QObject *context)>;

  PolicyEditorActions(PolicyDraftNotifier &draft, PolicyListNotifier &list, PolicySaveFlag &saving,
                      PolicyIdHolder &selectedId);
  // Marks the actions disposed: a guard still waiting for its dialog then
  // refuses without touching anything.
  virtual ~PolicyEditorActions();
  PolicyEditorActions(const PolicyEditorActions &) = delete;
  PolicyEditorActions &operator=(const PolicyEditorActions &) = delete;

  // Stores a dirty draft and, once the store has it, makes it the selected,
  // clean draft. None when there is nothing to save or a save already runs;
  // a failure (a refused policy at once, a refused write when it ends)
  // leaves the draft dirty and reaches the caller.
  QCoro::Task<std::optional<Policy>> save();

  // True when the caller may proceed and drop the draft (discarded here when
  // the user agreed). Refuses while a save runs or the dialog is already
  // open. `context` is the view that asks; without a prompt factory unsaved
  // changes cannot be confirmed and the answer is no.
  virtual QCoro::Task<bool> confirmDiscard(QObject *context);
  QCoro::Task<bool> confirmDiscard(PolicyDiscardPrompt &prompt);
  void setPromptFactory(PromptFactory factory) { m_promptFactory = std::move(factory); }

protected:
  // For stand-ins that answer the guard themselves: nothing to save, and
  // nothing unsaved to confirm.
  PolicyEditorActions() = default;

private:
  struct State {
    bool disposed = false;
    bool dialogOpen = false;
  };
  bool isDirty() const;

  PolicyDraftNotifier *m_draft = nullptr;
  PolicyListNotifier *m_list = nullptr;
  PolicySaveFlag *m_saving = nullptr;
  PolicyIdHolder *m_selectedId = nullptr;
  PromptFactory m_promptFactory;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zarv
