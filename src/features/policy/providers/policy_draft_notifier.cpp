/*
 * Drafts are never edited in place: an edit builds a new PolicyDraft and hands it to publish(),
 * which swaps the pointer and emits changed(). Edits go through replacePolicy(), which carries the
 * same savedPolicy record along, so markSaved() can tell by pointer whether the current draft
 * descends from the one that was saved. build() runs again on each change of the selected policy
 * and decides whether the present draft survives.
 */
#include "features/policy/providers/policy_draft_notifier.h"

#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/resolved_policy.h"

#include <algorithm>

namespace zarv {

PolicyDraftNotifier::PolicyDraftNotifier(PolicyIdHolder &selectedId, ResolvedPolicy &selectedPolicy, QObject *parent)
    : QObject(parent), m_selectedId(selectedId), m_selectedPolicy(selectedPolicy) {
  connect(&m_selectedPolicy, &ResolvedPolicy::changed, this, &PolicyDraftNotifier::build);
  build();
}

void PolicyDraftNotifier::build() {
  const std::optional<qint64> selectedId = m_selectedId.value();
  const std::optional<Policy> selected = m_selectedPolicy.value();
  if (m_draft && m_draft->isDirty()) {
    const bool sameSelection = selectedId == m_lastSelectedId;
    // A draft without an id matches no selection, so only an unchanged selection keeps it.
    const bool editingSelected = m_draft->policy->id && selected && m_draft->policy->id == selected->id;
    if (sameSelection || editingSelected) {
      m_lastSelectedId = selectedId;
      // The same pointer goes out again, so a save still running finds its own draft in
      // markSaved().
      publish(m_draft);
      return;
    }
  }
  m_lastSelectedId = selectedId;
  publish(selected ? PolicyDraft::fresh(*selected) : nullptr);
}

void PolicyDraftNotifier::publish(DraftRef draft) {
  m_draft = std::move(draft);
  Q_EMIT changed();
}

void PolicyDraftNotifier::discard() {
  const std::optional<Policy> selected = m_selectedPolicy.value();
  publish(selected ? PolicyDraft::fresh(*selected) : nullptr);
}

void PolicyDraftNotifier::undo() {
  if (!m_draft) {
    return;
  }
  publish(std::make_shared<const PolicyDraft>(PolicyDraft{m_draft->savedPolicy, m_draft->savedPolicy}));
}

void PolicyDraftNotifier::startNew(const Policy &policy) { publish(PolicyDraft::fresh(policy)); }

// Needs a draft: callers check m_draft first, since savedPolicy is read from it.
void PolicyDraftNotifier::replacePolicy(const Policy &policy) {
  publish(std::make_shared<const PolicyDraft>(
      PolicyDraft{std::make_shared<const Policy>(policy), m_draft->savedPolicy}));
}

void PolicyDraftNotifier::update(const Policy &policy) {
  if (m_draft) {
    replacePolicy(policy);
  }
}

void PolicyDraftNotifier::addRule(const Rule &rule) {
  if (!m_draft) {
    return;
  }
  // A rule after the catch-all would never match.
  QList<Rule> rules = m_draft->policy->rules;
  rules.insert(m_draft->policy->newRuleIndex(), rule);
  Policy::Changes changes;
  changes.rules = rules;
  replacePolicy(m_draft->policy->copyWith(changes));
}

void PolicyDraftNotifier::updateRule(const QString &ruleId, const Rule &rule) {
  if (!m_draft) {
    return;
  }
  QList<Rule> rules = m_draft->policy->rules;
  for (Rule &stored : rules) {
    if (stored.id == ruleId) {
      // Fields a newer version (or the user) stored with the rule stay with it.
      QByteArray otherFields = stored.otherFields;
      stored = rule;
      stored.otherFields = std::move(otherFields);
    }
  }
  Policy::Changes changes;
  changes.rules = rules;
  replacePolicy(m_draft->policy->copyWith(changes));
}

void PolicyDraftNotifier::deleteRule(const QString &ruleId) {
  if (!m_draft) {
    return;
  }
  QList<Rule> rules = m_draft->policy->rules;
  rules.removeIf([&ruleId](const Rule &r) { return r.id == ruleId; });
  Policy::Changes changes;
  changes.rules = rules;
  replacePolicy(m_draft->policy->copyWith(changes));
}

void PolicyDraftNotifier::reorder(int oldIndex, int newIndex) {
  if (!m_draft) {
    return;
  }
  QList<Rule> rules = m_draft->policy->rules;
  if (oldIndex < 0 || oldIndex >= rules.size()) {
    return;
  }
  // Taking the row out shifts later ones up by one: with A, B, C, reorder(0, 2) becomes 1 and
  // gives B, A, C.
  if (newIndex > oldIndex) {
    --newIndex;
  }
  const Rule moved = rules.takeAt(oldIndex);
  rules.insert(std::clamp(newIndex, 0, static_cast<int>(rules.size())), moved);
  Policy::Changes changes;
  changes.rules = rules;
  replacePolicy(m_draft->policy->copyWith(changes));
}

bool PolicyDraftNotifier::markSaved(const Policy &stored, const DraftRef &saved) {
  const DraftRef current = m_draft;
  // Edits and undo() keep the savedPolicy record, while fresh() allocates a new one, so even an
  // equal draft started since is refused.
  if (!current || !saved || current->savedPolicy != saved->savedPolicy) {
    return false;
  }
  auto storedRecord = std::make_shared<const Policy>(stored);
  // Still the very draft that was saved: one record takes both roles, which makes it clean.
  if (current == saved) {
    publish(std::make_shared<const PolicyDraft>(PolicyDraft{storedRecord, storedRecord}));
  } else {
    // Edits made while the save ran stay unsaved changes of the stored policy.
    Policy::Changes changes;
    // Without the stored id, a first save's later edits would stay dirty for good, and the next
    // save would be given another new id.
    changes.id = stored.id;
    publish(std::make_shared<const PolicyDraft>(
        PolicyDraft{std::make_shared<const Policy>(current->policy->copyWith(changes)), storedRecord}));
  }
  return true;
}

} // namespace zarv
