/*
 * Shows the connections as a table whose cells and header it paints itself, and fits the columns
 * to the viewport by hiding some of them when space runs out. layoutColumns sets the widths from
 * what neededWidth measures, and CellDelegate and Header draw into the result; measuring and
 * painting share the fonts and paddings below, so a change to one must hold for the other. Mouse
 * events on the viewport set the hovered row, which decides where the close button is drawn and
 * which row a click may close. Changes in the model's rows show or hide a notice laid over the
 * empty table, and a change of the header titles or of the size lays the columns out again.
 */
#include "features/traffic/widgets/connections_table_view.h"

#include "features/traffic/providers/connections_table_model.h"
#include "mihomo/traffic_stats.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/cell_line.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/wrapped_label.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace zarv {

namespace {

using Model = ConnectionsTableModel;

constexpr int kRowHeight = 44;
constexpr int kCloseSlot = 20;
// Taken off both sides of a cell when painting, when measuring and when the tooltip decides
// whether a text is cut. If these disagreed, a cut text could go without its tooltip or a whole
// one could get one.
constexpr int kCellPadding = 8;
constexpr int kHeaderPadding = 6;
constexpr int kIconSize = 22;
// Flex weights of the ten text columns; the close slot has a fixed width.
constexpr int kFlex[] = {14, 4, 14, 13, 8, 10, 5, 7, 7, 7};
// Columns that give way when the view is too narrow for all of them, the
// first first; the process and the target always stay.
constexpr int kGiveWayOrder[] = {Model::pid,  Model::targetIp, Model::protocol, Model::duration,
                                 Model::rule, Model::upload,   Model::node,     Model::download};
// What the names and addresses keep at least (the process with its icon):
// enough for the start of a name; longer ones are cut with a tooltip.
constexpr int kProcessNeed = 2 * kCellPadding + kIconSize + 8 + 88;
// 136 pixels. With the process's 134 (16 of padding, 22 of icon, 8 of gap, 88 of text) the two
// columns that stay need 270 beside the close slot, or more if a title is wider than its column's
// figure.
constexpr int kTargetNeed = 2 * kCellPadding + 120;
constexpr int kTargetIpNeed = 2 * kCellPadding + 112;
constexpr int kNodeNeed = 2 * kCellPadding + 80;

// Used both to paint the titles and to measure them in neededWidth, so that a title fits the
// section computed for it.
QFont headerFont() { return AppTheme::uiFont(11.5, QFont::DemiBold); }

// The font of a column's cells for painting, for neededWidth and for the tooltip's test of cut
// text. A column given another font here is measured with it too.
QFont fontFor(int column) {
  switch (column) {
  case Model::process:
    return AppTheme::uiFont(12.5, QFont::Bold);
  case Model::pid:
  case Model::target:
  case Model::targetIp:
  case Model::download:
  case Model::upload:
  case Model::duration:
    return AppTheme::monoFont(12);
  case Model::rule:
    return AppTheme::uiFont(11, QFont::DemiBold);
  default:
    return AppTheme::uiFont(12.5);
  }
}

// The key holds the pixel ratio besides the path, so screens of different scale get their own
// pixmaps instead of a rescaled one.
QPixmap iconPixmap(const QString &path, qreal ratio) {
  const QString key = QStringLiteral("conn-icon:") + path + QLatin1Char('@') + QString::number(ratio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) {
    return pixmap;
  }
  // In device pixels: at a ratio of 1.5 the 22 become 33, and setting the ratio on the pixmap
  // makes it count as 22 again when drawn.
  const int side = qRound(kIconSize * ratio);
  QImage image(path);
  if (!image.isNull()) {
    pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
  }
  // An image that failed to load is stored too, as a null pixmap; the caller draws a glyph in its
  // place.
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// Paints each cell wholly from the model's roles, without calling the base class. The hovered row
// comes from the view, since the selection is switched off and carries no such state.
class CellDelegate : public QStyledItemDelegate {
public:
  // The view is also the parent, which is why the const has to be cast away. As its child the
  // delegate is deleted with the view, so m_view does not outlive its target.
  CellDelegate(const ConnectionsTableView *view) : QStyledItemDelegate(const_cast<ConnectionsTableView *>(view)), m_view(view) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {80, kRowHeight}; }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const AppTheme theme = AppTheme::dark();
    painter->save();
    const QRect cell = option.rect;
    const bool hovered = index.row() == m_view->hoveredRow();
    // Filled before the opacity is lowered, so the hover tint is equally strong on rejected and
    // other rows.
    if (hovered) {
      painter->fillRect(cell, QColor::fromRgba(0x0DFFFFFF));
    }
    const bool rejected = index.data(Model::RejectedRole).toBool();
    if (rejected) {
      // Holds for the rest of the cell until restore(); only the blocking mark goes back to full
      // opacity for itself.
      painter->setOpacity(0.55);
    }
    const int column = index.column();
    const Qt::LayoutDirection direction = option.direction;
    QRect area = cell.adjusted(kCellPadding, 0, -kCellPadding, 0);
    const QColor color = index.data(Qt::ForegroundRole).value<QColor>();
    const QString text = index.data().toString();
    painter->setRenderHint(QPainter::Antialiasing);

    if (column == Model::close) {
      // The button appears in the hovered row alone, the same row a click must be in to close. Its
      // 16 pixels are centred in the slot, 2 free on either side of 20; closeButtonRect computes
      // the same square, so the two change together.
      if (hovered) {
        const QRect button = QStyle::visualRect(direction, cell, QRect(cell.left() + (cell.width() - 16) / 2,
                                                                       cell.center().y() - 8, 16, 16));
        LucideIcon::paint(*painter, QRectF(button), QStringLiteral("x"), theme.danger);
      }
      painter->restore();
      return;
    }
    if (column == Model::process) {
      // Laid out left to right, then mirrored for a right-to-left page.
      const QRect iconLogical(area.left(), area.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
      const QRect icon = QStyle::visualRect(direction, area, iconLogical);
      const QString path = index.data(Model::IconPathRole).toString();
      // An empty path and an unreadable image both end in a null pixmap, and so in the glyph on a
      // rounded tile.
      const QPixmap pixmap = path.isEmpty() ? QPixmap() : iconPixmap(path, painter->device()->devicePixelRatioF());
      if (!pixmap.isNull()) {
        painter->drawPixmap(icon, pixmap);
      } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(0x14FFFFFF));
        painter->drawRoundedRect(icon, 5, 5);
        LucideIcon::paint(*painter, QRectF(icon).adjusted(4, 4, -4, -4), lucide::cpu, theme.textSecondary);
      }
      if (rejected) {
        // The blocking mark overlaps the icon's corner.
        const QRect mark =
            QStyle::visualRect(direction, area, QRect(iconLogical.right() - 7, iconLogical.bottom() - 7, 11, 11));
        // Opaque, or the icon would show through the disc. The disc is one pixel larger than the
        // mark all round and sets it off from the icon; afterwards the opacity is lowered again
        // for the process name.
        painter->setOpacity(1.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.background);
        painter->drawEllipse(mark.adjusted(-1, -1, 1, 1));
        LucideIcon::paint(*painter, QRectF(mark), QStringLiteral("ban"), theme.danger);
        painter->setOpacity(0.55);
      }
      // The text begins behind the icon and its gap, so 30 pixels come off the leading side: the
      // left one, or the right one on a right-to-left page.
      area = direction == Qt::LeftToRight ? area.adjusted(kIconSize + 8, 0, 0, 0) : area.adjusted(0, 0, -(kIconSize + 8), 0);
    }
    const QFont font = fontFor(column);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    if (column == Model::rule) {
      // The 16 are the pill's inner margins, 8 on each side. The text is cut before the pill is
      // measured so that the pill stays in the cell: in an area of 100 a text of 60 gives a pill
      // of 76, while one of 120 is cut to at most 84 and gives at most 100.
      const QString shown = metrics.elidedText(text, Qt::ElideRight, area.width() - 16);
      const int width = metrics.horizontalAdvance(shown) + 16;
      const QRect pill = QStyle::visualRect(direction, area, QRect(area.left(), area.center().y() - 10, width, 20));
      painter->setPen(Qt::NoPen);
      painter->setBrush(AppTheme::withAlpha(color, 0.12));
      painter->drawRoundedRect(pill, 6, 6);
      painter->setPen(color);
      paintCellLine(*painter, pill, Qt::AlignCenter, shown);
      painter->restore();
      return;
    }
    painter->setPen(color);
    const int alignment = index.data(Qt::TextAlignmentRole).toInt();
    // visualAlignment swaps left and right on a right-to-left page, unless the model marks the
    // alignment as absolute.
    paintCellLine(*painter, area, QStyle::visualAlignment(direction, Qt::Alignment(alignment)), text);
    painter->restore();
  }

