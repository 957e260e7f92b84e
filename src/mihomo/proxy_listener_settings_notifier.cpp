#include "mihomo/proxy_listener_settings_notifier.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/setting_bounds.h"

#include <nlohmann/json.hpp>

namespace zarv {

ProxyListenerSettingsNotifier::ProxyListenerSettingsNotifier(AppStorage &storage, QObject *parent)
    : QObject(parent), m_storage(storage) {
  // A value that cannot be read must not take Home (and Connect) with it:
  // the LAN listener stays off, as when nothing is stored.
  try {
    m_value = read(m_storage);
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     QStringLiteral("Unreadable listener settings: ") + describeException(error));
  }
  connect(m_storage.box(), &Box::keyChanged, this, [this](const QString &key) {
    if (setting::proxyListeners.is(key) || setting::mihomoMixedPort.is(key)) {
      reload();
    }
  });
}

ProxyListenerSettings ProxyListenerSettingsNotifier::read(const AppStorage &storage) {
  // Absent reads as the LAN listener off; so does a stored text far over
  // what the two settings take, which is set aside unread.
  Box *box = storage.box();
  const std::optional<OrderedJson> stored =
      box->getBounded(setting::proxyListeners.key(), kSmallSettingBytes, oversizedSettingReason(kSmallSettingBytes));
  if (stored && !stored->is_null() && !stored->is_object()) {
    // Of another kind (a list, a text): of no use, and the next change of
    // the listener would overwrite it. Kept aside and told; the listener
    // reads as off.
    try {
      box->setAside(setting::proxyListeners.key(), QStringLiteral("not a map"));
    } catch (const ZarvException &failure) {
      ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"), failure.message());
    }
    return ProxyListenerSettings();
  }
  return ProxyListenerSettings::fromJson(stored.value_or(OrderedJson()));
}

void ProxyListenerSettingsNotifier::write(AppStorage &storage, const ProxyListenerSettings &settings) {
  storage.write(setting::proxyListeners, settings.toJson());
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
