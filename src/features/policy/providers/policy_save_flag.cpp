/*
 * Stores the flag and signals only when its value really changes.
 */
#include "features/policy/providers/policy_save_flag.h"

namespace zarv {

void PolicySaveFlag::set(bool value) {
  if (value == m_value) {
    return;
  }
  m_value = value;
  Q_EMIT changed();
}

} // namespace zarv
