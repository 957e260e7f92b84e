#pragma once

// The keyring could not do what was asked: it is locked, refused access or
// is not there at all. The message is the keyring's own error text; the
// user sees it after a line saying that secure storage is unavailable, so
// the cause stays visible.

#include "base/exceptions.h"

namespace zarv {

class KeyringException : public ZarvException {
public:
  enum class Kind {
    // No keyring service answers.
    missing,
    // The user or the keyring said no (a cancelled password prompt).
    refused,
    other,
  };

  explicit KeyringException(QString message, Kind kind = Kind::other)
      : ZarvException(std::move(message)), m_kind(kind) {}

  Kind kind() const { return m_kind; }
  QString toString() const override;

private:
  Kind m_kind;
};

// What a feature shows when its records cannot be had because of the
// keyring: the feature's own head ("Deployment needs the system keyring"),
// ": ", and what is wrong in the interface language, ending with the
// keyring's words where they add anything.
QString keyringProblemText(const QString &head, const KeyringException &error);

} // namespace zarv
