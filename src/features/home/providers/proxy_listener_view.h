#pragma once

// The listener strip of the home page without its widgets: the local
// address, the LAN address choices, which controls are usable, what a choice
// in the LAN dropdown changes, and the notice that an open LAN listener takes
// no password.

#include "mihomo/lan_proxy_address.h"
#include "mihomo/mihomo_status.h"
#include "mihomo/proxy_listener_settings.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace zarv {

struct LanAddressOption {
  QString value; // empty: the listener off
  QString label;
  std::optional<QString> selectedLabel;
  bool enabled = true;
  bool operator==(const LanAddressOption &other) const = default;
};

struct ProxyListenerView {
  // A listener change is applied, or the core is connecting or disconnecting.
  bool busy = false;
  QString localAddress;       // "127.0.0.1:<port>"
  QString selectedLanAddress; // empty while the LAN listener is off
  bool available = false;     // the selected address is one of the machine's
  QString lanCopyText;        // "<address>:<port>" when available
  QList<LanAddressOption> options;
  // The LAN listener is on: every device of the network may use it.
  bool lanOpen = false;
  QString lanOpenNotice;
  // The saved port differs from the one the running core listens on: it
  // applies at the next connection. Empty otherwise.
  QString pendingPortNotice;
};

// `mixedPort` is the saved port; `listeningPort` the one the running core
// listens on (none without a running core). The addresses shown are the
// ones that work now.
ProxyListenerView proxyListenerView(const ProxyListenerSettings &settings, int mixedPort,
                                    const std::vector<LanProxyAddress> &addresses,
                                    std::optional<MihomoStatus> status, bool updating, const QString &language,
                                    std::optional<int> listeningPort = std::nullopt);

// The settings a dropdown choice asks for; none when the choice changes
// nothing (no value, or an address that is not among the loaded ones).
std::optional<ProxyListenerSettings> lanAddressChange(const ProxyListenerSettings &current,
                                                      const std::optional<QString> &choice,
                                                      const std::vector<LanProxyAddress> &addresses);

} // namespace zarv
