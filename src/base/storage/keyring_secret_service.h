#pragma once

// The desktop keyring through the Secret Service (gnome-keyring, KWallet's
// Secret Service interface, ...), with the store's default options.
//
// There is deliberately no plain-file fallback: when no keyring answers,
// every call fails with the store's error rather than writing secrets to
// disk in the clear.

#include "base/storage/keyring.h"

namespace zarv {

class KeyringSecretService : public Keyring {
public:
  // Entries are grouped under this service name in the keyring.
  static const QString kDefaultService;

  explicit KeyringSecretService(QString service = kDefaultService);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  // Asks the session bus, never the keyring's entries: the Secret Service's
  // default collection, or on KDE the network wallet, open or not.
  QCoro::Task<KeyringStatus> status() override;

  // Loads the Secret Service library that the keyring's jobs open on their
  // first use. Called on a worker at start: the library and what it links
  // take milliseconds to load, which the window's thread would otherwise
  // spend in the middle of building the first page.
  static void loadLibraryEarly();

private:
  QString m_service;
};

} // namespace zarv
