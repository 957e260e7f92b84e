/*
 * Turns installed applications and running processes into one kind of row and shows them as a grid
 * of tiles or a list of check rows. The appPickerRows functions build the rows, the model holds
 * them with the set of selected process names, and the delegates paint straight from the model.
 * Painting also drives icon loading: the first request for an icon queues its path, a worker reads
 * the files in batches, and the finished batch makes the view redraw. A click or key press in the
 * view is just announced by row number; the check mark changes once setSelected receives the new
 * selection.
 */
#include "features/process_rules/widgets/app_picker_lists.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/text/bounded_text.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"

#include <QCoroTask>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace zarv {

namespace {

// A name as a row shows it: one line, its bounded prefix.
QString rowName(const QString &name) { return shownName(oneLineName(name, kDisplayPrefixLength)); }

// How many icon files one worker reads before the rows are drawn again.
constexpr qsizetype kIconsPerRead = 48;

// Gives the icon at no more than edge by edge pixels, or a null image when reading fails. The
// scaled size has to be set before read(), so that a large file is reduced while it is loaded.
QImage readIcon(const QString &path, int edge) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize wanted(edge, edge);
  const QSize original = reader.size();
  if (original.isValid() && (original.width() > wanted.width() || original.height() > wanted.height())) {
    // Keeps the proportions: a 256 by 128 image with an edge of 38 is read as 38 by 19. An image
    // that already fits keeps its size.
    reader.setScaledSize(original.scaled(wanted, Qt::KeepAspectRatio));
  } else if (!original.isValid()) {
    // Scalable formats report no size: ask for the edge directly.
    reader.setScaledSize(wanted);
  }
  return reader.read();
}

// The icon in a square with rounded corners, or the generic glyph on the
// dark surface, as ExecutableIcon draws it.
void paintIcon(QPainter &painter, const QRectF &square, const QPixmap &image) {
  // The clip set below would also cut off whatever the delegates draw next with this painter, so
  // it has to end with the matching restore().
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(square, 0.18 * square.width(), 0.18 * square.height());
  painter.setClipPath(clip);
  const AppTheme theme = AppTheme::dark();
  if (image.isNull()) {
    painter.fillRect(square, theme.surface);
    const qreal glyph = 0.64 * square.width();
    LucideIcon::paint(painter,
                      QRectF(square.center().x() - glyph / 2, square.center().y() - glyph / 2, glyph, glyph),
                      QStringLiteral("app-window"), theme.textDim);
  } else {
    // Works in logical units and enlarges small icons as well as reducing large ones. In a square
    // of 38, an icon twice as wide as high is shown as 38 by 19 and centred.
    const QSizeF shown = image.deviceIndependentSize().scaled(square.size(), Qt::KeepAspectRatio);
    // The target rectangle is in logical units but the source rectangle is in the pixmap's own
    // pixels, hence size() here and not the device-independent size.
    painter.drawPixmap(QRectF(QPointF(square.center().x() - shown.width() / 2, square.center().y() - shown.height() / 2),
                              shown),
                       image, QRectF(QPointF(0, 0), image.size()));
  }
  painter.restore();
}

// The name on two lines at most: as much as the first line holds, then the
// rest cut with an ellipsis.
QString twoLines(const QString &name, const QFont &font, int width) {
  // The layout serves only to measure how many characters fit on the first line. If "Visual Studio
  // " fits out of "Visual Studio Code", cut is 14 and the result is "Visual Studio", a line break
  // and "Code".
  QTextLayout layout(name, font);
  // A word longer than the line is broken too: the rest goes to the second
  // line, which is cut with the ellipsis.
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrapping);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  if (first.isValid()) {
    first.setLineWidth(width);
  }
  layout.endLayout();
  const qsizetype cut = first.isValid() ? first.textLength() : name.size();
  // Either the whole name fits on one line or no line could be made; in both cases there is
  // nothing to split.
  if (cut <= 0 || cut >= name.size()) {
    return name;
  }
  return name.left(cut).trimmed() + QLatin1Char('\n') +
         QFontMetrics(font).elidedText(name.mid(cut).trimmed(), Qt::ElideRight, width);
}

// Logical pixels, shared by the size hints, the painting and the tile grid. In a tile the name
// starts at 10 + 38 + 4 = 52, which leaves 60 of the 112 for two name lines and the process name;
// larger fonts or icons need a greater height.
constexpr int kTileWidth = 104;
constexpr int kTileHeight = 112;
constexpr int kTileIcon = 38;
constexpr int kTileGap = 8;
constexpr int kRowHeight = 30;
constexpr int kRowIcon = 24;

