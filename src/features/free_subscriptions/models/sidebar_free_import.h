#pragma once

// The hand-over of a free import made from the sidebar's prompt, and the
// published progress of testing its nodes.

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

struct SidebarFreeImportRequest {
  QList<qint64> subscriptionIds;
  bool operator==(const SidebarFreeImportRequest &other) const = default;
};

enum class SidebarFreeImportPhase { idle, waiting, testing, complete, failed };

struct SidebarFreeImportStatus {
  SidebarFreeImportPhase phase = SidebarFreeImportPhase::idle;
  int total = 0;
  int reachable = 0;
  std::optional<qint64> recommendedSubscriptionId;
  std::optional<QString> error;

  bool operator==(const SidebarFreeImportStatus &other) const = default;
};

} // namespace zarv
