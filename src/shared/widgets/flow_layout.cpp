/*
 * Breaks a list of layout items into lines and places them, sharing spare width among the items
 * that may grow. Both heightForWidth and setGeometry go through arrange, the first only to measure
 * and the second to place, so the height announced and the height used follow the same rules. The
 * layout owns its items from addItem until takeAt hands them back or the destructor deletes them.
 */
#include "shared/widgets/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace zarv {

namespace {

// The width an item takes at least on its line: its preferred width, never
// less than it must have.
int baseWidth(const QLayoutItem *item) {
  return std::max(item->sizeHint().width(), item->minimumSize().width());
}

bool grows(const QLayoutItem *item) {
  // Tests the expand bit, so a merely Preferred widget keeps its base width, as do spacers and
  // nested layouts, which have no widget.
  return item->widget() != nullptr && (item->widget()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
}

} // namespace

FlowLayout::FlowLayout(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  // Ends when takeAt returns null for the empty list. Deleting a widget's item leaves the widget
  // itself to its parent.
  while (QLayoutItem *item = takeAt(0)) {
    delete item;
  }
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) {
    return nullptr;
  }
  return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // The widest single item: everything else can go onto another line.
  QSize size;
  for (const QLayoutItem *item : m_items) {
    if (!item->isEmpty()) {
      size = size.expandedTo(QSize(item->minimumSize().width(), item->sizeHint().height()));
    }
  }
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
  // Everything on one line.
  int width = 0;
  int height = 0;
  for (const QLayoutItem *item : m_items) {
    if (item->isEmpty()) {
      continue;
    }
    width += (width > 0 ? m_spacing : 0) + baseWidth(item);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins margins = contentsMargins();
  return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Takes the margins off the rectangle first and adds the vertical ones back to the result. Hidden
// items take neither width nor spacing.
int FlowLayout::arrange(const QRect &rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  QList<QList<QLayoutItem *>> lines{{}};
  int used = 0;
  for (QLayoutItem *item : m_items) {
    if (item->isEmpty()) {
      continue;
    }
    const int width = std::min(baseWidth(item), area.width());
    // In a width of 100 with spacing 6, items of 40, 40 and 30 break after the second: 40 + 6 + 40
    // = 86 fits, 86 + 6 + 30 = 122 does not. The first item of a line is always accepted, cut to
    // the line's width if need be.
    if (!lines.last().isEmpty() && used + m_spacing + width > area.width()) {
      lines.append(QList<QLayoutItem *>());
      used = 0;
    }
    used += (lines.last().isEmpty() ? 0 : m_spacing) + width;
    lines.last().append(item);
  }
  if (lines.last().isEmpty()) {
    lines.removeLast();
  }
  m_lines = static_cast<int>(lines.size());
  const bool rightToLeft = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
  int y = area.top();
  for (const QList<QLayoutItem *> &line : lines) {
    int taken = 0;
    int growing = 0;
    for (const QLayoutItem *item : line) {
      taken += std::min(baseWidth(item), area.width());
      growing += grows(item) ? 1 : 0;
    }
    taken += m_spacing * (static_cast<int>(line.size()) - 1);
    int spare = std::max(0, area.width() - taken);
    // The widths first: an item whose height follows its width (a text of
    // several lines) is as high as it needs at the width it gets.
    QList<int> widths;
    QList<int> heights;
    int lineHeight = 0;
    for (const QLayoutItem *item : line) {
      int width = std::min(baseWidth(item), area.width());
      if (grows(item) && growing > 0) {
        // Dividing what is left by the growers still to come loses no pixel to rounding: a spare
        // of 15 for two gives 7, then 8. What an item refuses at its maximum goes to the growers
        // after it.
        const int share = spare / growing;
        width = std::min(width + share, std::max(width, item->maximumSize().width()));
        spare -= width - std::min(baseWidth(item), area.width());
        --growing;
      }
      const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
      widths.append(width);
      heights.append(height);
      lineHeight = std::max(lineHeight, height);
    }
    if (apply) {
      int x = area.left();
      for (int i = 0; i < line.size(); ++i) {
        const QRect box(x, y + (lineHeight - heights[i]) / 2, widths[i], heights[i]);
        // Positions are computed left to right and mirrored here: in an area of 100, a box of 40
        // at 0 moves to 60.
        line[i]->setGeometry(QStyle::visualRect(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, area, box));
        x += widths[i] + m_spacing;
      }
    }
    y += lineHeight + m_lineSpacing;
  }
  const QMargins margins = contentsMargins();
  // The loop adds a line gap after the last line as well, so one is taken off; with no visible
  // items only the margins remain.
  return (lines.isEmpty() ? 0 : y - m_lineSpacing - area.top()) + margins.top() + margins.bottom();
}

} // namespace zarv
