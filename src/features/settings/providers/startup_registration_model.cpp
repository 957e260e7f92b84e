/*
 * Keeps three things in step: the system's startup registration, the stored mirror and the state
 * shown. Both read() and change() ask the service first, then update the mirror and the state, and
 * then emit changed().
 */
#include "features/settings/providers/startup_registration_model.h"

#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "features/settings/services/startup_registration_service.h"

#include <QCoroTask>

namespace zarv {

StartupRegistrationModel::StartupRegistrationModel(StartupRegistrationService &service, AppStorage &storage,
                                                   QObject *parent)
    : QObject(parent), m_service(service), m_storage(storage) {}

bool StartupRegistrationModel::displayedValue() const { return m_state.value_or(m_storage.launchAtStartup()); }

void StartupRegistrationModel::read() {
  try {
    const bool enabled = m_service.isEnabled();
    // Stored before m_state is set, so an exception here counts as a failed read and leaves the
    // earlier state.
    m_storage.setLaunchAtStartup(enabled);
    m_state = enabled;
    m_readFailed = false;
  } catch (...) {
    m_readFailed = true;
  }
  Q_EMIT changed();
}

QCoro::Task<void> StartupRegistrationModel::change(bool value) {
  bool confirmed = false;
  try {
    if (value ? m_service.enable() : m_service.disable()) {
      // Success needs both a true result and a matching read-back; otherwise mirror and state stay
      // untouched.
      confirmed = m_service.isEnabled() == value;
    }
  } catch (...) {
    confirmed = false;
  }
  if (!confirmed) {
    throw StateError(QStringLiteral("Unable to update the system startup entry"));
  }
  m_storage.setLaunchAtStartup(value);
  m_state = value;
  Q_EMIT changed();
  co_return;
}

} // namespace zarv
