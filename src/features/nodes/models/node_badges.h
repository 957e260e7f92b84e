#pragma once

// What the small node badges show: texts and colours of a node's protocol,
// status, latencies, signal strength, exit-address risk and address type.
// Pure functions of the node and the interface language; the widgets only
// draw them.

#include "features/nodes/models/node.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace zarv {

// A text in the interface language: (English, Chinese) → text.
struct BadgeText {
  QString en;
  QString zh;
  QString in(const QString &language) const;
};

// Risk level of a node's exit address, from its 0..100 score.
enum class NodeIPRisk { pristine, clean, neutral, mild, elevated, extreme };

struct NodeIPRiskInfo {
  BadgeText label;
  BadgeText possibleEffect;
  QString band; // "0–9"
  QColor main;
  QColor edge;
};

// None outside 0..100 and for no score.
std::optional<NodeIPRisk> nodeIPRiskForScore(std::optional<int> score);
const NodeIPRiskInfo &nodeIPRiskInfo(NodeIPRisk risk);
inline constexpr NodeIPRisk kAllNodeIPRisks[] = {NodeIPRisk::pristine, NodeIPRisk::clean,    NodeIPRisk::neutral,
                                                 NodeIPRisk::mild,     NodeIPRisk::elevated, NodeIPRisk::extreme};
// The risk dot: its colours and its tooltip (the level's label, or "Risk unknown").
struct NodeIPRiskDot {
  QColor main;
  QColor edge;
  double glowAlpha = 0.7;
  BadgeText label;
};
NodeIPRiskDot nodeIPRiskDot(std::optional<int> score);
// The legend's lines, one per level, and its closing note.
struct NodeIPRiskLegendLine {
  QColor bullet;
  QString text; // band, two blanks, label, " — ", effect
};
QList<NodeIPRiskLegendLine> nodeIPRiskLegend(const QString &language);
BadgeText nodeIPRiskLegendNote();

// A pill: its text and colour.
struct NodePill {
  QString text;
  QColor color;
  bool emphasized = false;
};
QColor protocolColor(NodeProtocol protocol);
NodePill protocolPill(NodeProtocol protocol);
// `status` is the effective status; connected wins over every status.
NodePill statusPill(NodeStatus status, bool connected, const QString &language);

// "Residential" / "IDC" / "Unknown".
BadgeText nodeIPTypeLabel(NodeIpType type);

// The nodes table's latency cell: "—", "Timeout" or "42ms", coloured
// green below 100, amber below 200, red from 200.
struct LatencyText {
  QString text;
  QColor color;
};
LatencyText tableLatencyText(int latency, const QString &language);
// 0 (untested or failed) .. 4 bars from the real-connection latency.
int signalLevel(int latencyMs);

// The node-group editor's latency texts: "PING 42ms" and "Proxy latency 42ms",
// coloured green below 150, amber below 300, red from 300.
struct NodeGroupLatencyTexts {
  LatencyText ping;
  LatencyText connection;
};
NodeGroupLatencyTexts nodeGroupLatencies(const Node &node, const QString &language);

// The Region cell: the stored code ("—" when empty) in English, the country's
// Chinese name in Chinese.
BadgeText regionText(const QString &country);

// Flag asset of a country code: "gb" for " UK ", empty when not two letters a–z.
QString flagAssetCode(const QString &country);

} // namespace zarv
