#pragma once

// The desktop keyring seen by the application: text values under text keys,
// private to this application. The real one talks to the Secret Service;
// tests put their own in its place.

#include <QCoroFwd>
#include <QString>

#include <optional>

namespace zarv {

class Keyring {
public:
  virtual ~Keyring() = default;

  // The value under `key`, or nullopt when there is no such entry.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an entry that does not exist succeeds.
  virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace zarv
