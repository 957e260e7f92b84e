/*
 * Derives the next state as a modified copy: the new status goes in first, then the requested
 * changes, and the state it is called on stays as it was.
 */
#include "mihomo/mihomo_state.h"

namespace zarv {

MihomoState MihomoState::copyWith(MihomoStatus newStatus) const { return copyWith(newStatus, Changes()); }

MihomoState MihomoState::copyWith(MihomoStatus newStatus, const Changes &changes) const {
  MihomoState next = *this;
  next.status = newStatus;
  // clearError wins: an errorMessage or egressFailed set in the same Changes is then ignored.
  if (changes.clearError) {
    next.errorMessage.reset();
    next.egressFailed = false;
  } else {
    if (changes.errorMessage) {
      next.errorMessage = changes.errorMessage;
    }
    if (changes.egressFailed) {
      next.egressFailed = *changes.egressFailed;
    }
  }
  if (changes.clearConnectedSince) {
    next.connectedSince.reset();
  } else if (changes.connectedSince) {
    next.connectedSince = changes.connectedSince;
  }
  if (changes.version) {
    next.version = changes.version;
  }
  if (changes.tunEnabled) {
    next.tunEnabled = *changes.tunEnabled;
  }
  // Dropped on each copy, whatever the source state held; Changes has no field to carry it over.
  next.protectionActive = false;
  return next;
}

} // namespace zarv
