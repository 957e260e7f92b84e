/*
 * Draws the node table with its sortable header, hand-painted rows, row menu and page for an empty
 * list, all fed from one NodesTableModel. NodesTable passes nodes, current node and test state to
 * the model and turns presses, double clicks, keys and menu choices into calls of the handlers it
 * was given. New rows come back through the model's rowsApplied signal, upon which the columns are
 * measured again, the page is chosen and the height is set. The view divides its width among the
 * columns itself and hides whole columns when it is too narrow. Painting, tooltips and measuring
 * repeat the same fonts and paddings, and painting and hit testing share actionRect(), so a change
 * to one has to reach the others.
 */
#include "features/nodes/widgets/nodes_table.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "features/nodes/widgets/node_link_actions.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/cell_line.h"
#include "shared/widgets/country_flag_painter.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/text_line_ranges.h"
#include "shared/widgets/wrapped_label.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QPaintEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTextOption>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

namespace {

using Column = NodesTableModel::Column;

const QColor kTableMutedGrey = QColor::fromRgba(0xFF8A94A8);
const QColor kTableDeleteRed = QColor::fromRgba(0xFFEF4444);
const QColor kTableAccentBlue = QColor::fromRgba(0xFF3B82F6);

// Relative widths of the flexible columns; PING and the actions have fixed widths.
int relativeWidth(int column) {
  // The weights divide only the spare width, after each column has what it needs. With all
  // flexible columns shown they add up to 115, so 230 spare pixels give the name 52 and the region
  // 12.
  switch (column) {
  case Column::name:
    return 26;
  case Column::region:
    return 6;
  case Column::protocol:
    return 10;
  case Column::server:
    return 18;
  case Column::ipType:
    return 16;
  case Column::risk:
    return 11;
  case Column::connection:
    return 13;
  case Column::signal:
    return 6;
  case Column::status:
    return 9;
  default:
    break;
  }
  // Zero marks a column as not flexible. layoutColumns() and measureNeeds() test for it, so a
  // weight for the handle, ping or actions column would make them share it out and hide it like
  // the others.
  return 0;
}
// The ping column's least width; a longer translated word ("Timeout") widens it.
constexpr int kPingWidth = 52;
// The ping text is drawn 2 pixels in from the leading and 4 from the trailing side.
constexpr int kPingPadding = 6;
// Three buttons of 30 with two gaps of 2, as actionRect() places them.
constexpr int kActionsWidth = 94;
constexpr int kHandleWidth = 24;
// No flexible column gets narrower than this, however small the window.
constexpr int kColumnFloor = 24;

// Has to name the same columns as the click handler in NodesTableView. paintSection() and
// measureNeeds() reserve 14 pixels for the arrows of each column listed here.
bool sortable(int column) {
  return column == Column::region || column == Column::protocol || column == Column::ipType || column == Column::risk ||
         column == Column::ping || column == Column::connection;
}

// A small up/down arrow pair; the sorted direction's arrow is drawn alone.
void paintSortIcon(QPainter &painter, const QRectF &box, NodeLatencySort direction, const QColor &color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const QPointF c = box.center();
  // The tip is at y - 1 and the base at y + 2.5; y grows downwards, so the tip is on top. With y =
  // 10 the arrow covers 9 to 12.5.
  const auto up = [&](qreal y) {
    painter.drawPolygon(QPolygonF({QPointF(c.x() - 3, y + 2.5), QPointF(c.x() + 3, y + 2.5), QPointF(c.x(), y - 1)}));
  };
  const auto down = [&](qreal y) {
    painter.drawPolygon(QPolygonF({QPointF(c.x() - 3, y - 2.5), QPointF(c.x() + 3, y - 2.5), QPointF(c.x(), y + 1)}));
  };
  switch (direction) {
  case NodeLatencySort::none:
    up(c.y() - 3);
    down(c.y() + 3);
    break;
  case NodeLatencySort::ascending:
    up(c.y());
    break;
  case NodeLatencySort::descending:
    down(c.y());
    break;
  }
  painter.restore();
}

void paintDragHandle(QPainter &painter, const QRectF &box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTableMutedGrey);
  const QPointF c = box.center();
  // Six dots, 5 apart both ways around the centre: 2.5 to the left and right, and 5 above, level
  // and 5 below.
  for (int row = -1; row <= 1; ++row) {
    for (int col = 0; col < 2; ++col) {
      painter.drawEllipse(QPointF(c.x() - 2.5 + col * 5, c.y() + row * 5), 1.3, 1.3);
    }
  }
  painter.restore();
}

void paintSpinner(QPainter &painter, const QRectF &box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0xFF60A5FA), 2, Qt::SolidLine, Qt::RoundCap));
  // The angle comes from the clock, one turn a second, so no state is kept and all spinners turn
  // in step: 250 ms into a second gives 90 degrees. It moves only when something repaints the
  // view, which the timer in NodesTable does.
  const int start = int((QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000);
  // drawArc() counts in sixteenths of a degree and counter-clockwise, so the negative start makes
  // it turn clockwise. The arc of 270 degrees leaves a quarter open.
  painter.drawArc(box.adjusted(1, 1, -1, -1), -start * 16, 270 * 16);
  painter.restore();
}

// The row menu; an entry marked "danger" is drawn in red while enabled. The
// style sheet gives every entry the menu's text colour, so such an entry's
// text is drawn again here on the entry's own background.
class NodeRowMenu : public QMenu {
public:
  using QMenu::QMenu;
  // Must equal the side padding of QMenu::item in the style sheet of openContextMenu(), or the red
  // text would not lie where the menu drew its own.
  static constexpr int kItemPadding = 18;

protected:
  void paintEvent(QPaintEvent *event) override {
    QMenu::paintEvent(event);
    QPainter painter(this);
    for (QAction *action : actions()) {
      // A disabled entry keeps the grey that the style sheet gives it.
      if (!action->isEnabled() || !action->property("danger").toBool()) {
        continue;
      }
      const QRect area = actionGeometry(action);
      if (!event->rect().intersects(area)) {
        continue;
      }
      // Opaque and in the menu's own background colour: it covers the text already drawn, whose
      // edges would otherwise show around the red letters.
      painter.fillRect(area, QColor::fromRgba(0xFF0A1020));
      if (action == activeAction()) {
        // The fill above also covered the menu's highlight, so the entry under the pointer gets
        // one again, tinted red.
        painter.fillRect(area, AppTheme::withAlpha(kTableDeleteRed, 0.16));
      }
      painter.setFont(font());
      painter.setPen(kTableDeleteRed);
      painter.drawText(area.adjusted(kItemPadding, 0, -kItemPadding, 0),
                       int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)),
                       action->text());
    }
  }
};

