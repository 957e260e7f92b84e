#pragma once

// Whether the web API still accepts this client. It starts unknown and
// becomes loggedOut on the first unauthorised answer; nothing moves it back.

#include <QObject>

namespace zarv {

enum class AuthState { unknown, loggedOut };

class AuthStateNotifier : public QObject {
  Q_OBJECT
public:
  AuthStateNotifier() = default;

  AuthState state() const { return m_state; }
  void setState(AuthState state);

Q_SIGNALS:
  void changed();

private:
  AuthState m_state = AuthState::unknown;
};

} // namespace zarv