// Paints one application as a card. It reads the model directly instead of going through
// index.data(), so the view using it must show this same model.
class TileDelegate : public QStyledItemDelegate {
public:
  TileDelegate(AppPickerListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    return {kTileWidth, kTileHeight};
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const AppTheme theme = AppTheme::dark();
    const AppPickerRow &row = m_model->row(index.row());
    const bool checked = m_model->isSelected(index.row());
    const QRect tile(option.rect.topLeft(), QSize(kTileWidth, kTileHeight));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = checked ? theme.active : theme.cardFill;
    if (checked) {
      fill.setAlpha(40);
    }
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->setPen(QPen(checked || hovered ? theme.active : theme.hairline, 1));
    painter->setBrush(fill);
    // The half-pixel inset puts the one-pixel outline on pixel centres: it stays sharp and inside
    // the tile.
    painter->drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(theme.accent, 1, Qt::DotLine));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(tile).adjusted(2.5, 2.5, -2.5, -2.5), 8, 8);
    }
    paintIcon(*painter, QRectF(tile.center().x() - kTileIcon / 2.0, tile.top() + 10, kTileIcon, kTileIcon),
              m_model->icon(index.row()));
    const QFont nameFont = AppTheme::uiFont(12);
    const int lineHeight = QFontMetrics(nameFont).height();
    const QRect nameRect(tile.left() + 6, tile.top() + 10 + kTileIcon + 4, kTileWidth - 12, 2 * lineHeight + 2);
    painter->setFont(nameFont);
    painter->setPen(theme.text);
    painter->drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop, twoLines(row.name, nameFont, nameRect.width()));
    const QFont processFont = AppTheme::monoFont(10);
    const QRect processRect(nameRect.left(), nameRect.bottom() + 2, nameRect.width(), QFontMetrics(processFont).height());
    painter->setFont(processFont);
    painter->setPen(theme.textDim);
    painter->drawText(processRect, Qt::AlignHCenter | Qt::AlignTop,
                      QFontMetrics(processFont).elidedText(row.processName, Qt::ElideRight, processRect.width()));
    if (checked) {
      // The badge starts 21 left of the tile's last pixel and is 18 wide, which leaves a gap of 4
      // at the side to match the 4 at the top. visualRect moves it to the other corner in a
      // right-to-left window.
      const QRect badge = QStyle::visualRect(option.direction, tile,
                                             QRect(tile.right() - 21, tile.top() + 4, 18, 18));
      painter->setPen(Qt::NoPen);
      painter->setBrush(theme.active);
      painter->drawEllipse(badge);
      LucideIcon::paint(*painter, QRectF(badge).adjusted(3, 3, -3, -3), QStringLiteral("check"), Qt::white);
    }
    painter->restore();
  }

private:
  AppPickerListModel *m_model;
};

// Paints one entry as a line with icon, check box, name and detail. Like the tile delegate it
// needs the view to show the model it was given.
class RowDelegate : public QStyledItemDelegate {
public:
  RowDelegate(AppPickerListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, kRowHeight}; }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const AppTheme theme = AppTheme::dark();
    const AppPickerRow &row = m_model->row(index.row());
    const bool checked = m_model->isSelected(index.row());
    const QRect r = option.rect;
    // Centres a part vertically and mirrors it for right-to-left windows, so the code below can
    // count from the left throughout. The + 1 makes up for QRect::center() rounding down: in a row
    // of 30 the centre is 14, and a part 24 high starts at 14 - 12 + 1 = 3, with 3 pixels free
    // above and below.
    const auto place = [&](int left, int width, int height) {
      return QStyle::visualRect(option.direction, r, QRect(left, r.center().y() - height / 2 + 1, width, height));
    };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
      painter->fillRect(r, AppTheme::withAlpha(theme.accent, 0.08));
    }
    int left = r.left() + 6;
    paintIcon(*painter, place(left, kRowIcon, kRowIcon), m_model->icon(index.row()));
    left += kRowIcon + 10;
    // The check box as the dialog's own boxes look.
    const QRectF box = QRectF(place(left, 14, 14)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(checked ? theme.accent : theme.textSecondary, 1));
    painter->setBrush(checked ? QBrush(theme.accent) : QBrush(Qt::NoBrush));
    painter->drawRoundedRect(box, 4, 4);
    if (checked) {
      LucideIcon::paint(*painter, box.adjusted(2, 2, -2, -2), QStringLiteral("check"), Qt::white);
    }
    left += 14 + 10;
    const QFont detailFont = AppTheme::uiFont(11);
    const int detailWidth = QFontMetrics(detailFont).horizontalAdvance(row.detail);
    // The name gets what the detail leaves over, but at least 20. With the row from 0 to 399 and a
    // detail 60 wide, left is 64 by now and the name gets 399 - 6 - 60 - 10 - 64 = 259.
    const int nameWidth = std::max(20, r.right() - 6 - detailWidth - 10 - left);
    const QFont nameFont = AppTheme::monoFont(13);
    painter->setFont(nameFont);
    painter->setPen(theme.text);
    const QRect nameRect = place(left, nameWidth, r.height());
    painter->drawText(nameRect, Qt::AlignVCenter | (option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft),
                      QFontMetrics(nameFont).elidedText(row.name, Qt::ElideRight, nameWidth));
    painter->setFont(detailFont);
    painter->setPen(theme.textDim);
    painter->drawText(place(r.right() - 6 - detailWidth, detailWidth, r.height()), Qt::AlignCenter, row.detail);
    painter->restore();
  }