// A cut name's tip: the name as the cell shows it (the display cut, without
// direction controls) in lines at most `width` wide, broken inside a word
// where one is wider, so that even a name without blanks stays within the
// window. Each line is its own run in the name's reading direction: a line
// feed ends a direction run, and a flag-first Arabic name reads from the
// right in a left-to-right tip as in a right-to-left one.
QString nameTip(const QString &name, int width) {
  return wrappedTooltip(drawnEmojiText(shownName(name)), width);
}

} // namespace

// The header: dark band, grey titles, sort direction icons.
class NodesTableHeader : public QHeaderView {
public:
  NodesTableHeader(NodesTableModel *model, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), m_model(model) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setFixedHeight(NodesTable::kHeaderHeight);
    // The user cannot drag a section wider; the widths come from layoutColumns() alone.
    setSectionResizeMode(QHeaderView::Fixed);
    setMinimumSectionSize(0);
    setMouseTracking(true);
  }

  // The legend button's place: the trailing end of the risk section, which
  // the title leaves free.
  QRect riskHelpRect() const {
    // In the header's viewport coordinates. A section at 400 that is 80 wide gives a button from
    // 458, which leaves 4 pixels at the end; right to left it starts at 404.
    const int x = sectionViewportPosition(Column::risk);
    const int width = sectionSize(Column::risk);
    if (layoutDirection() == Qt::RightToLeft) {
      return QRect(x + 4, 0, 18, height());
    }
    return QRect(x + width - 22, 0, 18, height());
  }

  // Shared by painting and measureNeeds(): a font set in only one of them would make the measured
  // widths wrong for the drawn titles.
  static QFont titleFont() {
    QFont font = AppTheme::uiFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
  }

protected:
  // Treats the title and its arrows as one block and aligns them together, so the position is
  // worked out by hand: first the block's width, then its left edge as in a left-to-right header,
  // then the mirrored edge where needed. Saves and restores the painter, which the header goes on
  // using for other sections.
  void paintSection(QPainter *painter, const QRect &rect, int logical) const override {
    painter->save();
    painter->fillRect(rect, QColor::fromRgba(0xFF0F1525));
    const QString title = m_model->headerData(logical, Qt::Horizontal).toString();
    if (!title.isEmpty()) {
      painter->setFont(titleFont());
      const int iconSpace = sortable(logical) ? 14 : 0;
      Qt::Alignment align = Qt::AlignLeft;
      if (logical == Column::ipType || logical == Column::risk || logical == Column::ping ||
          logical == Column::signal) {
        align = Qt::AlignHCenter;
      } else if (logical == Column::connection) {
        align = Qt::AlignRight;
      }
      // measureNeeds() counts the same paddings, 2 * 4 for the ping title and 20 for the others.
      const int pad = logical == Column::ping ? 4 : 10;
      QRect inner = rect.adjusted(pad, 0, -pad, 0);
      if (logical == Column::risk) {
        // Room for the legend button at the trailing end.
        inner = layoutDirection() == Qt::RightToLeft ? inner.adjusted(16, 0, 0, 0) : inner.adjusted(0, 0, -16, 0);
      }
      // The title gives way, not the arrows: in an inner width of 60 with 14 for the arrows, a
      // title 70 wide gets 46 and is elided below.
      const int textWidth = std::min(QFontMetrics(painter->font()).horizontalAdvance(title), inner.width() - iconSpace);
      const int block = textWidth + iconSpace;
      int left = inner.left();
      if (align & Qt::AlignHCenter) {
        left = inner.center().x() - block / 2;
      } else if (align & Qt::AlignRight) {
        left = inner.right() - block;
      }
      // For example, a block 40 wide at 10 in an inner box from 10 to 109 ends at 49, so it moves
      // to 10 + (109 - 49) = 70 and ends at 109.
      if (layoutDirection() == Qt::RightToLeft) {
        // Mirror the block inside the section (the inner box already is).
        left = inner.left() + (inner.right() - (left + block - 1));
        // Mirroring can shift a centred block by a pixel through rounding, so its place is taken
        // from the centre again.
        if (align & Qt::AlignHCenter) {
          left = inner.center().x() - block / 2;
        }
      }
      const bool rtl = layoutDirection() == Qt::RightToLeft;
      // The arrows are at the trailing side of the title, which is on its left in a right-to-left
      // header; the text moves over by their space.
      const QRect textRect(rtl ? left + iconSpace : left, rect.top(), textWidth, rect.height());
      painter->setPen(kTableMutedGrey);
      const int advance = QFontMetrics(painter->font()).horizontalAdvance(title);
      // Elided only when it does not fit: fallback fonts measure a little
      // wide. The slack lies at the title's trailing end, so the title keeps
      // its place at the leading one (in a right-to-left header a slack on
      // the right would push the title against the section's border).
      const int slack = advance <= textWidth ? 8 : 0;
      painter->drawText(textRect.adjusted(rtl ? -slack : 0, 0, rtl ? 0 : slack, 0),
                        Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::TextDontClip,
                        advance <= textWidth ? title
                                             : QFontMetrics(painter->font()).elidedText(title, Qt::ElideRight, textWidth));
      if (iconSpace > 0) {
        const NodeLatencySort direction = m_model->headerDirection(static_cast<Column>(logical));
        // Blue marks a sort by region, protocol, IP type or risk. A sort by ping or connection
        // shows only by its single arrow, which stays grey.
        const bool field = logical != Column::ping && logical != Column::connection;
        const QColor color = field && direction != NodeLatencySort::none ? kTableAccentBlue : kTableMutedGrey;
        // The 10 of the icon and the 4 beside it make up the 14 reserved as iconSpace.
        const QRectF icon(rtl ? left : left + textWidth + 4, rect.center().y() - 5, 10, 10);
        paintSortIcon(*painter, icon, direction, color);
      }
    }
    painter->restore();
  }

private:
  NodesTableModel *m_model;
};

