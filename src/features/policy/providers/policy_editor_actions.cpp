#include "features/policy/providers/policy_editor_actions.h"

#include "features/policy/providers/policy_discard_prompt.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_save_flag.h"

#include <QCoroTask>

namespace zarv {

PolicyEditorActions::PolicyEditorActions(PolicyDraftNotifier &draft, PolicyListNotifier &list, PolicySaveFlag &saving,
                                         PolicyIdHolder &selectedId)
    : m_draft(draft), m_list(list), m_saving(saving), m_selectedId(selectedId) {}

PolicyEditorActions::~PolicyEditorActions() { m_state->disposed = true; }

std::optional<Policy> PolicyEditorActions::save() {
  const PolicyDraftNotifier::DraftRef draft = m_draft.value();
  if (m_state->disposed || m_saving.value() || !draft || !draft->isDirty()) {
    return std::nullopt;
  }
  m_saving.set(true);
  try {
    const Policy stored = m_list.save(*draft->policy);
    if (m_draft.markSaved(stored, draft)) {
      m_selectedId.set(stored.id);
    }
    m_saving.set(false);
    return stored;
  } catch (...) {
    m_saving.set(false);
    throw;
  }
}

QCoro::Task<bool> PolicyEditorActions::confirmDiscard(PolicyDiscardPrompt &prompt) {
  // Kept by the coroutine: the actions may be destroyed while the dialog waits.
  const std::shared_ptr<State> state = m_state;
  if (state->disposed || state->dialogOpen || m_saving.value()) {
    co_return false;
  }
  if (!m_draft.isDirty()) {
    co_return true;
  }
  state->dialogOpen = true;
  std::optional<bool> answer;
  try {
    answer = co_await prompt.ask();
  } catch (...) {
    state->dialogOpen = false;
    throw;
  }
  state->dialogOpen = false;
  if (state->disposed || !prompt.isShown() || answer != true) {
    co_return false;
  }
  m_draft.discard();
  co_return true;
}

} // namespace zarv
