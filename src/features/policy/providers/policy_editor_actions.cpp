#include "features/policy/providers/policy_editor_actions.h"

#include "features/policy/providers/policy_discard_prompt.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_save_flag.h"

namespace zarv {

PolicyEditorActions::PolicyEditorActions(PolicyDraftNotifier &draft, PolicyListNotifier &list, PolicySaveFlag &saving,
                                         PolicyIdHolder &selectedId)
    : m_draft(&draft), m_list(&list), m_saving(&saving), m_selectedId(&selectedId) {}

PolicyEditorActions::~PolicyEditorActions() { m_state->disposed = true; }

bool PolicyEditorActions::isDirty() const { return m_draft && m_draft->isDirty(); }

QCoro::Task<std::optional<Policy>> PolicyEditorActions::save() {
  if (!m_draft || m_state->disposed || m_saving->value()) {
    co_return std::nullopt;
  }
  const PolicyDraftNotifier::DraftRef draft = m_draft->value();
  if (!draft || !draft->isDirty()) {
    co_return std::nullopt;
  }
  // Kept by the coroutine: the actions may be destroyed while the write runs.
  const std::shared_ptr<State> state = m_state;
  m_saving->setValue(true);
  Policy stored;
  PolicyWrite write;
  try {
    stored = m_list->save(*draft->policy);
    write = m_list->lastWrite();
  } catch (...) {
    m_saving->setValue(false);
    throw;
  }
  // The draft stays unsaved until the store has it: a write that fails
  // leaves the edits to save again.
  try {
    co_await write.stored();
  } catch (...) {
    if (!state->disposed) {
      m_saving->setValue(false);
    }
    throw;
  }
  if (state->disposed) {
    co_return stored;
  }
  if (m_draft->markSaved(stored, draft)) {
    m_selectedId->setValue(stored.id);
  }
  m_saving->setValue(false);
  co_return stored;
}

QCoro::Task<bool> PolicyEditorActions::confirmDiscard(QObject *context) {
  if (!isDirty() || !m_promptFactory) {
    // Nothing to confirm, or no way to ask: only a clean draft may be left.
    const bool busy = m_state->disposed || m_state->dialogOpen || (m_saving && m_saving->value());
    co_return !busy && !isDirty();
  }
  const std::unique_ptr<PolicyDiscardPrompt> prompt = m_promptFactory(context);
  co_return co_await confirmDiscard(*prompt);
}

QCoro::Task<bool> PolicyEditorActions::confirmDiscard(PolicyDiscardPrompt &prompt) {
  // Kept by the coroutine: the actions may be destroyed while the dialog waits.
  const std::shared_ptr<State> state = m_state;
  if (state->disposed || state->dialogOpen || (m_saving && m_saving->value())) {
    co_return false;
  }
  if (!isDirty()) {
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
  m_draft->discard();
  co_return true;
}

} // namespace zarv
