#pragma once

// The editor's working copy of one policy next to the version it started
// from. Records are shared so that "the same record" can be told apart from
// "an equal record" when a save finishes while the user edits on.

#include "features/policy/models/policy.h"

#include <memory>

namespace zarv {

struct PolicyDraft {
  std::shared_ptr<const Policy> policy;
  std::shared_ptr<const Policy> savedPolicy;

  // A draft of `policy` with itself as the saved version.
  static std::shared_ptr<const PolicyDraft> fresh(const Policy &policy);

  // Unsaved: never saved (no id), or name, description, emoji, the number of
  // rules or any rule's type, value, action, DNS mode, network or port
  // differ. Rule ids are not compared: regenerated built-ins are no change.
  bool isDirty() const;
};

} // namespace zarv
