#pragma once

// What the configuration writer reads of a node group: the node-group record
// of the nodes feature is turned into this when the document is built.

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

struct DocumentNodeGroup {
  std::optional<qint64> id; // none for a group not saved yet
  QString name;
  // The core's proxy-group type of the group's strategy: "url-test" (least
  // ping), "fallback" or "load-balance".
  QString coreGroupType = QStringLiteral("url-test");
  QList<qint64> nodeIds; // member order
  QString healthCheckUrl;
  int intervalSeconds = 300;
  int toleranceMs = 50;

  bool operator==(const DocumentNodeGroup &other) const = default;
};

} // namespace zarv