private:
  AppPickerListModel *m_model;
};

} // namespace

// The display name is shortened to one line, while the process name is passed on unchanged because
// selection and keys are matched by it. The detail stays empty.
QList<AppPickerRow> appPickerRows(const QList<InstalledApp> &apps) {
  QList<AppPickerRow> rows;
  rows.reserve(apps.size());
  for (const InstalledApp &app : apps) {
    rows.append(AppPickerRow{rowName(app.name), app.processName, QString(), AppPickerState::entryFor(app)});
  }
  return rows;
}

// Here the process name serves both as the shown name, in its shortened form, and as the identity.
// The detail tells processes of the same name apart, for example "PID 4120".
QList<AppPickerRow> appPickerRows(const QList<RunningProcess> &processes) {
  QList<AppPickerRow> rows;
  rows.reserve(processes.size());
  for (const RunningProcess &process : processes) {
    rows.append(AppPickerRow{rowName(process.name), process.name, QStringLiteral("PID ") + QString::number(process.pid),
                             AppPickerState::entryFor(process)});
  }
  return rows;
}

AppPickerListModel::AppPickerListModel(QString keyPrefix, bool selectionInKey, int iconEdge, qreal ratio,
                                       QObject *parent)
    : QAbstractListModel(parent), m_keyPrefix(std::move(keyPrefix)), m_selectionInKey(selectionInKey),
      m_iconEdge(iconEdge), m_ratio(ratio) {}

// The selection and the icons already read are kept, so a new row whose process name is selected
// appears checked at once.
void AppPickerListModel::setRows(QList<AppPickerRow> rows) {
  beginResetModel();
  std::swap(m_rows, rows);
  endResetModel();
  // The old rows may be thousands: they go on a worker.
  releaseOnWorker(std::move(rows));
}

// Reduces the selection to a set of process names, so order and duplicates don't count and an
// equal selection causes no redraw. KeyRole is among the changed roles because a key may contain
// the check state.
void AppPickerListModel::setSelected(const QList<SelectedApp> &selection) {
  QSet<QString> selected;
  for (const SelectedApp &entry : selection) {
    selected.insert(entry.processName);
  }
  if (selected == m_selected) {
    return;
  }
  m_selected = std::move(selected);
  if (!m_rows.isEmpty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1),
                       {KeyRole, Qt::CheckStateRole, Qt::AccessibleDescriptionRole});
  }
}

// Searches from the top, so among rows with the same key the first wins. An unknown key gives an
// invalid index. Where keys contain the check state, a key ending in "-false" no longer matches
// once its row is selected.
QModelIndex AppPickerListModel::indexOfKey(const QString &key) const {
  for (int row = 0; row < m_rows.size(); ++row) {
    if (data(index(row), KeyRole).toString() == key) {
      return index(row);
    }
  }
  return {};
}

// A flat list has no children, so a valid parent has to report zero rows.
int AppPickerListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant AppPickerListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) {
    return {};
  }
  const AppPickerRow &row = m_rows.at(index.row());
  // Matched by process name alone: rows that share it are checked and unchecked together.
  const bool selected = m_selected.contains(row.processName);
  switch (role) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole:
  case Qt::AccessibleTextRole:
    return row.name;
  case KeyRole:
    return m_keyPrefix + row.processName +
           (m_selectionInKey ? (selected ? QStringLiteral("-true") : QStringLiteral("-false")) : QString());
  case ProcessNameRole:
    return row.processName;
  case DetailRole:
    return row.detail;
  case Qt::CheckStateRole:
    return selected ? Qt::Checked : Qt::Unchecked;
  default:
    return {};
  }
}

// Called while painting, so it returns at once: the pixmap if it has been read, otherwise a null
// one for which the generic glyph is drawn. Files are therefore read just for rows whose icon was
// asked for. The index must be that of an existing row.
QPixmap AppPickerListModel::icon(int index) const {
  const std::optional<QString> &path = m_rows.at(index).entry.iconPath;
  if (!path || path->trimmed().isEmpty()) {
    return {};
  }
  const auto found = m_icons.constFind(*path);
  if (found != m_icons.constEnd()) {
    return *found;
  }
  // A path stays in m_queued until its result is stored, also while a worker has it, so repeated
  // painting does not queue it twice.
  if (!m_queued.contains(*path)) {
    m_queued.insert(*path);
    m_queue.append(*path);
    // Not while the row is drawn: the reading starts from the event loop.
    QMetaObject::invokeMethod(const_cast<AppPickerListModel *>(this), &AppPickerListModel::readQueuedIcons,
                              Qt::QueuedConnection);
  }
  return {};
}