// Paints each cell by hand and answers the tooltips. It reads the Node of the row from the model;
// only the region, server and IP type texts come through data().
class NodesTableDelegate : public QStyledItemDelegate {
public:
  NodesTableDelegate(NodesTableModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

  // The id of the node under the mouse, empty for none. Each cell compares it with its own node,
  // so the whole row lights up. The view writes it on mouse moves and asks for the repaint.
  std::optional<qint64> hovered;

  static QRect actionRect(const QRect &cell, int action, Qt::LayoutDirection direction) {
    // Three 30 × 30 buttons, 2 apart, at the row's trailing end.
    const int top = cell.center().y() - 15;
    // The order is mirrored with the direction. In a cell from 406 to 499 the buttons start at
    // 406, 438 and 470 left to right; right to left the first one starts at 470 and the last at
    // 406.
    if (direction == Qt::RightToLeft) {
      return QRect(cell.left() + (2 - action) * 32, top, 30, 30);
    }
    return QRect(cell.right() + 1 - kActionsWidth + action * 32, top, 30, 30);
  }

  // Draws the row's tint and bottom line first and the content over them. Colours, fonts and
  // opacity stay set on the painter, so each way out has to pass the restore() at the end.
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const Node &node = m_model->nodeAt(index.row());
    const QString language = m_model->language();
    const int column = index.column();
    const QRect rect = option.rect;
    painter->save();
    QColor background;
    // One tint at a time: selected wins over current, and current over hovered. The colours are
    // translucent and let the frame's background through.
    if (m_model->isSelected(node.id)) {
      background = QColor::fromRgba(0x263B82F6);
    } else if (m_model->isCurrent(node)) {
      background = QColor::fromRgba(0x1A3B82F6);
    } else if (hovered == node.id) {
      background = QColor::fromRgba(0x0FFFFFFF);
    }
    if (background.isValid()) {
      painter->fillRect(rect, background);
    }
    painter->setPen(QColor::fromRgba(0x14FFFFFF));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    // Set after the tint and the line, which keep their strength. The handle and the action cell
    // are left out, and the action buttons get an opacity of their own below.
    if (column != Column::handle && column != Column::actions && NodesTableModel::isDimmed(node)) {
      painter->setOpacity(0.5);
    }
    const bool rtl = option.direction == Qt::RightToLeft;
    // The 12 on each side are the 24 that helpEvent() subtracts and that kCellPadding adds; all
    // three have to agree.
    const QRect inner = rect.adjusted(column == Column::handle ? 0 : 12, 10, column == Column::handle ? 0 : -12, -10);
    const auto align = [&option](Qt::Alignment a) { return QStyle::visualAlignment(option.direction, a); };
    const AppTheme theme = AppTheme::dark();
    switch (column) {
    case Column::handle:
      paintDragHandle(*painter, QRectF(rect.center().x() - 12, rect.center().y() - 15, 24, 30));
      break;
    case Column::name: {
      const QRectF flag(rtl ? inner.right() - 22 : inner.left(), inner.center().y() - 11, 22, 22);
      paintCountryFlag(*painter, flag, node.country);
      // The flag takes 22 and the gap to the name 8. With the side padding of 24 this makes the 54
      // used in helpEvent().
      const QRect text = rtl ? inner.adjusted(0, 0, -30, 0) : inner.adjusted(30, 0, 0, 0);
      painter->setFont(AppTheme::uiFont(13, QFont::Medium));
      painter->setPen(theme.text);
      paintCellLine(*painter, text, align(Qt::AlignLeft | Qt::AlignVCenter), node.name);
      break;
    }
    case Column::region:
    case Column::server:
    case Column::ipType: {
      const QString text = index.data().toString();
      painter->setFont(column == Column::server ? AppTheme::monoFont(11) : AppTheme::uiFont(12));
      painter->setPen(column == Column::server ? theme.textSecondary : theme.text);
      // Centred like the title of its column; the other two start at the leading side.
      const Qt::Alignment a = column == Column::ipType ? Qt::AlignCenter : align(Qt::AlignLeft | Qt::AlignVCenter);
      paintCellLine(*painter, inner, a, text);
      break;
    }
    case Column::protocol:
      paintNodePill(*painter, inner, protocolPill(node.protocol), true, align(Qt::AlignLeft | Qt::AlignVCenter));
      break;
    case Column::risk:
      paintRiskDot(*painter, QRectF(inner).center(), nodeIPRiskDot(node.riskScore));
      break;
    case Column::ping:
    case Column::connection: {
      const LatencyText text =
          tableLatencyText(column == Column::ping ? node.pingLatencyMs : node.latencyMs, language);
      painter->setFont(AppTheme::uiFont(12, QFont::Medium));
      painter->setPen(text.color);
      const QRect box = column == Column::ping ? rect.adjusted(2, 0, -4, 0) : inner;
      painter->drawText(box, align(Qt::AlignRight | Qt::AlignVCenter), text.text);
      break;
    }
    case Column::signal:
      // The bars follow the connection latency, not the ping.
      paintSignalBars(*painter, QPointF(inner.center().x() - 9, inner.center().y() + 5), signalLevel(node.latencyMs));
      break;
    case Column::status:
      paintNodePill(*painter, inner, statusPill(node.effectiveStatus(), m_model->isConnected(node), language), false,
                    align(Qt::AlignLeft | Qt::AlignVCenter));
      break;
    case Column::actions: {
      const NodesTableModel::RowActions actions = m_model->rowActions(node);
      const bool editable = m_model->options().editable;
      // The index is the button's place in actionRect() and in press(): 0 uses the node, 1 tests
      // it, 2 edits or deletes it.
      for (int i = 0; i < 3; ++i) {
        const QRect button = actionRect(rect, i, option.direction);
        QString icon;
        QColor color = kTableMutedGrey;
        bool enabled = true;
        if (i == 0) {
          icon = actions.useIsCurrent ? QStringLiteral("circle-check") : QStringLiteral("play");
          color = actions.useIsCurrent ? QColor::fromRgba(0xFF60A5FA) : kTableMutedGrey;
          // Decides the drawing only. The current node's check mark is shown at full strength
          // although a press on it may do nothing: press() asks useEnabled by itself.
          enabled = actions.useEnabled || actions.useIsCurrent;
        } else if (i == 1) {
          enabled = actions.testEnabled;
          if (actions.testSpinning) {
            paintSpinner(*painter, QRectF(button).adjusted(8, 8, -8, -8));
            continue;
          }
          icon = LucideIcon::nameOf(0xF4BD);
        } else {
          // Follows options().editable, which is set when there is an onEdit handler, so the icon
          // agrees with the handler that press() prefers.
          icon = editable ? QStringLiteral("pencil") : QStringLiteral("trash-2");
          color = editable ? kTableMutedGrey : kTableDeleteRed;
          enabled = actions.lastEnabled;
        }
        painter->setOpacity(enabled ? 1.0 : 0.35);
        LucideIcon::paint(*painter, QRectF(button).adjusted(8, 8, -8, -8), icon, color);
      }
      break;
    }
    default:
      break;
    }
    painter->restore();
  }

