#pragma once

// Saving the draft and guarding every action that would drop unsaved edits.

#include "features/policy/models/policy.h"

#include <QCoroFwd>

#include <memory>
#include <optional>

namespace zarv {

class PolicyDiscardPrompt;
class PolicyDraftNotifier;
class PolicyIdHolder;
class PolicyListNotifier;
class PolicySaveFlag;

class PolicyEditorActions {
public:
  PolicyEditorActions(PolicyDraftNotifier &draft, PolicyListNotifier &list, PolicySaveFlag &saving,
                      PolicyIdHolder &selectedId);
  // Marks the actions disposed: a guard still waiting for its dialog then
  // refuses without touching anything.
  ~PolicyEditorActions();
  PolicyEditorActions(const PolicyEditorActions &) = delete;
  PolicyEditorActions &operator=(const PolicyEditorActions &) = delete;

  // Stores a dirty draft and makes it the selected, clean draft. None when
  // there is nothing to save or a save already runs; a failure leaves the
  // draft dirty and reaches the caller.
  std::optional<Policy> save();
  // True when the caller may proceed and drop the draft (discarded here when
  // the user agreed). Refuses while a save runs or the dialog is already open.
  QCoro::Task<bool> confirmDiscard(PolicyDiscardPrompt &prompt);

private:
  struct State {
    bool disposed = false;
    bool dialogOpen = false;
  };
  PolicyDraftNotifier &m_draft;
  PolicyListNotifier &m_list;
  PolicySaveFlag &m_saving;
  PolicyIdHolder &m_selectedId;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zarv
