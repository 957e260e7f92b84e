#pragma once

#include "mihomo/mihomo_status.h"

#include <QString>

#include <chrono>

namespace zarv {

// What the home page and the sidebar's status card show of the connection.
struct DashboardVm {
  MihomoStatus status = MihomoStatus::disconnected;
  // Zero when not connected.
  std::chrono::seconds connectedDuration{0};
  // The current node group's name, else the current node's name, else empty.
  QString exitName;
  // Two-letter country code of the current node; empty when there is none.
  QString countryCode;
  // Whether a node group (rather than a single node) is the current exit.
  bool hasCurrentNodeGroup = false;
};

} // namespace zarv
