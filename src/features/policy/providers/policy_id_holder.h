#pragma once

// A settable optional policy id: the active one, the one being activated, or
// the one shown in the editor.

#include "base/state/value_notifier.h"

#include <QtGlobal>

#include <optional>

namespace zarv {

class PolicyIdHolder : public ValueNotifier<std::optional<qint64>> {
public:
  using ValueNotifier::ValueNotifier;
};

} // namespace zarv