  // Shows a tip where it adds something: a text that the cell cuts, the words for a risk dot or
  // the purpose of a button. The tests for a cut text repeat the fonts and paddings of paint() and
  // must change with them.
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const Node &node = m_model->nodeAt(index.row());
    const QString language = m_model->language();
    const auto text = [&language](const char *en, const char *zh) {
      return BadgeText{QString::fromUtf8(en), QString::fromUtf8(zh)}.in(language);
    };
    QString tip;
    switch (index.column()) {
    case Column::name: {
      // The name as the cell draws it, whole up to the display cut: without
      // direction controls, in its own reading direction (a flag-first Arabic
      // name reads right to left in an English tip). Only when the cell cuts it.
      const QString shown = drawnEmojiText(shownName(node.name));
      // A name column 150 wide leaves 150 - 54 = 96 for the name; a wider one gets the tip. The
      // text measured is the one drawn, not the raw name.
      if (QFontMetrics(AppTheme::uiFont(13, QFont::Medium)).horizontalAdvance(shown) > option.rect.width() - 54) {
        tip = nameTip(node.name, tooltipWrapWidth(view));
      }
      break;
    }
    case Column::server: {
      if (QFontMetrics(AppTheme::monoFont(11)).horizontalAdvance(node.server) > option.rect.width() - 24) {
        tip = node.server; // only when cut
      }
      break;
    }
    case Column::region:
    case Column::ipType: {
      // The same test as the painting's: whatever it cuts, in any script, is shown whole.
      const QString full = index.data().toString();
      if (QFontMetrics(AppTheme::uiFont(12)).elidedText(full, Qt::ElideRight, option.rect.width() - 24) != full) {
        tip = full;
      }
      break;
    }
    case Column::status: {
      const NodePill pill = statusPill(node.effectiveStatus(), m_model->isConnected(node), language);
      // A pill is measured by the size it is painted with, not by its text alone.
      if (nodePillSize(pill, false).width() > option.rect.width() - 24) {
        tip = pill.text;
      }
      break;
    }
    case Column::risk:
      tip = nodeIPRiskDot(node.riskScore).label.in(language);
      break;
    case Column::actions: {
      const NodesTableModel::RowActions actions = m_model->rowActions(node);
      for (int i = 0; i < 3; ++i) {
        // The event's position and the cell's rectangle are both in viewport coordinates. Between
        // the buttons no rectangle matches and the tip stays empty.
        if (actionRect(option.rect, i, option.direction).contains(event->pos())) {
          if (i == 0) {
            tip = actions.useIsCurrent ? text("Current node", "当前节点") : text("Use this node", "使用此节点");
          } else if (i == 1) {
            tip = text("Test node", "检测节点");
          } else {
            tip = m_model->options().editable ? text("Edit", "编辑") : text("Delete", "删除");
          }
        }
      }
      break;
    }
    default:
      break;
    }
    // Without this, the tip of the cell the pointer just left could stay over one that has none.
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(event->globalPos(), tip, view);
    }
    // Marks the event as handled for the empty tip too, so nothing further is shown for it.
    return true;
  }

private:
  NodesTableModel *m_model;
};

// Takes over much of the input handling of QTableView: presses, double clicks, keys and menu
// requests go to NodesTable, and the selection lives in the model. It also sets the column widths,
// so relayout() has to run after whatever changes the width, the rows or the language.
class NodesTableView : public QTableView {
public:
  NodesTableView(NodesTable *table, NodesTableModel *model)
      : QTableView(table), m_table(table), m_model(model) {
    setObjectName(QStringLiteral("nodes-table"));
    m_delegate = new NodesTableDelegate(model, this);
    m_header = new NodesTableHeader(model, this);
    setHorizontalHeader(m_header);
    // The rows' fixed height and the scrolling by pixels are set before the
    // model: set after, each lays out every row the model already holds.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(NodesTable::kRowHeight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setModel(model);
    setItemDelegate(m_delegate);
    setShowGrid(false);
    // Selected rows are those the model's isSelected() names, painted by the delegate. Qt's own
    // selection would be a second one beside it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns always share the width: nothing a user acts on hides
    // behind a horizontal scroll bar.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { relayout(); });
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    // Transparent, without a frame: the frame shape above and a viewport
    // that fills nothing, not a style sheet of its own, which costs every
    // table (one per subscription) a style of its own and a polish of all
    // its parts as the page is made.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // layoutColumns() hides and shows flexible columns only, so this choice holds for the life of
    // the view.
    setColumnHidden(Column::handle, !model->options().manualOrder);
    if (model->options().manualOrder) {
      setDragDropMode(QAbstractItemView::DragDrop);
      // A drop goes between two rows, not onto one.
      setDragDropOverwriteMode(false);
      setDefaultDropAction(Qt::MoveAction);
      setDropIndicatorShown(true);
      setAcceptDrops(true);
      viewport()->setAcceptDrops(true);
    }
    // The click only changes the sort state in the model: the two latency columns by metric, the
    // others by field. Columns that are not listed ignore it.
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int logical) {
      switch (logical) {
      case Column::ping:
        m_model->cycleLatencySort(NodeLatencyMetric::ping);
        break;
      case Column::connection:
        m_model->cycleLatencySort(NodeLatencyMetric::connection);
        break;
      case Column::region:
        m_model->cycleFieldSort(NodeFieldSort::region);
        break;
      case Column::protocol:
        m_model->cycleFieldSort(NodeFieldSort::protocol);
        break;
      case Column::ipType:
        m_model->cycleFieldSort(NodeFieldSort::ipType);
        break;
      case Column::risk:
        m_model->cycleFieldSort(NodeFieldSort::risk);
        break;
      default:
        break;
      }
    });
  }

  NodesTableHeader *header() const { return m_header; }
  NodesTableDelegate *delegate() const { return m_delegate; }

  // The flexible columns each get at least the width their title and their
  // texts need in the current language; what is left over is shared by the
  // columns' weights. When even those widths do not fit, the columns a user
  // needs least give way whole (server first), never the name: a column is
  // either readable or not there, nothing is cut to an ellipsis.
  void layoutColumns() {
    // Measuring texts is costly beside the rest, so it is repeated only after invalidateNeeds(),
    // not on each resize.
    if (m_neededDirty) {
      measureNeeds();
    }
    const int available = viewport()->width();
    // What the columns of fixed width take; the handle counts only where it is shown.
    const int fixed = m_pingWidth + kActionsWidth + (isColumnHidden(Column::handle) ? 0 : kHandleWidth);
    const int flexible = std::max(0, available - fixed);
    QVector<bool> shown(NodesTableModel::columnCount_, false);
    int needed = 0;
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      if (relativeWidth(c) > 0) {
        shown[c] = true;
        needed += m_needed[c];
      }
    }
    // Takes away whole columns until the rest fits. With 600 pixels free and 700 needed, dropping
    // a server column that needs 120 leaves 580, and the loop stops there.
    for (const int c : kGiveWayOrder) {
      if (needed <= flexible) {
        break;
      }
      shown[c] = false;
      needed -= m_needed[c];
    }
    QVector<int> widths(NodesTableModel::columnCount_, 0);
    int weights = 0;
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      if (shown[c]) {
        widths[c] = m_needed[c];
        weights += relativeWidth(c);
      }
    }
    const int spare = flexible - needed;
    if (spare >= 0) {
      int given = 0;
      for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
        if (shown[c]) {
          // Multiplied in 64 bits and rounded down, so the shares together never exceed the spare
          // width.
          const int share = int(qint64(spare) * relativeWidth(c) / std::max(1, weights));
          widths[c] += share;
          given += share;
        }
      }
      // The pixels lost to rounding go to the name, so the columns fill the width exactly. With
      // 100 spare and all columns shown the shares add up to 95: the name has 22 and gets the
      // other 5.
      widths[Column::name] += spare - given;
    } else {
      // Narrower than the name alone needs: the name takes what there is.
      widths[Column::name] = std::max(kColumnFloor, flexible);
    }
    widths[Column::handle] = kHandleWidth;
    widths[Column::ping] = m_pingWidth;
    widths[Column::actions] = kActionsWidth;
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      // The two values are equal exactly when the column's state is wrong: hidden but wanted, or
      // shown but not wanted. A column that is already right is left alone.
      if (relativeWidth(c) > 0 && isColumnHidden(c) == shown[c]) {
        setColumnHidden(c, !shown[c]);
      }
      // Comes after the column is shown again, so that it appears with the width of this pass.
      setColumnWidth(c, widths[c]);
    }
  }

  // The width a flexible column needs for its title and its texts.
  int neededWidth(int column) const { return m_needed.value(column); }
  // The widths are measured again at the next layout (new rows, another language).
  void invalidateNeeds() { m_neededDirty = true; }

