#pragma once

// The node badges: protocol and status pills, signal bars, the exit-address
// risk dot with its legend button, the flag tile and the node-group editor's
// latency texts. Each paints what node_badges decides; the nodes table uses
// the paint functions directly for its rows.

#include "features/nodes/models/node_badges.h"

#include <QWidget>

class QPainter;

namespace zarv {

// Returns the width used. A compact pill shrinks its text to fit `rect`.
qreal paintNodePill(QPainter &painter, const QRectF &rect, const NodePill &pill, bool compact,
                    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
QSizeF nodePillSize(const NodePill &pill, bool compact);
// Four bars, bottoms on `bottomLeft`'s line; 18 × 10 in all.
void paintSignalBars(QPainter &painter, const QPointF &bottomLeft, int level);
// The 10 px dot centred on `center`, with its glow.
void paintRiskDot(QPainter &painter, const QPointF &center, const NodeIPRiskDot &dot);
// The flag of a country code, 4:3, or the grey place-marker when the code is not two letters.
void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country);

class ProtocolBadge : public QWidget {
  Q_OBJECT
public:
  explicit ProtocolBadge(NodeProtocol protocol, QWidget *parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  NodePill m_pill;
};

class StatusBadge : public QWidget {
  Q_OBJECT
public:
  StatusBadge(NodeStatus status, bool connected, QWidget *parent = nullptr);
  QString text() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  NodeStatus m_status;
  bool m_connected;
};

class SignalBars : public QWidget {
  Q_OBJECT
public:
  explicit SignalBars(int level, QWidget *parent = nullptr);
  int level() const { return m_level; }
  QSize sizeHint() const override { return {18, 10}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int m_level;
};

class NodeIPRiskIndicator : public QWidget {
  Q_OBJECT
public:
  explicit NodeIPRiskIndicator(std::optional<int> score, QWidget *parent = nullptr);
  QSize sizeHint() const override { return {20, 22}; }

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  std::optional<int> m_score;
};

// "?" that explains the six risk levels on hover.
class NodeIPRiskLegendHelp : public QWidget {
  Q_OBJECT
public:
  explicit NodeIPRiskLegendHelp(QWidget *parent = nullptr);
  // The tooltip's rich text in the view's language.
  QString legendHtml() const;
  QSize sizeHint() const override { return {18, 18}; }

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};

// "PING 42ms   Proxy latency 42ms", each coloured by its latency.
class NodeGroupLatencies : public QWidget {
  Q_OBJECT
public:
  explicit NodeGroupLatencies(const Node &node, QWidget *parent = nullptr);
};

} // namespace zarv