private:
  const ConnectionsTableView *m_view;
};

// The header: labels in grey, the two traffic columns with a sort glyph that
// turns accent-coloured for the current sort.
class Header : public QHeaderView {
public:
  Header(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setFixedHeight(38);
    // Fixed sections cannot be dragged by the user, while layoutColumns can still size them
    // through resizeSection.
    setSectionResizeMode(QHeaderView::Fixed);
    // The close slot is narrower than the style's least section.
    setMinimumSectionSize(kCloseSlot);
    setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  }

protected:
  void paintSection(QPainter *painter, const QRect &rect, int section) const override {
    const AppTheme theme = AppTheme::dark();
    painter->save();
    painter->fillRect(rect, QColor::fromRgba(0x08FFFFFF));
    const QString label = model()->headerData(section, Qt::Horizontal).toString();
    const int sort = model()->headerData(section, Qt::Horizontal, Model::SortIndicatorRole).toInt();
    const bool traffic = section == Model::download || section == Model::upload;
    const QColor color = sort != 0 ? theme.active : theme.textSecondary;
    painter->setPen(color);
    painter->setFont(headerFont());
    QRect area = rect.adjusted(kHeaderPadding, 0, -kHeaderPadding, 0);
    const Qt::LayoutDirection direction = layoutDirection();
    if (traffic) {
      const QRect glyph =
          QStyle::visualRect(direction, rect, QRect(rect.right() - kHeaderPadding - 10, rect.center().y() - 5, 10, 10));
      painter->setRenderHint(QPainter::Antialiasing);
      // The model's 1 means the arrow up and 2 the arrow down; a column not sorted by gets the
      // double chevron in grey.
      const QString name = sort == 1 ? QStringLiteral("arrow-up") : sort == 2 ? QStringLiteral("arrow-down")
                                                                              : QStringLiteral("chevrons-up-down");
      LucideIcon::paint(*painter, QRectF(glyph), name, color);
      // Ten pixels for the glyph and three of gap, taken from the trailing side. neededWidth adds
      // the same 13 to the titles of the traffic columns.
      area = direction == Qt::LeftToRight ? area.adjusted(0, 0, -13, 0) : area.adjusted(13, 0, 0, 0);
    }
    const int alignment = model()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
    painter->drawText(area, QStyle::visualAlignment(direction, Qt::Alignment(alignment)),
                      painter->fontMetrics().elidedText(label, Qt::ElideRight, area.width()));
    painter->restore();
  }
};

} // namespace