private:
  // Columns that give way when the table is too narrow, the first first.
  static constexpr int kGiveWayOrder[] = {Column::server, Column::signal, Column::risk,    Column::ipType,
                                          Column::region, Column::protocol, Column::status, Column::connection};
  // The name column's own floor: the flag and a readable start of the name.
  static constexpr int kNameNeed = 150;
  // Cell texts are drawn 12 pixels in from each side.
  static constexpr int kCellPadding = 24;
  // Region names longer than this are cut (whole in the tooltip).
  static constexpr int kRegionCap = 160;

  // Finds for each flexible column the wider of its title and its content, and the width of the
  // ping column. Content is measured over the possible values or fixed samples, not over the rows,
  // so the cost does not grow with the node count.
  void measureNeeds() {
    m_neededDirty = false;
    const QString language = m_model->language();
    const QFontMetrics title(NodesTableHeader::titleFont());
    const QFontMetrics cell(AppTheme::uiFont(12));
    const QFontMetrics latency(AppTheme::uiFont(12, QFont::Medium));
    m_needed = QVector<int>(NodesTableModel::columnCount_, 0);
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      if (relativeWidth(c) == 0) {
        continue;
      }
      // The title with its side padding, its sort arrows and, for the risk
      // column, the legend button; one pixel for fallback fonts.
      int header = title.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 20 + 1;
      // The same 14 for the arrows and 16 for the legend button that paintSection() keeps free.
      header += sortable(c) ? 14 : 0;
      header += c == Column::risk ? 16 : 0;
      int content = 0;
      switch (c) {
      case Column::name:
        content = kNameNeed;
        break;
      case Column::region:
        // The distinct codes come with the rows: a few dozen texts, not
        // one per row.
        for (const QString &code : m_model->regions()) {
          const QString region = regionText(code).in(language);
          // A region 200 wide counts as 160 and is cut in its cell; the extra pixel allows for
          // fallback fonts.
          content = std::max(content, std::min(kRegionCap, cell.horizontalAdvance(region) + kCellPadding + 1));
        }
        break;
      case Column::protocol:
        for (const NodeProtocol protocol : allNodeProtocols()) {
          const QSizeF pill = nodePillSize(protocolPill(protocol), true);
          // Pill sizes are fractional; rounded down, the column would be a little too narrow for
          // the pill.
          content = std::max(content, int(std::ceil(pill.width())) + kCellPadding);
        }
        break;
      case Column::server:
        // A fixed share, not the longest address: a server text that does not fit is cut and shown
        // whole in the tip.
        content = 120;
        break;
      case Column::ipType:
        for (const NodeIpType type : {NodeIpType::home, NodeIpType::idc, NodeIpType::iplc, NodeIpType::unknown}) {
          content = std::max(content, cell.horizontalAdvance(nodeIPTypeLabel(type).in(language)) + kCellPadding + 1);
        }
        break;
      case Column::connection:
        // The samples stand for the texts of a negative, a zero and a four-digit latency; the
        // widest of the three counts, not the values in the rows.
        for (const int value : {-1, 0, 9999}) {
          content = std::max(content, latency.horizontalAdvance(tableLatencyText(value, language).text) + kCellPadding + 1);
        }
        break;
      case Column::status:
        for (const NodeStatus status : {NodeStatus::active, NodeStatus::unreachable, NodeStatus::expired,
                                        NodeStatus::disabled, NodeStatus::unknown}) {
          // The pill's text may differ with the connection, so each status is measured both ways.
          for (const bool connected : {false, true}) {
            const QSizeF pill = nodePillSize(statusPill(status, connected, language), false);
            content = std::max(content, int(std::ceil(pill.width())) + kCellPadding);
          }
        }
        break;
      // Risk and signal show a dot and bars, no text, so their titles decide the width.
      default:
        break;
      }
      m_needed[c] = std::max(header, content);
    }
    // The ping column holds its title and every text it shows whole.
    m_pingWidth = kPingWidth;
    for (const int value : {-1, 0, 9999}) {
      m_pingWidth = std::max(m_pingWidth, latency.horizontalAdvance(tableLatencyText(value, language).text) + kPingPadding + 1);
    }
    // The title with its padding of 4 on both sides, 14 for the sort arrows and one pixel to
    // spare.
    m_pingWidth = std::max(m_pingWidth, title.horizontalAdvance(m_model->headerData(Column::ping, Qt::Horizontal).toString()) +
                                            2 * 4 + 14 + 1);
  }

  QVector<int> m_needed;
  int m_pingWidth = kPingWidth;
  // True at the start, so the first layout measures before it reads m_needed.
  bool m_neededDirty = true;

protected:
  void resizeEvent(QResizeEvent *event) override {
    QTableView::resizeEvent(event);
    relayout();
  }

  void showEvent(QShowEvent *event) override {
    QTableView::showEvent(event);
    relayout();
  }

  void changeEvent(QEvent *event) override {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
      // The legend sits at the risk column's trailing end, which changes
      // sides; the header takes the new direction first.
      QTimer::singleShot(0, this, [this] { relayout(); });
    }
  }

