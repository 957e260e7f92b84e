#pragma once

// The node lists box_writer writes through the node store in round r of its
// "nodes" run, shared with the test that kills it.

#include "features/nodes/models/node.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace zarv::test::rounds {

// Each node's server and name are its own; the name carries the round.
inline QList<Node> nodes(qint64 round, int count) {
  QList<Node> list;
  list.reserve(count);
  for (int i = 1; i <= count; ++i) {
    Node node;
    node.id = i;
    node.name = QStringLiteral("r%1-%2").arg(round).arg(i);
    node.server = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
    node.port = 443;
    node.protocol = NodeProtocol::trojan;
    node.link = QStringLiteral("trojan://pw@%1:443#%2").arg(node.server, node.name);
    list.append(node);
  }
  return list;
}

// The round a stored list was written in, when the list is one whole round's.
inline std::optional<qint64> roundOf(const QList<Node> &list, int count) {
  static const QRegularExpression name(QStringLiteral("^r(\\d+)-\\d+$"));
  if (list.isEmpty()) {
    return std::nullopt;
  }
  const QRegularExpressionMatch match = name.match(list.first().name);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const qint64 round = match.captured(1).toLongLong();
  if (list != nodes(round, count)) {
    return std::nullopt;
  }
  return round;
}

} // namespace zarv::test::rounds