ConnectionsTableView::ConnectionsTableView(ConnectionsTableModel *model, CloseAction onClose, QWidget *parent)
    : QTableView(parent), m_model(model), m_onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("connections-table"));
  setModel(m_model);
  // Replaces the header the table came with, so it has to precede everything that connects to
  // horizontalHeader() or sizes its sections.
  setHorizontalHeader(new Header(this));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  setItemDelegate(new CellDelegate(this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  // Has moves reported with no button held, which viewportEvent needs to follow the pointer.
  setMouseTracking(true);
  setMinimumHeight(240);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  setStyleSheet(QStringLiteral("QTableView { background: transparent; border: 1px solid rgba(255,255,255,20); "
                               "border-radius: 10px; } "
                               "QTableView::item { border-bottom: 1px solid rgba(255,255,255,14); }"));
  // All sections are clickable, but a click on one other than the two traffic columns changes
  // nothing. The model is told only the column and settles the direction itself.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (section == ConnectionsTableModel::download) {
      m_model->sortBy(ConnectionSortColumn::download);
    } else if (section == ConnectionsTableModel::upload) {
      m_model->sortBy(ConnectionSortColumn::upload);
    }
  });

  // A child of the viewport that belongs to no layout, so updateEmpty has to size it by hand. The
  // stretches above and below keep its content in the middle.
  m_empty = new QWidget(viewport());
  m_empty->setObjectName(QStringLiteral("connections-empty"));
  auto *column = new QVBoxLayout(m_empty);
  column->setSpacing(8);
  column->addStretch(1);
  auto *glyph = new QLabel(m_empty);
  QPixmap pixmap = LucideIcon::pixmap(LucideIcon::nameOf(lucide::activity), AppTheme::dark().textDim, 40,
                                      qApp->devicePixelRatio());
  glyph->setPixmap(pixmap);
  glyph->setAlignment(Qt::AlignCenter);
  column->addWidget(glyph);
  m_emptyTitle = new QLabel(m_empty);
  m_emptyTitle->setObjectName(QStringLiteral("connections-empty-title"));
  m_emptyTitle->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  m_emptyTitle->setAlignment(Qt::AlignCenter);
  column->addWidget(m_emptyTitle);
  m_emptyText = new WrappedLabel(m_empty);
  m_emptyText->setAlignment(Qt::AlignCenter);
  m_emptyText->setWordWrap(true);
  m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textSecondary.name()));
  column->addWidget(m_emptyText);
  column->addStretch(1);
  connect(m_model, &QAbstractItemModel::rowsInserted, this, &ConnectionsTableView::updateEmpty);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ConnectionsTableView::updateEmpty);
  connect(m_model, &QAbstractItemModel::modelReset, this, &ConnectionsTableView::updateEmpty);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
    // The hovered row is a bare number and may now lie past the end: with row 4 of 5 hovered and
    // one row removed, 4 >= 4 clears it. A number still in range is kept, whichever row has moved
    // up to it.
    if (m_hoveredRow >= m_model->rowCount()) {
      setHoveredRow(-1);
    }
  });
  // Titles in another language need other widths.
  connect(m_model, &QAbstractItemModel::headerDataChanged, this, &ConnectionsTableView::layoutColumns);
  // The viewport also shrinks when a scroll bar appears: the columns follow.
  viewport()->installEventFilter(this);
  // A first pass, before any resize has come. Both calls need the model, the header and the notice
  // set up above.
  layoutColumns();
  updateEmpty();
}