public:
  // Sets the columns first and the legend button after them, because riskHelpRect() reads the
  // section's new place and size. It uses m_riskHelp unchecked, so the button is made right after
  // the view.
  void relayout() {
    layoutColumns();
    // The legend lives in the risk column's title; it goes with the column.
    m_table->m_riskHelp->setVisible(!isColumnHidden(Column::risk));
    // riskHelpRect() speaks in the header's coordinates and the button is a child of the view,
    // hence the shift by the header's position. Taking 9 off at the top and bottom keeps it inside
    // the band.
    m_table->m_riskHelp->setGeometry(m_header->riskHelpRect().translated(m_header->pos()).adjusted(0, 9, 0, -9));
  }

  // Replaces Qt's handling; the base class is not called. A press on a handle starts a drag, one
  // on any other cell goes to NodesTable::press().
  void mousePressEvent(QMouseEvent *event) override {
    const QModelIndex index = indexAt(event->pos());
    // buttons() is the full set held down, so a left press while another button is held is turned
    // away too. A left press on the empty area below the rows only takes the focus, so that keys
    // reach the table.
    if (event->buttons() != Qt::LeftButton || !index.isValid()) {
      if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
      }
      return;
    }
    if (index.column() == Column::handle && m_model->options().manualOrder) {
      // The handle starts a drag at once.
      auto *drag = new QDrag(this);
      drag->setMimeData(m_model->mimeData({index}));
      // A translucent bar in the size of a row follows the pointer; the row itself is not drawn
      // into it.
      QPixmap pixmap(viewport()->width(), NodesTable::kRowHeight);
      pixmap.fill(QColor::fromRgba(0x603B82F6));
      drag->setPixmap(pixmap);
      // Runs an event loop of its own and returns only when the drag has ended. Qt deletes the
      // drag object afterwards.
      drag->exec(Qt::MoveAction, Qt::MoveAction);
      return;
    }
    m_table->press(index, event->pos(), event->modifiers());
  }

  // The press has already acted, so a release does nothing, not even what Qt would do by itself.
  void mouseReleaseEvent(QMouseEvent *) override {}

  // The second press of a double click arrives here and not in mousePressEvent(). Handles and
  // action buttons are left out, so two quick clicks on a button act once.
  void mouseDoubleClickEvent(QMouseEvent *event) override {
    const QModelIndex index = indexAt(event->pos());
    if (event->button() == Qt::LeftButton && index.isValid() && index.column() != Column::handle &&
        index.column() != Column::actions) {
      m_table->doubleClick(index);
    }
  }

  void mouseMoveEvent(QMouseEvent *event) override {
    const QModelIndex index = indexAt(event->pos());
    const std::optional<qint64> id =
        index.isValid() ? std::optional<qint64>(m_model->nodeAt(index.row()).id) : std::nullopt;
    // Repaints only when the pointer reaches another row, not on each move within one.
    if (id != m_delegate->hovered) {
      m_delegate->hovered = id;
      viewport()->update();
    }
    viewport()->setCursor(index.isValid() && index.column() == Column::handle ? Qt::OpenHandCursor
                                                                             : Qt::ArrowCursor);
  }

  void leaveEvent(QEvent *event) override {
    m_delegate->hovered.reset();
    viewport()->update();
    QTableView::leaveEvent(event);
  }

  // The scroll area hands on the viewport's event: its position is already
  // in the viewport's coordinates.
  void contextMenuEvent(QContextMenuEvent *event) override {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
      m_table->openContextMenu(m_model->nodeAt(index.row()).id, event->globalPos());
    }
  }

  // The base class is not called, so Qt's own keys for moving between cells do not work here. Keys
  // the model has no use for are ignored and go on to the parent widget.
  void keyPressEvent(QKeyEvent *event) override { m_table->handleKey(event); }

  void dropEvent(QDropEvent *event) override {
    QTableView::dropEvent(event);
    // The rows come back from the parent's new order; nothing was moved here.
    event->setDropAction(Qt::IgnoreAction);
  }

private:
  NodesTable *m_table;
  NodesTableModel *m_model;
  NodesTableDelegate *m_delegate;
  NodesTableHeader *m_header;
};

