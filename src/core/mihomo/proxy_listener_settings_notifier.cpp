/*
 * Holds the current listener settings and announces them again when their stored value or the
 * mixed port changes. The constructor reads once and then listens to the settings box; reload
 * replaces the value and emits changed, or logs the error and stays silent.
 */
#include "core/mihomo/proxy_listener_settings_notifier.h"

#include "core/diagnostics/connection_log.h"
#include "core/exceptions.h"
#include "core/json/json.h"
#include "core/storage/app_storage.h"
#include "core/storage/box.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {
const QString kMixedPortKey = QStringLiteral("mihomo_mixed_port");
}

ProxyListenerSettingsNotifier::ProxyListenerSettingsNotifier(AppStorage &storage, QObject *parent)
    : QObject(parent), m_storage(storage) {
  m_value = read(m_storage);
  // Passing this as context ends the connection when the notifier is destroyed, so the lambda
  // cannot run on a dead object.
  connect(m_storage.box(), &Box::keyChanged, this, [this](const QString &key) {
    if (key == QLatin1String(kStorageKey) || key == kMixedPortKey) {
      reload();
    }
  });
}

ProxyListenerSettings ProxyListenerSettingsNotifier::read(const AppStorage &storage) {
  return storage.proxyListeners();
}

void ProxyListenerSettingsNotifier::write(AppStorage &storage, const ProxyListenerSettings &settings) {
  storage.setProxyListeners(settings);
}

void ProxyListenerSettingsNotifier::reload() {
  try {
    // The assignment happens only if read returns, so an exception leaves m_value untouched.
    m_value = read(m_storage);
  } catch (const std::exception &error) {
    // A value of the wrong type keeps the last good settings.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     QStringLiteral("Unreadable listener settings: ") + describeException(error));
    return;
  }
  // Emitted without comparing old and new: a port change leaves these settings equal, yet
  // receivers still have to hear of it.
  Q_EMIT changed(m_value);
}

} // namespace zarv
