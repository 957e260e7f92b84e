#include "features/policy/providers/policy_editor_actions.h"

namespace zarv {

QCoro::Task<bool> PolicyEditorActions::confirmDiscard(QObject *) { co_return true; }

} // namespace zarv
