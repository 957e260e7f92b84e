#pragma once

#include <QString>

namespace zarv {

// The state of the proxy core, in this order; the names appear in the log.
enum class MihomoStatus { disconnected, connecting, connected, recovering, disconnecting, error };

inline QString mihomoStatusName(MihomoStatus status) {
  switch (status) {
  case MihomoStatus::disconnected:
    return QStringLiteral("disconnected");
  case MihomoStatus::connecting:
    return QStringLiteral("connecting");
  case MihomoStatus::connected:
    return QStringLiteral("connected");
  case MihomoStatus::recovering:
    return QStringLiteral("recovering");
  case MihomoStatus::disconnecting:
    return QStringLiteral("disconnecting");
  case MihomoStatus::error:
    return QStringLiteral("error");
  }
  return QString();
}

// Whether the core is up and carrying traffic, including while it recovers
// a lost outlet.
inline bool isMihomoRunning(MihomoStatus status) {
  return status == MihomoStatus::connected || status == MihomoStatus::recovering;
}

} // namespace zarv
