#pragma once

// The node badges: protocol and status pills, signal bars, the exit-address
// risk dot with its legend button and the node-group editor's latency texts.
// Each paints what node_badges decides; the nodes table uses the paint
// functions directly for its rows (the flag is shared/widgets' paintCountryFlag).

#include "features/nodes/models/node_badges.h"
#include "shared/widgets/plain_text_guard.h"

#include <QWidget>

class QLabel;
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

// The risk dot; its level's label is its tooltip and its accessible name
// from the start, in the view's language.
class NodeIPRiskIndicator : public QWidget {
  Q_OBJECT
public:
  explicit NodeIPRiskIndicator(std::optional<int> score, QWidget *parent = nullptr);
  QSize sizeHint() const override { return {20, 22}; }

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void refreshLabel();

  std::optional<int> m_score;
};

// "?" that explains the six risk levels on hover.
class NodeIPRiskLegendHelp : public QWidget {
  Q_OBJECT
public:
  explicit NodeIPRiskLegendHelp(QWidget *parent = nullptr);
  // The tooltip's markup in the view's language.
  ProgramMarkup legendMarkup() const;
  QSize sizeHint() const override { return {18, 18}; }

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};

// Where latency texts of the given sizes go in a row `width` wide, measured
// from the row's reading start: on one line 12 apart; a text that does not
// fit after the one before starts a line of its own, 2 below.
QList<QRectF> nodeGroupLatencyPlaces(const QList<QSizeF> &sizes, qreal width);

// "PING 42ms   Proxy latency 42ms", each coloured by its latency, 12 px
// apart; the second text goes to a line of its own (2 px below) when both do
// not fit the width the row is given.
class NodeGroupLatencies : public QWidget {
  Q_OBJECT
public:
  explicit NodeGroupLatencies(const Node &node, QWidget *parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void refreshTexts();
  // Places the texts for `width` (moving them when `move`); returns the height used.
  int arrange(int width, bool move) const;

  Node m_node;
  QList<QLabel *> m_texts;
};

} // namespace zarv
