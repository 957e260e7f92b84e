#pragma once

// The state of the launch-at-login row: the registration as read from the
// system (none until read), whether the last read failed, and the change of
// the registration, which is confirmed by reading it back.

#include <QObject>

#include <qcoro/qcorofwd.h>

#include <optional>

namespace zarv {

class AppStorage;
class StartupRegistrationService;

class StartupRegistrationModel : public QObject {
  Q_OBJECT
public:
  StartupRegistrationModel(StartupRegistrationService &service, AppStorage &storage, QObject *parent = nullptr);

  std::optional<bool> state() const { return m_state; }
  bool readFailed() const { return m_readFailed; }
  // What the switch shows: the state read, else the stored mirror.
  bool displayedValue() const;
  // The switch takes changes only once the state has been read.
  bool canChange() const { return m_state.has_value(); }

  // Reads the registration; the answer is stored as "launch_at_startup".
  void read();
  // Enables or disables the registration. Fails with StateError "Unable to
  // update the system startup entry" when the system did not take it.
  QCoro::Task<void> change(bool value);

Q_SIGNALS:
  void changed();

private:
  StartupRegistrationService &m_service;
  AppStorage &m_storage;
  std::optional<bool> m_state;
  bool m_readFailed = false;
};

} // namespace zarv
