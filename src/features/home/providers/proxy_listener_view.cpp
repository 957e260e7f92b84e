/*
 * Turns the saved listener settings, the two ports and the loaded addresses into the strip's texts
 * and options, and turns a dropdown choice back into settings. Both directions use the same exact
 * text match, so an address outside the loaded list is shown as unavailable and is refused as a
 * choice.
 */
#include "features/home/providers/proxy_listener_view.h"

#include "base/i18n/app_i18n.h"

namespace zarv {

namespace {

bool loaded(const std::vector<LanProxyAddress> &addresses, const QString &address) {
  for (const LanProxyAddress &entry : addresses) {
    if (entry.address == address) {
      return true;
    }
  }
  return false;
}

} // namespace

ProxyListenerView proxyListenerView(const ProxyListenerSettings &settings, int mixedPort,
                                    const std::vector<LanProxyAddress> &addresses,
                                    std::optional<MihomoStatus> status, bool updating, const QString &language,
                                    std::optional<int> listeningPort) {
  ProxyListenerView view;
  // While a core runs, its port is the one that works; a port saved since
  // then takes over at the next connection.
  const QString port = QString::number(listeningPort.value_or(mixedPort));
  // With 7890 listening and 7891 saved, the addresses show 7890 and the notice names 7891. Without
  // a listening port the saved one is shown and there is no notice.
  if (listeningPort && *listeningPort != mixedPort) {
    view.pendingPortNotice = pickUtf8(language, "Port %1 is saved and takes effect at the next connection.",
                                      "端口 %1 已保存，将在下次连接时生效。")
                                 .arg(mixedPort);
  }
  view.busy = updating || status == MihomoStatus::connecting || status == MihomoStatus::disconnecting;
  view.localAddress = QStringLiteral("127.0.0.1:") + port;
  view.selectedLanAddress = settings.lanEnabled ? settings.lanAddress : QString();
  view.available = !view.selectedLanAddress.isEmpty() && loaded(addresses, view.selectedLanAddress);
  if (view.available) {
    view.lanCopyText = view.selectedLanAddress + QLatin1Char(':') + port;
  }
  view.options.append({QString(), pickUtf8(language, "Disabled", "不启用"), std::nullopt, true});
  // The saved address keeps a disabled entry when the list lacks it, so the selected value still
  // has a matching option. This also happens while the list is empty because it is still loading.
  if (!view.selectedLanAddress.isEmpty() && !view.available) {
    const QString field = view.selectedLanAddress + QLatin1Char(':') + port;
    view.options.append(
        {view.selectedLanAddress, field + QStringLiteral(" · ") + pickUtf8(language, "Unavailable", "不可用"), field, false});
  }
  for (const LanProxyAddress &entry : addresses) {
    const QString field = entry.address + QLatin1Char(':') + port;
    view.options.append({entry.address, field + QStringLiteral(" · ") + entry.interfaceName, field, true});
  }
  view.lanOpen = settings.lanEnabled;
  if (view.lanOpen) {
    view.lanOpenNotice = pickUtf8(language, "Every device on your local network can use this proxy without a password.",
                                  "局域网内的任何设备都可以无需密码使用此代理。");
  }
  return view;
}

std::optional<ProxyListenerSettings> lanAddressChange(const ProxyListenerSettings &current,
                                                      const std::optional<QString> &choice,
                                                      const std::vector<LanProxyAddress> &addresses) {
  if (!choice) {
    return std::nullopt;
  }
  // An empty text is the value of the Disabled option and turns the listener off. It is tested
  // before the lookup, which would refuse it as an unknown address.
  if (choice->isEmpty()) {
    return current.copyWith(false);
  }
  if (!loaded(addresses, *choice)) {
    return std::nullopt;
  }
  return current.copyWith(true, *choice);
}

} // namespace zarv
