#pragma once

// One row of the node-groups list and the list's column header. The card
// shows what it is given; the page computes the figures and owns the actions.

#include "features/node_groups/models/node_groups_view.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace zarv {

class OverflowTooltipText;

// Fixed column widths; the countries take the rest.
struct NodeGroupColumns {
  static constexpr int name = 210;
  static constexpr int nodes = 95;
  static constexpr int strategy = 160;
  static constexpr int actions = 112;
  static constexpr int padding = 12;
  static constexpr int minListWidth = 880;
};

// A 30 x 30 icon button with a tooltip.
class NodeGroupActionButton : public QAbstractButton {
  Q_OBJECT
public:
  NodeGroupActionButton(const QString &icon, const QColor &color, QWidget *parent = nullptr);
  void setIcon(const QString &icon) { m_icon = icon; update(); }
  QString iconName() const { return m_icon; }
  void setColor(const QColor &color) { m_color = color; update(); }
  QColor color() const { return m_color; }
  QSize sizeHint() const override { return {30, 30}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString m_icon;
  QColor m_color;
};

// The member countries as flags, wrapping to more lines when narrow.
class NodeGroupCountryFlags : public QWidget {
  Q_OBJECT
public:
  explicit NodeGroupCountryFlags(QWidget *parent = nullptr);
  void setCountries(const QList<NodeGroupCountryCount> &countries);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 20}; }

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  int arrange(int width, bool move) const;
  QList<QWidget *> m_flags;
};

class NodeGroupListHeader : public QWidget {
  Q_OBJECT
public:
  explicit NodeGroupListHeader(QWidget *parent = nullptr);
  void retranslate();

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QList<OverflowTooltipText *> m_titles;
};

class NodeGroupCard : public QWidget {
  Q_OBJECT
public:
  using Action = std::function<void()>;

  NodeGroupCard(const NodeGroup &group, const NodeGroupFigures &figures, bool current, Action onUse, Action onEdit,
                Action onDelete, QWidget *parent = nullptr);

  bool isCurrent() const { return m_current; }
  int nodeCount() const { return m_nodeCount; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  bool m_current;
  int m_nodeCount;
};

} // namespace zarv
