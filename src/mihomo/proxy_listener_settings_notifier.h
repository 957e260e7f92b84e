#pragma once

// The stored listener settings, published again whenever the settings box
// changes "proxy_listeners_v1" or the mixed port.

#include "base/storage/setting_key.h"
#include "mihomo/proxy_listener_settings.h"

#include <QObject>

namespace zarv {

class AppStorage;

namespace setting {
inline constexpr SettingKey<OrderedJson> proxyListeners{"proxy_listeners_v1"};
} // namespace setting

class ProxyListenerSettingsNotifier : public QObject {
  Q_OBJECT
public:
  explicit ProxyListenerSettingsNotifier(AppStorage &storage, QObject *parent = nullptr);

  // The stored settings (LAN off when nothing is stored) and their store.
  static ProxyListenerSettings read(const AppStorage &storage);
  static void write(AppStorage &storage, const ProxyListenerSettings &settings);

  const ProxyListenerSettings &value() const { return m_value; }

Q_SIGNALS:
  void changed(const zarv::ProxyListenerSettings &settings);

private:
  void reload();

  AppStorage &m_storage;
  ProxyListenerSettings m_value;
};

} // namespace zarv
