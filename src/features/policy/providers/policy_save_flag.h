#pragma once

// True while the editor saves a policy; actions that would drop the draft
// refuse meanwhile.

#include "base/state/value_notifier.h"

namespace zarv {

class PolicySaveFlag : public ValueNotifier<bool> {
public:
  using ValueNotifier::ValueNotifier;
};

} // namespace zarv
