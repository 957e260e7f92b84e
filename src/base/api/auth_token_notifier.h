#pragma once

// The bearer token of the web API, or none. Nothing in the application sets
// one yet; the client sends it only when present, and an unauthorised answer
// clears it.

#include <QObject>
#include <QString>

#include <optional>

namespace zarv {

class AuthTokenNotifier : public QObject {
  Q_OBJECT
public:
  AuthTokenNotifier() = default;

  const std::optional<QString> &token() const { return m_token; }
  void setToken(std::optional<QString> token);

Q_SIGNALS:
  void changed();

private:
  std::optional<QString> m_token;
};

} // namespace zarv
