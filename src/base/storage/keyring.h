#pragma once

// The desktop keyring seen by the application: text values under text keys,
// private to this application. The real one talks to the Secret Service;
// tests put their own in its place.

#include <QCoroFwd>
#include <QString>

#include <optional>

namespace zarv {

// Whether the keyring can be used right now without the desktop asking the
// user anything.
enum class KeyringAccess {
  // Open: reads and writes go through silently.
  ready,
  // There, but locked or not set up yet: a write (or a read of a locked
  // entry) makes the desktop ask for a password.
  needsUser,
  // No keyring service answers at all: every call fails.
  missing,
};

struct KeyringStatus {
  KeyringAccess access = KeyringAccess::ready;
  // The service's own words for a keyring that is not ready; may be empty.
  QString detail;
};

class Keyring {
public:
  virtual ~Keyring() = default;

  // The value under `key`, or nullopt when there is no such entry.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an entry that does not exist succeeds.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Looks without touching any entry, so it never makes the desktop ask the
  // user. A keyring that cannot tell says ready.
  virtual QCoro::Task<KeyringStatus> status();
};

} // namespace zarv