// The handlers that are set decide what the table offers: onReorder brings the drag handles, and
// onEdit makes the last button edit and not delete. The model comes before the view, whose
// constructor reads its options, and the view before the legend button, its child. The calls at
// the end bring in the present state, the texts and the height, since the signals only report
// later changes.
NodesTable::NodesTable(AppContainer &container, Handlers handlers, Layout layout, QWidget *parent)
    : QWidget(parent), m_container(container), m_handlers(std::move(handlers)), m_layout(layout) {
  setObjectName(QStringLiteral("nodes-table-frame"));
  NodesTableModel::Options options;
  options.manualOrder = static_cast<bool>(m_handlers.onReorder);
  options.editable = static_cast<bool>(m_handlers.onEdit);
  options.sortByConnectionInitially = layout.sortByConnectionInitially;
  m_model = new NodesTableModel(options, this);
  m_model->setLanguage(DesktopI18nContext(this).language());
  // The rows of a new list come at once or from a worker.
  connect(m_model, &NodesTableModel::rowsApplied, this, [this] { showRows(); });
  connect(m_model, &NodesTableModel::reorderRequested, this, [this](const QList<qint64> &ids) {
    if (m_handlers.onReorder) {
      m_handlers.onReorder(ids);
    }
  });

  auto *column = new QVBoxLayout(this);
  // One pixel all round for the border that paintEvent() draws; an embedded table has no border.
  column->setContentsMargins(m_layout.embedded ? 0 : 1, m_layout.embedded ? 0 : 1, m_layout.embedded ? 0 : 1,
                             m_layout.embedded ? 0 : 1);
  m_stack = new QStackedWidget(this);
  column->addWidget(m_stack);
  m_view = new NodesTableView(this, m_model);
  m_riskHelp = new NodeIPRiskLegendHelp(m_view);
  m_stack->addWidget(m_view);

  m_empty = new QWidget(m_stack);
  m_empty->setObjectName(QStringLiteral("nodes-table-empty"));
  auto *emptyLayout = new QVBoxLayout(m_empty);
  emptyLayout->setSpacing(6);
  emptyLayout->addStretch(1);
  auto *icon = new QLabel(m_empty);
  icon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(0xF33A), AppTheme::dark().textDim, 36, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(icon);
  auto *title = new QLabel(m_empty);
  title->setObjectName(QStringLiteral("nodes-table-empty-title"));
  title->setAlignment(Qt::AlignCenter);
  title->setFont(AppTheme::uiFont(14, QFont::DemiBold));
  emptyLayout->addWidget(title);
  auto *hint = new WrappedLabel(m_empty);
  hint->setObjectName(QStringLiteral("nodes-table-empty-hint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textDim.name()));
  emptyLayout->addWidget(hint);
  emptyLayout->addStretch(1);
  m_stack->addWidget(m_empty);

  if (m_layout.fillHeight) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  }

  // syncState() reads all its values afresh, so it does not matter which of these signals came or
  // in what order.
  connect(&currentNodeIdProvider(m_container), &CurrentNodeId::changed, this, [this] { syncState(); });
  connect(&mihomoStateProvider(m_container), &MihomoStateNotifier::changed, this, [this] { syncState(); });
  connect(&nodesProvider(m_container), &NodesNotifier::testProgressChanged, this, [this] { syncState(); });
  // The spinner of a row under test turns while it is shown.
  auto *spin = new QTimer(this);
  // At one turn a second, each tick moves the spinner by about 29 degrees.
  spin->setInterval(80);
  connect(spin, &QTimer::timeout, this, [this] {
    // The timer never stops; while no node is under test or the table is hidden, a tick costs just
    // this check.
    if (!m_model->testingNodeIds().isEmpty() && isVisible()) {
      m_view->viewport()->update();
    }
  });
  spin->start();
  syncState();
  retranslate();
  updateHeight();
}

NodesTable::~NodesTable() = default;

QTableView *NodesTable::view() const { return m_view; }

// Does not touch the view: the rows may arrive later, and rowsApplied then calls showRows().
void NodesTable::setNodes(const QList<Node> &nodes) { m_model->setNodes(nodes); }

void NodesTable::showRows() {
  // The regions of the new rows may need another width.
  m_view->invalidateNeeds();
  m_view->relayout();
  // An empty list shows the page with the hint in place of a bare header.
  m_stack->setCurrentWidget(m_model->rowCount() == 0 ? m_empty : static_cast<QWidget *>(m_view));
  updateHeight();
}

void NodesTable::setTestingNodeIds(const QSet<qint64> &ids) { m_model->setTestingNodeIds(ids); }

// An empty value goes back to the height worked out from the rows. The number counts only for an
// embedded table that does not fill its parent.
void NodesTable::setTableHeight(std::optional<int> height) {
  m_layout.height = height;
  updateHeight();
}

bool NodesTable::showsEmptyState() const { return m_stack->currentWidget() == m_empty; }

// Reads the current node, the connection and the test run from their providers and hands them to
// the model. The constructor calls it once for the values that were there before the signals were
// connected.
void NodesTable::syncState() {
  const MihomoState &state = mihomoStateProvider(m_container).value();
  m_model->setCurrentNode(currentNodeIdProvider(m_container).id(), state.status == MihomoStatus::connected);
  m_model->setTestRunning(nodesProvider(m_container).testProgress().isRunning);
}

// Sets the height for the three kinds of layout: one that fills its parent has no limits of its
// own, an embedded one has a given or bounded height, and a free-standing one is tall enough for
// all its rows.
void NodesTable::updateHeight() {
  const int rows = static_cast<int>(m_model->rowCount());
  // The header, and for a table with a border the one-pixel margins at the top and bottom.
  const int chrome = kHeaderHeight + (m_layout.embedded ? 0 : 2);
  if (m_layout.fillHeight) {
    // Without limits of its own the frame takes the height that the parent layout gives it.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  int height = 0;
  if (m_layout.embedded) {
    // Without a given height the rows count 54 each, held between 72 and 480: one row gives 72,
    // three give 162, and twenty would need 1080 but get 480 and scroll.
    height = m_layout.height ? *m_layout.height : chrome + std::clamp(54 * rows, 72, 480);
  } else {
    height = rows == 0 ? m_empty->sizeHint().height() : chrome + rows * kRowHeight;
  }
  // Without rows, the hint page decides the height in place of the lower bound, unless the caller
  // gave one.
  if (rows == 0 && m_layout.embedded && !m_layout.height) {
    height = m_empty->sizeHint().height();
  }
  setFixedHeight(height);
}

// The model takes the new language first, because the widths are measured from its titles and
// texts. Also serves a change of direction and the first fill in the constructor.
void NodesTable::retranslate() {
  const DesktopI18nContext i18n(this);
  m_model->setLanguage(i18n.language());
  m_view->invalidateNeeds();
  m_view->relayout();
  // Found by object name and used unchecked, so the names have to match those set in the
  // constructor.
  m_empty->findChild<QLabel *>(QStringLiteral("nodes-table-empty-title"))
      ->setText(i18n.tr(QStringLiteral("No nodes"), QStringLiteral("暂无节点")));
  m_empty->findChild<QLabel *>(QStringLiteral("nodes-table-empty-hint"))
      ->setText(i18n.tr(QStringLiteral("Add a node or import a subscription to begin"),
                        QStringLiteral("点击「添加节点」或「导入订阅」开始")));
  m_riskHelp->setAccessibleName(i18n.tr(QStringLiteral("Explain risk levels"), QStringLiteral("查看风险等级说明")));
}

void NodesTable::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

void NodesTable::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_layout.embedded) {
    painter.fillRect(rect(), QColor::fromRgba(0x0AFFFFFF));
    return;
  }
  painter.setPen(QPen(QColor::fromRgba(0x14FFFFFF), 1));
  painter.setBrush(QColor::fromRgba(0x0AFFFFFF));
  // Drawn half a pixel inwards, so the line one pixel wide lies on whole pixels and is not blurred
  // or cut at the edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// In the coordinates of the view's viewport, and the very rectangle that the delegate paints and
// press() tests.
QRect NodesTable::rowActionRect(int row, RowAction action) const {
  const QRect cell = m_view->visualRect(m_model->index(row, Column::actions));
  return NodesTableDelegate::actionRect(cell, action, m_view->layoutDirection());
}

// A press on one of the three buttons acts, or does nothing when the button is off. Any other
// press takes the focus and changes the selection. The position has to be in viewport coordinates,
// like visualRect().
void NodesTable::press(const QModelIndex &index, const QPoint &pos, Qt::KeyboardModifiers modifiers) {
  // A copy: a handler may bring in a new list of nodes, and a reference into the model would not
  // outlast that.
  const Node node = m_model->nodeAt(index.row());
  if (index.column() == Column::actions) {
    const NodesTableModel::RowActions actions = m_model->rowActions(node);
    for (int i = 0; i < 3; ++i) {
      if (!NodesTableDelegate::actionRect(m_view->visualRect(index), i, m_view->layoutDirection()).contains(pos)) {
        continue;
      }
      // The enum values have to stay 0, 1 and 2 in this order, since they are compared with the
      // index that actionRect() draws by.
      if (i == useAction && actions.useEnabled && m_handlers.onUse) {
        m_handlers.onUse(node);
      } else if (i == testAction && actions.testEnabled && m_handlers.onTest) {
        m_handlers.onTest(node);
      } else if (i == lastAction && actions.lastEnabled) {
        // Editing comes before deleting when both handlers are set, as the icon shows.
        if (m_handlers.onEdit) {
          m_handlers.onEdit(node);
        } else if (m_handlers.onDelete) {
          m_handlers.onDelete(node);
        }
      }
      // Leaves for a disabled button too, so a press on it does not select the row instead.
      return;
    }
    // A press beside the three buttons selects the row like any other cell.
  }
  m_view->setFocus(Qt::MouseFocusReason);
  // On macOS Qt reports the Command key as Control and the Control key as Meta; here either of
  // them sets the same flag.
  m_model->click(node.id, modifiers & Qt::ShiftModifier, modifiers & (Qt::ControlModifier | Qt::MetaModifier));
}

void NodesTable::doubleClick(const QModelIndex &index) {
  const Node node = m_model->nodeAt(index.row());
  switch (m_model->doubleClickAction(node)) {
  case NodesTableModel::DoubleClick::edit:
    m_handlers.onEdit(node);
    break;
  case NodesTableModel::DoubleClick::use:
    m_handlers.onUse(node);
    break;
  case NodesTableModel::DoubleClick::none:
    break;
  }
}

// Lets the model decide what a key means and carries out what reaches beyond it. Accepted keys end
// here; ignored ones go on to the parent widgets.
void NodesTable::handleKey(QKeyEvent *event) {
  // A key held down acts once; its repeats must not delete or copy again.
  if (event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  // Delete acts only from the table itself, with no dialog above the page.
  const bool deleteAllowed = m_view->hasFocus() && QApplication::activeModalWidget() == nullptr;
  const NodesTableModel::KeyAction action = m_model->handleKey(event->key(), event->modifiers(), deleteAllowed);
  switch (action) {
  case NodesTableModel::KeyAction::none:
    event->ignore();
    return;
  case NodesTableModel::KeyAction::deleteSelected:
    if (m_handlers.onDeleteSelected) {
      m_handlers.onDeleteSelected(m_model->selectedNodes());
    }
    break;
  case NodesTableModel::KeyAction::copyLinks:
    copyNodeLinks(this, m_model->selectedNodes());
    break;
  // No further step is needed for these two; the event only has to be accepted.
  case NodesTableModel::KeyAction::clearSelection:
  case NodesTableModel::KeyAction::selectAll:
    break;
  }
  event->accept();
}

// Opens the menu for a row. The model is asked first, and its MenuState says which entries are
// enabled and which nodes they act on.
void NodesTable::openContextMenu(qint64 id, const QPoint &globalPos) {
  m_view->setFocus(Qt::MouseFocusReason);
  const NodesTableModel::MenuState state = m_model->openContextMenu(id);
  // One menu at a time. Closing the old one also deletes it, through the attribute set below.
  if (m_menu) {
    m_menu->close();
  }
  const DesktopI18nContext i18n(this);
  auto *menu = new NodeRowMenu(this);
  menu->setObjectName(QStringLiteral("node-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setLayoutDirection(layoutDirection());
  menu->setStyleSheet(QStringLiteral("QMenu { background: #0A1020; color: %1; border: 1px solid %2; padding: 4px; }"
                                     "QMenu::item { padding: 6px 18px; min-height: 17px; }"
                                     "QMenu::item:selected { background: %3; }"
                                     "QMenu::item:disabled { color: %4; }"
                                     "QMenu::separator { height: 1px; background: %2; margin: 4px 6px; }")
                          .arg(AppTheme::dark().text.name(), AppTheme::dark().hairline.name(QColor::HexArgb),
                               AppTheme::withAlpha(kTableAccentBlue, 0.2).name(QColor::HexArgb), AppTheme::dark().textDim.name()));
  const auto add = [&](const QString &value, const QString &text, bool enabled) {
    QAction *action = menu->addAction(text);
    action->setObjectName(QStringLiteral("node-menu-") + value);
    action->setEnabled(enabled);
    // Each entry keeps the nodes that were selected when the menu opened, so a later change of the
    // selection or the rows does not redirect it.
    const QList<Node> selected = state.selected;
    QPointer<NodesTable> self(this);
    connect(action, &QAction::triggered, this, [self, value, selected] {
      // An entry chosen after the table was hidden, for instance behind another page, does
      // nothing.
      if (self && self->isVisible()) {
        self->chooseMenuEntry(value, selected);
      }
    });
    return action;
  };
  add(QStringLiteral("enable"), i18n.tr(QStringLiteral("Enable"), QStringLiteral("启用")), state.enable);
  // Without an edit handler the entry is left out, not shown disabled.
  if (m_handlers.onEdit) {
    add(QStringLiteral("edit"), i18n.tr(QStringLiteral("Edit"), QStringLiteral("编辑")), state.edit);
  }
  menu->addSeparator();
  add(QStringLiteral("copy"), i18n.tr(QStringLiteral("Copy links"), QStringLiteral("复制链接")), state.copy);
  add(QStringLiteral("share"), i18n.tr(QStringLiteral("Share QR code"), QStringLiteral("分享二维码")), state.share);
  menu->addSeparator();
  add(QStringLiteral("ping"), i18n.tr(QStringLiteral("Ping test"), QStringLiteral("Ping 检测")), state.tests);
  add(QStringLiteral("connection-test"), i18n.tr(QStringLiteral("Connection test"), QStringLiteral("真连接检测")),
      state.tests);
  menu->addSeparator();
  QAction *remove = add(QStringLiteral("delete"), i18n.tr(QStringLiteral("Delete selected nodes"), QStringLiteral("删除所选节点")),
                        state.remove);
  // Read by NodeRowMenu::paintEvent(), which draws the entry in red.
  remove->setProperty("danger", true);
  m_menu = menu;
  // popup() returns at once; the choice comes later through the triggered signal.
  menu->popup(globalPos);
}

// Carries out a menu entry by the name it was added under; a name not listed here does nothing.
// The nodes are those from the opening of the menu, so the conditions that may have changed since
// are tested again.
void NodesTable::chooseMenuEntry(const QString &value, const QList<Node> &selected) {
  // One node, and not under test at this moment. The size is tested first, because first() must
  // not be called on an empty list.
  const bool single = selected.size() == 1 && !m_model->testingNodeIds().contains(selected.first().id);
  if (value == QLatin1String("enable")) {
    if (single && canUseNode(selected.first()) && m_handlers.onUse) {
      m_handlers.onUse(selected.first());
    }
  } else if (value == QLatin1String("edit")) {
    if (single && m_handlers.onEdit) {
      m_handlers.onEdit(selected.first());
    }
  } else if (value == QLatin1String("copy")) {
    copyNodeLinks(this, selected);
  } else if (value == QLatin1String("share")) {
    // Asks for one node only and not whether it is under test, unlike enabling and editing.
    if (selected.size() == 1) {
      // The coroutine gets its own copy of the node and runs on after this function has returned,
      // until the QR dialog is closed.
      runDetached(showNodeLinkQr(this, selected.first()), QStringLiteral("Node QR code"));
    }
  } else if (value == QLatin1String("ping")) {
    if (m_handlers.onPingSelected) {
      m_handlers.onPingSelected(selected);
    }
  } else if (value == QLatin1String("connection-test")) {
    if (m_handlers.onConnectionTestSelected) {
      m_handlers.onConnectionTestSelected(selected);
    }
  } else if (value == QLatin1String("delete")) {
    if (m_handlers.onDeleteSelected) {
      m_handlers.onDeleteSelected(selected);
    }
  }
}

} // namespace zarv