// Reacts to the viewport's resize but does not consume it: the event goes on to the base class
// like the others.
bool ConnectionsTableView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == viewport() && event->type() == QEvent::Resize) {
    layoutColumns();
    updateEmpty();
  }
  return QTableView::eventFilter(watched, event);
}

void ConnectionsTableView::setEmptyTexts(const QString &title, const QString &text) {
  m_emptyTitle->setText(title);
  m_emptyText->setText(text);
}

void ConnectionsTableView::updateEmpty() {
  // Sized even while hidden, so that the notice fits at once when the last row goes.
  m_empty->setGeometry(viewport()->rect());
  m_empty->setVisible(m_model->rowCount() == 0);
}

void ConnectionsTableView::resizeEvent(QResizeEvent *event) {
  // The base class comes first, so that the table has updated its own geometry before the columns
  // are measured.
  QTableView::resizeEvent(event);
  layoutColumns();
  updateEmpty();
}

// The least width at which a column is worth showing: the wider of its title and its content.
// layoutColumns hides a column rather than go below it, except that the target may shrink when
// little else is left.
int ConnectionsTableView::neededWidth(int column) const {
  if (column == ConnectionsTableModel::close) {
    return kCloseSlot;
  }
  // The title with its padding (and the sort glyph of the traffic columns);
  // one pixel for fallback fonts.
  const bool traffic = column == ConnectionsTableModel::download || column == ConnectionsTableModel::upload;
  // A title of 60 pixels needs 60 + 12 + 1 = 73, and 86 in a traffic column with its sort glyph.
  const int title = QFontMetrics(headerFont()).horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) +
                    2 * kHeaderPadding + (traffic ? 13 : 0) + 1;
  // The longest text a cell of the column shows whole; names and addresses
  // are cut with a tooltip beyond what the column keeps for them.
  const QFontMetrics cell(fontFor(column));
  int content = 0;
  switch (column) {
  case ConnectionsTableModel::process:
    content = kProcessNeed;
    break;
  case ConnectionsTableModel::target:
    content = kTargetNeed;
    break;
  case ConnectionsTableModel::node:
    content = kNodeNeed;
    break;
  case ConnectionsTableModel::pid:
    content = cell.horizontalAdvance(QStringLiteral("4194304")) + 2 * kCellPadding + 1;
    break;
  case ConnectionsTableModel::targetIp:
    content = kTargetIpNeed;
    break;
  case ConnectionsTableModel::rule:
    // The pill of a long rule kind.
    content = cell.horizontalAdvance(QStringLiteral("DomainKeyword")) + 16 + 2 * kCellPadding + 1;
    break;
  case ConnectionsTableModel::protocol:
    // The widest of the kinds a connection has ("UDP" is wider than "TCP").
    content = std::max(cell.horizontalAdvance(QStringLiteral("TCP")), cell.horizontalAdvance(QStringLiteral("UDP"))) +
              2 * kCellPadding + 1;
    break;
  case ConnectionsTableModel::download:
  case ConnectionsTableModel::upload:
    // The LL is needed: 1023 * 2^30 is about 1.1 * 10^12, which a 32-bit int cannot hold.
    content = cell.horizontalAdvance(TrafficStats::formatBytes(1023LL << 30)) + 2 * kCellPadding + 1;
    break;
  case ConnectionsTableModel::duration:
    // Room for a time with three-digit hours and for the model's blocked text, whichever is wider.
    content = std::max(cell.horizontalAdvance(QStringLiteral("000:00:00")), cell.horizontalAdvance(m_model->blockedText())) +
              2 * kCellPadding + 1;
    break;
  default:
    break;
  }
  return std::max(title, content);
}

