#pragma once

// One proxy node. Its share link is its definition; every other field is
// taken from the parsed link when the node is made, or is metadata.
// Immutable value: a change makes a new record through copyWith.

#include "base/json/json.h"
#include "base/text/utf8_text.h"
#include "features/nodes/models/node_ip_type.h"
#include "features/nodes/models/node_protocol.h"
#include "features/nodes/models/node_status.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zarv {

struct Node {
  qint64 id = 0;
  QString name;
  QString country;
  NodeProtocol protocol = NodeProtocol::unknown;
  NodeIpType ipType = NodeIpType::unknown;
  std::optional<int> riskScore;
  QString ipInfoSource;
  QString server;
  int port = 0;
  // Beside the port: the two fill one 8-byte slot of a record held by the
  // thousand.
  NodeStatus status = NodeStatus::unknown;
  qint64 monthlyLimit = 0;
  qint64 monthlyUsed = 0;
  std::optional<QDateTime> expiresAt;
  // Kept as UTF-8: the longest text of a node, held for every node of a list.
  Utf8Text link;
  // Latency convention: below 0 untested, 0 tested and failed, above 0 milliseconds.
  int pingLatencyMs = -1;
  int latencyMs = -1;
  std::optional<QDateTime> connectionTestedAt;
  QString connectionTestUrl;
  // The stored fields this version does not know (written by a newer one, or
  // by hand), as the compact text of a map in their stored order; empty when
  // there are none. Written back unchanged after the known ones.
  QByteArray otherFields;

  // The stored map, snake_case keys in a fixed order, then otherFields.
  OrderedJson toJson() const;
  // Lenient reader; throws FormatException only for a value of the wrong kind
  // where a number or a text is expected.
  static Node fromJson(const OrderedJson &map);

  // Named replacements. A field already set cannot be cleared, except the
  // risk score through clearRiskScore.
  struct Changes {
    std::optional<QString> name;
    std::optional<QString> country;
    std::optional<NodeIpType> ipType;
    std::optional<int> riskScore;
    std::optional<QString> ipInfoSource;
    std::optional<QString> link;
    std::optional<int> pingLatencyMs;
    std::optional<int> latencyMs;
    std::optional<QDateTime> connectionTestedAt;
    std::optional<QString> connectionTestUrl;
    std::optional<NodeStatus> status;
    bool clearRiskScore = false;
  };
  Node copyWith(const Changes &changes) const;

  // A stored `expired` or `disabled` stands; otherwise the last real-connection
  // result decides.
  NodeStatus effectiveStatus() const;
  bool isOnline() const { return effectiveStatus() == NodeStatus::active; }
  QString hostPort() const;
  // A successful real-connection test against exactly `url`, less than 24 hours
  // old and not in the future, on a node that is neither expired nor disabled.
  bool hasFreshSuccessfulConnectionTest(const QDateTime &now, const QString &url) const;

  bool operator==(const Node &other) const = default;
};

// ISO-8601 text as nodes store it: three fractional digits; "Z" for UTC.
QString nodeDateTimeText(const QDateTime &value);
std::optional<QDateTime> parseNodeDateTime(const QString &text);

} // namespace zarv
