#pragma once

// What the policies page lets others ask of its editor. Until the policy
// editor exists nothing can be unsaved, so leaving is always allowed; the
// editor replaces this with its own answer.

#include <QCoroTask>

class QObject;

namespace zarv {

class PolicyEditorActions {
public:
  virtual ~PolicyEditorActions() = default;

  // True when the policies page may be left: nothing unsaved, or the user
  // chose to discard it. `context` is the view that asks (dialogs attach to it).
  virtual QCoro::Task<bool> confirmDiscard(QObject *context);
};

} // namespace zarv