void ConnectionsTableView::layoutColumns() {
  // Every column shown gets at least the width its title and its figures
  // need in the current language; what is left over is shared by the
  // columns' weights. When even those widths do not fit, whole columns give
  // way in a set order: a column is readable or not there, and nothing lies
  // beyond a sideways scroll.
  constexpr int columns = ConnectionsTableModel::close;
  // The close slot is set aside first, so the columns that give way never cost the user the close
  // button. The floor of 0 covers a viewport narrower than the slot.
  const int flexible = std::max(0, viewport()->width() - kCloseSlot);
  int needs[columns];
  bool shown[columns];
  int needed = 0;
  // Counts on the close column being the last and on kFlex following the order of the columns, as
  // both are indexed by the column number.
  for (int c = 0; c < columns; ++c) {
    needs[c] = neededWidth(c);
    shown[c] = true;
    needed += needs[c];
  }
  // Stops as soon as the rest fits. With 900 needed and 780 there, the pid at 73 leaves 827, still
  // too much; the target address at 128 leaves 699, and the remaining 81 become spare.
  for (const int c : kGiveWayOrder) {
    if (needed <= flexible) {
      break;
    }
    shown[c] = false;
    needed -= needs[c];
  }
  int widths[columns] = {};
  int weights = 0;
  for (int c = 0; c < columns; ++c) {
    if (shown[c]) {
      widths[c] = needs[c];
      weights += kFlex[c];
    }
  }
  // Negative only when all the columns of kGiveWayOrder are gone and the last two still do not
  // fit. With 250 there and 270 needed, the process keeps its 134 and the target gets 116.
  const int spare = flexible - needed;
  if (spare >= 0) {
    int given = 0;
    for (int c = 0; c < columns; ++c) {
      if (shown[c]) {
        // Multiplied before dividing, since a weight divided by the sum of the weights would be 0
        // in whole numbers.
        const int share = spare * kFlex[c] / std::max(1, weights);
        widths[c] += share;
        given += share;
      }
    }
    // The shares are rounded down, so some pixels remain, and the target takes them to fill the
    // row exactly. With all ten columns shown the weights add up to 89; of 100 spare pixels 93 are
    // given out and 7 go here.
    widths[ConnectionsTableModel::target] += spare - given;
  } else {
    // Narrower than the process and the target need: the target takes what
    // the process leaves.
    widths[ConnectionsTableModel::target] = std::max(kCloseSlot, flexible - widths[ConnectionsTableModel::process]);
  }
  for (int c = 0; c < columns; ++c) {
    // Equal values mean that the column's present state is the opposite of the wanted one; a
    // column already right is left alone.
    if (isColumnHidden(c) == shown[c]) {
      setColumnHidden(c, !shown[c]);
    }
    horizontalHeader()->resizeSection(c, widths[c]);
  }
  horizontalHeader()->resizeSection(ConnectionsTableModel::close, kCloseSlot);
}