// Runs one batch at a time. Each newly queued path posts a call to this method, and those arriving
// during a read return here; the running read picks up their paths when it ends. With 100 paths
// waiting, the batches are 48, 48 and 4.
void AppPickerListModel::readQueuedIcons() {
  if (m_reading || m_queue.isEmpty()) {
    return;
  }
  m_reading = true;
  QStringList batch = m_queue.mid(0, kIconsPerRead);
  m_queue.remove(0, batch.size());
  // Icons are read in device pixels: an edge of 38 at a ratio of 1.25 is 47.5, rounded to 48.
  runDetached(readIcons(QPointer<AppPickerListModel>(this), std::move(batch), qRound(m_iconEdge * m_ratio), m_ratio),
              QStringLiteral("application icons"));
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// and the model is held by a QPointer because it may be destroyed during the wait.
QCoro::Task<void> AppPickerListModel::readIcons(QPointer<AppPickerListModel> self, QStringList batch, int edge,
                                                qreal ratio) {
  // The worker reads files and owns what it reads; nothing of the model is
  // touched until it is known to still be there.
  QCoro::Task<QList<QImage>> reading = onWorker([batch, edge] {
    QList<QImage> read;
    for (const QString &path : batch) {
      read.append(readIcon(path.trimmed(), edge));
    }
    return read;
  });
  const QList<QImage> images = co_await std::move(reading);
  if (!self) {
    co_return;
  }
  for (qsizetype i = 0; i < batch.size(); ++i) {
    QPixmap pixmap;
    if (i < images.size() && !images.at(i).isNull()) {
      // A QImage may be made on a worker but a QPixmap belongs to the GUI thread, so the
      // conversion comes after the wait.
      pixmap = QPixmap::fromImage(images.at(i));
      pixmap.setDevicePixelRatio(ratio);
    }
    // A failed read is stored too, as a null pixmap. icon() then finds an entry and does not queue
    // the same file at every repaint.
    self->m_icons.insert(batch.at(i), pixmap);
    self->m_queued.remove(batch.at(i));
  }
  // Has to be cleared before readQueuedIcons() is called below, which would otherwise return at
  // once and leave the remaining paths waiting.
  self->m_reading = false;
  if (!self->m_rows.isEmpty()) {
    // The delegates fetch the pixmap through icon(), not through this role; the signal is what
    // makes the view paint the rows again.
    Q_EMIT self->dataChanged(self->index(0), self->index(static_cast<int>(self->m_rows.size()) - 1),
                             {Qt::DecorationRole});
  }
  self->readQueuedIcons();
}

AppPickerListView::AppPickerListView(AppPickerListModel *model, Look look, QWidget *parent) : QListView(parent) {
  setModel(model);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  // What is checked is kept in the model, not in the view's own selection. The current index still
  // moves with the keyboard and is what keyPressEvent toggles.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Holds because both delegates return a constant size hint; it spares the view from measuring
  // each row of a long list.
  setUniformItemSizes(true);
  setStyleSheet(QStringLiteral("QListView{background:transparent;border:none}"));
  viewport()->setAutoFillBackground(false);
  if (look == Look::tiles) {
    // Rows of tiles as the list mode lays them out: it mirrors them in a
    // right-to-left window, the icon mode does not.
    setMovement(QListView::Static);
    // Lays the tiles out again when the view is resized, so the number in a line follows the
    // width.
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setFlow(QListView::LeftToRight);
    // Each cell is 112 by 120, and since the delegate paints 104 by 112 of it, 8 pixels stay free
    // between tiles.
    setGridSize(QSize(kTileWidth + kTileGap, kTileHeight + kTileGap));
    // setItemDelegate() does not take ownership, so the view is passed as the parent that deletes
    // the delegate.
    setItemDelegate(new TileDelegate(model, this));
  } else {
    setItemDelegate(new RowDelegate(model, this));
  }
  viewport()->setCursor(Qt::PointingHandCursor);
  connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
    if (index.isValid()) {
      Q_EMIT toggled(index.row());
    }
  });
}

// Space and both Enter keys act like a click on the current row. They are not passed on, since an
// Enter left unhandled would reach the surrounding dialog and could press its default button. With
// no current row they take the base class's path like other keys.
void AppPickerListView::keyPressEvent(QKeyEvent *event) {
  const int key = event->key();
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
    Q_EMIT toggled(currentIndex().row());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

} // namespace zarv
