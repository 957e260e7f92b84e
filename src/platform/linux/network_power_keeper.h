#pragma once

namespace zarv {

// Keeps the network adapters awake while the application runs. Only Windows
// has one; on Linux `networkPowerProvider` yields none.
class NetworkPowerKeeper {
public:
  virtual ~NetworkPowerKeeper() = default;
};

} // namespace zarv
