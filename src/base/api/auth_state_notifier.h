#pragma once

// Whether the web API still accepts this client. It starts unknown and
// becomes loggedOut on the first unauthorised answer; nothing moves it back.

#include "base/state/value_notifier.h"

namespace zarv {

enum class AuthState { unknown, loggedOut };

class AuthStateNotifier : public ValueNotifier<AuthState> {
public:
  using ValueNotifier::ValueNotifier;

  AuthState state() const { return value(); }
  void setState(AuthState state) { setValue(state); }
};

} // namespace zarv