// In viewport coordinates, so scrolling and a right-to-left order of the columns are already
// accounted for.
QRect ConnectionsTableView::closeButtonRect(int row) const {
  const QRect cell = visualRect(m_model->index(row, ConnectionsTableModel::close));
  return QRect(cell.left() + (cell.width() - 16) / 2, cell.center().y() - 8, 16, 16);
}

// Takes -1 for no row. The new value is stored before the repaints are requested, since the
// delegate reads it while painting.
void ConnectionsTableView::setHoveredRow(int row) {
  if (row == m_hoveredRow) {
    return;
  }
  const int old = m_hoveredRow;
  m_hoveredRow = row;
  for (const int r : {old, row}) {
    // The old row loses its tint and button and the new one gains them, so both are repainted.
    // Either may be -1, and the old one may already be past the end when rows were removed.
    if (r >= 0 && r < m_model->rowCount()) {
      // From the first column to the close slot, widened far beyond both sides so that the whole
      // width of the row is covered.
      viewport()->update(visualRect(m_model->index(r, 0)).united(visualRect(m_model->index(r, ConnectionsTableModel::close))).adjusted(-2000, 0, 2000, 0));
    }
  }
}

// Sees the viewport's events before the table does. A click that closes a connection and the
// tooltip requests end here; the others go on to the base class.
bool ConnectionsTableView::viewportEvent(QEvent *event) {
  switch (event->type()) {
  case QEvent::MouseMove:
  case QEvent::HoverMove:
  case QEvent::HoverEnter: {
    const QPoint pos = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent *>(event)->position().toPoint()
                                                          : static_cast<QHoverEvent *>(event)->position().toPoint();
    // Below the last row indexAt gives an invalid index, whose row is -1, so the hover is cleared
    // without a test of its own.
    setHoveredRow(indexAt(pos).row());
    break;
  }
  case QEvent::Leave:
  case QEvent::HoverLeave:
    setHoveredRow(-1);
    break;
  case QEvent::MouseButtonRelease: {
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QModelIndex index = indexAt(mouse->position().toPoint());
    // The whole close cell takes the click, not just the drawn square, but only in the hovered
    // row, where the button is visible. The last test keeps an empty action from being called,
    // which would throw.
    if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == ConnectionsTableModel::close &&
        index.row() == m_hoveredRow && m_onClose) {
      // A copy: the refresh may replace the row while the close runs.
      const Connection connection = m_model->connectionAt(index.row());
      // The action is copied too, so that it stays intact while it runs even if the member
      // changes; no member is used after the call.
      const CloseAction close = m_onClose;
      close(connection);
      return true;
    }
    break;
  }
  case QEvent::ToolTip: {
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    QString tip;
    if (index.isValid()) {
      const int column = index.column();
      const QString text = index.data().toString();
      if (column == ConnectionsTableModel::process) {
        tip = index.data(Qt::ToolTipRole).toString();
      } else if (column == ConnectionsTableModel::close && index.row() == m_hoveredRow) {
        // A dynamic property of the view; while it is not set the text is empty and no tooltip
        // appears.
        tip = property("closeTooltip").toString();
      } else if (column == ConnectionsTableModel::target || column == ConnectionsTableModel::targetIp ||
                 column == ConnectionsTableModel::node) {
        // Only a text that is cut offers itself whole.
        const int room = visualRect(index).width() - 2 * kCellPadding;
        // Measured as painted, in the column's font and without the padding: a target column of
        // 136 has room for 120, so a text of 121 gets the tooltip and one of 120 does not.
        if (QFontMetrics(fontFor(column)).horizontalAdvance(text) > room) {
          tip = text;
        }
      }
    }
    // Hiding it here removes the tooltip of a neighbouring cell when the pointer has moved on to
    // one that has none.
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), tip, viewport());
    }
    // Handled even without a text, or the base class would go on to show a tooltip of its own from
    // the model.
    return true;
  }
  default:
    break;
  }
  return QTableView::viewportEvent(event);
}

} // namespace zarv
