/*
 * Replaces or clears the token, signalling only when the value differs.
 */
#include "base/api/auth_token_notifier.h"

namespace zarv {

void AuthTokenNotifier::setToken(std::optional<QString> token) {
  if (token == m_token) {
    return;
  }
  m_token = std::move(token);
  Q_EMIT changed();
}

} // namespace zarv
