#include "core/mihomo/proxy_listener_settings_notifier.h"

#include "core/diagnostics/connection_log.h"
#include "core/exceptions.h"
#include "core/storage/app_storage.h"
#include "core/storage/box.h"

namespace zarv {

namespace {
const QString kMixedPortKey = QStringLiteral("mihomo_mixed_port");
}

ProxyListenerSettingsNotifier::ProxyListenerSettingsNotifier(AppStorage &storage, QObject *parent)
    : QObject(parent), m_storage(storage) {
  m_value = ProxyListenerSettings::load(m_storage);
  connect(m_storage.box(), &Box::keyChanged, this, [this](const QString &key) {
    if (key == QLatin1String(ProxyListenerSettings::kStorageKey) || key == kMixedPortKey) {
      reload();
    }
  });
}

void ProxyListenerSettingsNotifier::reload() {
  try {
    m_value = ProxyListenerSettings::load(m_storage);
  } catch (const std::exception &error) {
    // A value of the wrong type keeps the last good settings.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     QStringLiteral("Unreadable listener settings: ") + describeException(error));
    return;
  }
  Q_EMIT changed(m_value);
}

} // namespace zarv
