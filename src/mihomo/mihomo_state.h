#pragma once

// The proxy core's state as the rest of the application sees it. Only the
// core bridge publishes it (start-up may publish an error through the
// bridge's notifier); pages, the sidebar, the tray and connection control
// follow it.

#include "mihomo/mihomo_status.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace zarv {

struct MihomoState {
  MihomoStatus status = MihomoStatus::disconnected;
  // The text form of the last failure (error), or of the failing health
  // check (recovering).
  std::optional<QString> errorMessage;
  // Local time at which the core last became connected.
  std::optional<QDateTime> connectedSince;
  std::optional<QString> version;
  bool tunEnabled = false;
  // The TUN guard's protection; always false on Linux.
  bool protectionActive = false;
  // The failing health check was the proxy-exit check.
  bool egressFailed = false;

  // What copyWith changes besides the status; unset fields keep their value.
  struct Changes {
    std::optional<QString> errorMessage;
    bool clearError = false; // also clears egressFailed
    std::optional<QDateTime> connectedSince;
    bool clearConnectedSince = false;
    std::optional<QString> version;
    std::optional<bool> tunEnabled;
    std::optional<bool> egressFailed;
  };

  // The initial value, published again after every stop.
  static MihomoState initial() { return {}; }

  MihomoState copyWith(MihomoStatus newStatus, const Changes &changes) const;
  MihomoState copyWith(MihomoStatus newStatus) const;
};

} // namespace zarv

Q_DECLARE_METATYPE(zarv::MihomoState)
