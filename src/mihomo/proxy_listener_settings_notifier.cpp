#include "mihomo/proxy_listener_settings_notifier.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {
const QString kMixedPortKey = QStringLiteral("mihomo_mixed_port");
}

ProxyListenerSettingsNotifier::ProxyListenerSettingsNotifier(AppStorage &storage, QObject *parent)
    : QObject(parent), m_storage(storage) {
  m_value = read(m_storage);
  connect(m_storage.box(), &Box::keyChanged, this, [this](const QString &key) {
    if (key == QLatin1String(kStorageKey) || key == kMixedPortKey) {
      reload();
    }
  });
}

ProxyListenerSettings ProxyListenerSettingsNotifier::read(const AppStorage &storage) {
  // Absent reads as the LAN listener off.
  return ProxyListenerSettings::fromJson(
      storage.get<OrderedJson>(QLatin1String(kStorageKey)).value_or(OrderedJson()));
}

void ProxyListenerSettingsNotifier::write(AppStorage &storage, const ProxyListenerSettings &settings) {
  storage.box()->put(QLatin1String(kStorageKey), settings.toJson());
}

void ProxyListenerSettingsNotifier::reload() {
  try {
    m_value = read(m_storage);
  } catch (const std::exception &error) {
    // A value of the wrong type keeps the last good settings.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     QStringLiteral("Unreadable listener settings: ") + describeException(error));
    return;
  }
  Q_EMIT changed(m_value);
}

} // namespace zarv
