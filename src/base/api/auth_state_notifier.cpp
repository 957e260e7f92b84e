/*
 * Stores a new state and signals only when it differs.
 */
#include "base/api/auth_state_notifier.h"

namespace zarv {

void AuthStateNotifier::setState(AuthState state) {
  if (state == m_state) {
    return;
  }
  m_state = state;
  Q_EMIT changed();
}

} // namespace zarv
