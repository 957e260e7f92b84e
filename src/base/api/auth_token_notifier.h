#pragma once

// The bearer token of the web API, or none. Nothing in the application sets
// one yet; the client sends it only when present, and an unauthorised answer
// clears it.

#include "base/state/value_notifier.h"

#include <QString>

#include <optional>

namespace zarv {

class AuthTokenNotifier : public ValueNotifier<std::optional<QString>> {
public:
  using ValueNotifier::ValueNotifier;

  const std::optional<QString> &token() const { return value(); }
  void setToken(std::optional<QString> token) { setValue(std::move(token)); }
};

} // namespace zarv
