#pragma once

// The draft the policies page edits. It follows the selected policy, but
// keeps unsaved edits when the list is republished or reloaded, or when the
// selection moves to the policy being edited.

#include "features/policy/providers/policy_draft.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zarv {

class PolicyIdHolder;
class ResolvedPolicy;

class PolicyDraftNotifier : public QObject {
  Q_OBJECT
public:
  using DraftRef = std::shared_ptr<const PolicyDraft>;

  PolicyDraftNotifier(PolicyIdHolder &selectedId, ResolvedPolicy &selectedPolicy, QObject *parent = nullptr);

  // None while no policy is selected.
  DraftRef value() const { return m_draft; }
  bool isDirty() const { return m_draft && m_draft->isDirty(); }

  // A fresh draft of the selected policy (works without a draft too).
  void discard();
  // Back to the draft's saved version.
  void undo();
  // A new or imported policy, its own saved version (dirty at once: no id).
  void startNew(const Policy &policy);
  void update(const Policy &policy);
  // Before the first catch-all rule when there is one, else at the end.
  void addRule(const Rule &rule);
  void updateRule(const QString &ruleId, const Rule &rule);
  void deleteRule(const QString &ruleId);
  // newIndex counts the dragged row still in place.
  void reorder(int oldIndex, int newIndex);
  // Adopts a finished save of `saved` (the draft that was saved) as `stored`;
  // false when the draft was replaced meanwhile.
  bool markSaved(const Policy &stored, const DraftRef &saved);

Q_SIGNALS:
  void changed();

private:
  void build();
  void publish(DraftRef draft);
  void replacePolicy(const Policy &policy);

  PolicyIdHolder &m_selectedId;
  ResolvedPolicy &m_selectedPolicy;
  DraftRef m_draft;
  std::optional<qint64> m_lastSelectedId;
};

} // namespace zarv
