/*
 * Builds a modal dialog in which the user narrows a grouped list and picks one node, or clears the
 * front proxy when that mode is on. The constructor turns the nodes and subscriptions into one
 * searchable source; each edit of the search field passes through updateQuery to rebuild, which
 * filters that source and hands the entries to the model. The delegate paints straight from the
 * model's entries and uses one layout function for both drawing and tooltips. A pick ends in
 * choose, which stores the result before closing, and ask opens the dialog, waits for it and
 * returns that result.
 */
#include "features/home/widgets/node_picker_dialog.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/country_flag_painter.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/dialog_finished.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QAbstractListModel>
#include <QHelpEvent>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace zarv {

namespace {

QPushButton *checkRow(const QString &key, QWidget *parent) {
  const AppTheme theme = AppTheme::dark();
  auto *row = new QPushButton(parent);
  row->setObjectName(key);
  row->setCursor(Qt::PointingHandCursor);
  row->setMinimumHeight(48);
  // The colours go in as #AARRGGBB because they may be translucent; the plain name() form would
  // drop the alpha and paint them solid.
  row->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;border-bottom:1px solid %1}"
                                    "QPushButton:hover{background:%2}")
                         .arg(theme.hairline.name(QColor::HexArgb),
                              AppTheme::withAlpha(theme.accent, 0.08).name(QColor::HexArgb)));
  return row;
}

QLabel *checkMark(bool selected, QWidget *parent) {
  auto *mark = new QLabel(parent);
  mark->setObjectName(selected ? QStringLiteral("choice-selected") : QStringLiteral("choice-unselected"));
  // The mark lies on top of the row's button, so it lets mouse events through; otherwise a click
  // on the mark would not press the row.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setPixmap(LucideIcon::pixmap(selected ? QStringLiteral("circle-check-big") : QStringLiteral("circle"),
                                     selected ? AppTheme::dark().accent : AppTheme::dark().textDim, 18, 2));
  return mark;
}

OverflowTooltipText *line(const QString &text, int size, QFont::Weight weight, const QColor &color, QWidget *parent) {
  auto *view = new OverflowTooltipText(text, parent);
  view->setFont(AppTheme::uiFont(size, weight));
  view->setTextColor(color);
  return view;
}


constexpr int kHeaderHeight = 34;
constexpr int kNodeHeight = 50;

} // namespace

// The entries of the list: section headers and nodes, one row each.
class NodePickerModel : public QAbstractListModel {
public:
  using QAbstractListModel::QAbstractListModel;
  // Entries and selected id change inside one model reset, so the view drops its old indexes and
  // never paints new rows with an old selection.
  void setEntries(QList<NodePickerEntry> entries, std::optional<qint64> selectedId) {
    beginResetModel();
    m_entries = std::move(entries);
    m_selectedId = selectedId;
    endResetModel();
  }
  // The index must be valid: an invalid one has row -1, which at() cannot serve, and this is why
  // data and flags test the index first. The reference lasts only until the next setEntries.
  const NodePickerEntry &entry(const QModelIndex &index) const { return m_entries.at(index.row()); }
  bool isSelected(const QModelIndex &index) const {
    const NodePickerEntry &e = entry(index);
    // An entry without a node is never selected, and an empty m_selectedId equals no id, so with
    // nothing chosen each row answers false.
    return e.node && m_selectedId == e.node->id;
  }
  // The list is flat: only the invisible root has rows, and a valid parent, being a row itself,
  // has none.
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_entries.size(); }
  QVariant data(const QModelIndex &index, int role) const override {
    if (!index.isValid()) {
      return {};
    }
    const NodePickerEntry &e = entry(index);
    switch (role) {
    case Qt::DisplayRole:
      return e.title;
    case Qt::AccessibleTextRole:
      return e.key;
    default:
      return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex &index) const override {
    if (!index.isValid()) {
      return Qt::NoItemFlags;
    }
    // Headers cannot be chosen.
    return entry(index).header ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

private:
  QList<NodePickerEntry> m_entries;
  std::optional<qint64> m_selectedId;
};

namespace {

// Draws headers and node rows; a text cut short offers its whole text as a tooltip.
class NodePickerDelegate : public QStyledItemDelegate {
public:
  // The model pointer is borrowed, so the model must live as long as this delegate paints.
  explicit NodePickerDelegate(NodePickerModel *model, QObject *parent)
      : QStyledItemDelegate(parent), m_model(model) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    return {200, m_model->entry(index).header ? kHeaderHeight : kNodeHeight};
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const AppTheme theme = AppTheme::dark();
    const NodePickerEntry &e = m_model->entry(index);
    const bool rtl = option.direction == Qt::RightToLeft;
    // The view uses the same painter for other rows, so pen, font and render hint are put back by
    // the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (!e.header && (option.state & QStyle::State_MouseOver)) {
      painter->fillRect(r, AppTheme::withAlpha(theme.accent, 0.08));
    }
    painter->setPen(theme.hairline);
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    // The text rectangles are already mirrored for right-to-left, so below only the alignment
    // inside them still depends on the direction.
    const Layout layout = layoutOf(r, e, rtl);
    if (e.header) {
      LucideIcon::paint(*painter, layout.icon, e.key.endsWith(QLatin1String("mine")) ? QStringLiteral("f33a")
                                                                                   : QStringLiteral("rss"),
                        theme.textSecondary);
      painter->setFont(AppTheme::uiFont(12, QFont::Bold));
      painter->setPen(theme.text);
      painter->drawText(layout.title, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                        elided(e.title, AppTheme::uiFont(12, QFont::Bold), layout.title.width()));
      painter->setFont(AppTheme::uiFont(12));
      painter->setPen(theme.textDim);
      painter->drawText(layout.trailing, Qt::AlignCenter, QString::number(e.count));
    } else {
      // The country flag as the node pages draw it.
      paintCountryFlag(*painter, layout.icon, e.node->country);
      painter->setFont(AppTheme::uiFont(13, QFont::DemiBold));
      painter->setPen(theme.text);
      const Qt::Alignment side = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
      painter->drawText(layout.title, side, elided(e.title, AppTheme::uiFont(13, QFont::DemiBold), layout.title.width()));
      painter->setFont(AppTheme::uiFont(11));
      painter->setPen(theme.textSecondary);
      painter->drawText(layout.subtitle, side, elided(e.subtitle, AppTheme::uiFont(11), layout.subtitle.width()));
      const bool selected = m_model->isSelected(index);
      // The trailing box is 22 pixels square; taking 3 off each side leaves a 16 pixel circle in
      // its middle.
      LucideIcon::paint(*painter, layout.trailing.adjusted(3, 3, -3, -3),
                        selected ? QStringLiteral("circle-check-big") : QStringLiteral("circle"),
                        selected ? theme.accent : theme.textDim);
    }
    painter->restore();
  }

  // Works out afresh, with the same rectangles and fonts as paint, whether the text under the
  // pointer was cut. A tip appears only if eliding changes that text; over the icon, the trailing
  // box or a text that fits, an earlier tip is hidden. Returning true marks the event as handled
  // in both cases.
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override {
    const NodePickerEntry &e = m_model->entry(index);
    const Layout layout = layoutOf(option.rect, e, option.direction == Qt::RightToLeft);
    QString tip;
    // This must stay the same font as in paint. With another size the width test would offer tips
    // for whole titles or miss shortened ones.
    const QFont titleFont = AppTheme::uiFont(e.header ? 12 : 13, e.header ? QFont::Bold : QFont::DemiBold);
    if (layout.title.contains(event->pos()) && elided(e.title, titleFont, layout.title.width()) != e.title) {
      tip = e.title;
    } else if (!e.header && layout.subtitle.contains(event->pos()) &&
               elided(e.subtitle, AppTheme::uiFont(11), layout.subtitle.width()) != e.subtitle) {
      tip = e.subtitle;
    }
    if (tip.isEmpty()) {
      QToolTip::hideText();
      return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
  }

private:
  struct Layout {
    QRectF icon;
    QRect title;
    QRect subtitle;
    QRect trailing;
  };
  // Places the parts of a row from left to right and mirrors each one for right-to-left. For a
  // node row 440 wide starting at 0, inner spans 12 to 427, the icon 12 to 39 and the trailing box
  // 406 to 427; the text starts at 49 and is 427 - 22 - 8 - 49 = 348 wide. For a header subtitle
  // stays empty.
  static Layout layoutOf(const QRect &r, const NodePickerEntry &e, bool rtl) {
    Layout l;
    const QRect inner = r.adjusted(12, 0, -12, 0);
    const int iconSize = e.header ? 14 : 28;
    const int trailingWidth = e.header ? 40 : 22;
    const auto mirror = [&](QRect rect) {
      // Reflects a rectangle within inner and keeps its size. With inner 12 to 427, an icon ending
      // at 39 gets its left edge at 12 + 427 - 39 = 400 and so ends at 427.
      return rtl ? QRect(inner.left() + inner.right() - rect.right(), rect.top(), rect.width(), rect.height()) : rect;
    };
    const QRect icon(inner.left(), r.center().y() - iconSize / 2, iconSize, iconSize);
    l.icon = QRectF(mirror(icon));
    // QRect::right() is the last pixel inside, hence the + 1 that makes the box end exactly on
    // inner's right edge.
    l.trailing = mirror(QRect(inner.right() - trailingWidth + 1, r.center().y() - 11, trailingWidth, 22));
    const int textLeft = icon.right() + 10;
    const int textWidth = inner.right() - trailingWidth - 8 - textLeft;
    if (e.header) {
      l.title = mirror(QRect(textLeft, r.top(), textWidth, r.height()));
    } else {
      // Title and subtitle stack without a gap: from the row's top the title takes 6 to 25 and the
      // subtitle 26 to 43, which fits kNodeHeight.
      l.title = mirror(QRect(textLeft, r.top() + 6, textWidth, 20));
      l.subtitle = mirror(QRect(textLeft, r.top() + 26, textWidth, 18));
    }
    return l;
  }
  static QString elided(const QString &text, const QFont &font, int width) {
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
  }
  NodePickerModel *m_model;
};

} // namespace

NodePickerDialog::NodePickerDialog(QList<Node> nodes, QList<NodeSubscription> subscriptions,
                                   std::optional<qint64> selectedId, bool frontProxyMode, QWidget *parent)
    : QDialog(parent), m_nodes(std::move(nodes)), m_subscriptions(std::move(subscriptions)),
      m_selectedId(selectedId), m_frontProxyMode(frontProxyMode) {
  setObjectName(QStringLiteral("node-picker-dialog"));
  setModal(true);
  if (parent != nullptr) {
    // Qt does not pass a layout direction on to a child that is a window, so the dialog takes it
    // from its parent by hand. The list hands it on to the delegate as option.direction.
    setLayoutDirection(parent->layoutDirection());
  }
  const DesktopI18nContext i18n(parent);
  const QString language = i18n.language();
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  auto *heading = new QLabel(nodePickerTitle(frontProxyMode, language), this);
  heading->setObjectName(QStringLiteral("node-picker-title"));
  heading->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  heading->setStyleSheet(QStringLiteral("color:%1").arg(theme.text.name()));
  layout->addWidget(heading);

  auto *content = new QWidget(this);
  // The fixed size keeps the dialog from changing its size when a query swaps the list for the
  // empty text.
  content->setFixedSize(440, 420);
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  m_search = new QLineEdit(content);
  m_search->setObjectName(QStringLiteral("node-picker-search"));
  m_search->setPlaceholderText(i18n.tr(QStringLiteral("Search name, IP, or protocol..."),
                                       QStringLiteral("搜索节点名称、IP、协议...")));
  m_search->addAction(QIcon(LucideIcon::pixmap(QStringLiteral("search"), theme.textDim, 16, 2)),
                      QLineEdit::LeadingPosition);
  m_search->setMinimumHeight(34);
  m_clear = new QToolButton(m_search);
  m_clear->setObjectName(QStringLiteral("node-picker-clear-search"));
  m_clear->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), theme.textSecondary, 14, 2)));
  m_clear->setToolTip(i18n.tr(QStringLiteral("Clear"), QStringLiteral("清除")));
  m_clear->setCursor(Qt::PointingHandCursor);
  m_clear->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent}"));
  m_clear->hide();
  // This layout sits inside the line edit itself; the stretch pushes the clear button to the
  // trailing end of the field.
  auto *searchLayout = new QHBoxLayout(m_search);
  searchLayout->setContentsMargins(0, 0, 6, 0);
  searchLayout->addStretch(1);
  searchLayout->addWidget(m_clear);
  // clear() changes the text from code, for which textEdited is not emitted, so the query is reset
  // explicitly.
  connect(m_clear, &QToolButton::clicked, this, [this] {
    m_search->clear();
    updateQuery(QString());
    m_search->setFocus();
  });
  connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { updateQuery(text); });
  // Return chooses from m_entries as it stands at that moment, which is the list already narrowed
  // by the query.
  connect(m_search, &QLineEdit::returnPressed, this, [this] {
    if (const std::optional<Node> node = nodePickerSubmitChoice(m_entries)) {
      choose(*node);
    }
  });
  column->addWidget(m_search);

  if (frontProxyMode) {
    QPushButton *none = checkRow(QStringLiteral("node-picker-clear-front-proxy"), content);
    auto *row = new QHBoxLayout(none);
    row->setContentsMargins(12, 6, 12, 6);
    auto *text = line(i18n.tr(QStringLiteral("No front proxy"), QStringLiteral("不使用前置代理")), 13, QFont::DemiBold,
                      theme.text, none);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    // No selected id means that no front proxy is in use, so this row then carries the tick
    // instead of a node.
    row->addWidget(checkMark(!selectedId.has_value(), none));
    // Clearing is a result of its own, distinct from the empty state that a dismissed dialog
    // leaves.
    connect(none, &QPushButton::clicked, this, [this] { choose(NodePickerAction::clearFrontProxy); });
    column->addWidget(none);
  }

  // The list and its search texts are made once; a keystroke only filters.
  m_source = nodePickerSource(m_nodes, m_subscriptions, language);
  m_model = new NodePickerModel(this);
  m_list = new QListView(content);
  m_list->setObjectName(QStringLiteral("node-picker-list"));
  m_list->setModel(m_model);
  // The view does not take ownership of its delegate, so the list is given as its parent to have
  // it deleted.
  m_list->setItemDelegate(new NodePickerDelegate(m_model, m_list));
  m_list->setMouseTracking(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The tick comes from the model's selected id, not from the view's selection, so the view keeps
  // no selection of its own.
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  // Headers are 34 high and nodes 50. With uniform sizes the view would apply one measured height
  // to each row.
  m_list->setUniformItemSizes(false);
  m_list->setStyleSheet(QStringLiteral("QListView{background:transparent}"));
  // An entry without a node, such as a group header, is passed over here and leaves the dialog
  // open.
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
    const NodePickerEntry &entry = m_model->entry(index);
    if (entry.node) {
      choose(*entry.node);
    }
  });
  column->addWidget(m_list, 1);
  // The text is chosen once, since the nodes do not change while the dialog lives. It reads
  // m_nodes because the nodes parameter has already been moved from.
  m_empty = new QLabel(nodePickerEmptyText(frontProxyMode, m_nodes.isEmpty(), language), content);
  m_empty->setObjectName(QStringLiteral("node-picker-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setStyleSheet(QStringLiteral("color:%1").arg(theme.textDim.name()));
  column->addWidget(m_empty, 1);
  layout->addWidget(content);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *cancel = new QPushButton(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), this);
  cancel->setObjectName(QStringLiteral("node-picker-cancel"));
  styleDialogButton(cancel, DialogButtonRole::secondary);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The first fill, with an empty query. It touches the model, list, empty label and clear button,
  // so all of them must exist by now.
  rebuild();
  m_search->setFocus();
}

void NodePickerDialog::updateQuery(const QString &query) {
  // The list is hidden while no entry matches, and then there is nothing to scroll; otherwise a
  // new query starts again at its first row.
  if (m_list->isVisible()) {
    m_list->scrollToTop();
  }
  m_query = query;
  rebuild();
}

// Brings everything that depends on the query into step: the clear button, the entries and the
// choice between list and empty label, of which exactly one is shown.
void NodePickerDialog::rebuild() {
  m_clear->setVisible(!m_query.isEmpty());
  m_entries = nodePickerEntries(m_source, m_query);
  // The model gets the same entries in the same order as m_entries, and indexOfKey relies on that
  // to use a position in one as a row in the other.
  m_model->setEntries(m_entries, m_selectedId);
  m_list->setVisible(!m_entries.isEmpty());
  m_empty->setVisible(m_entries.isEmpty());
}

// Searches only the entries now shown, so a key that the query has filtered out gives an invalid
// index, as an unknown key does.
QModelIndex NodePickerDialog::indexOfKey(const QString &key) const {
  for (int row = 0; row < m_entries.size(); ++row) {
    if (m_entries.at(row).key == key) {
      return m_model->index(row);
    }
  }
  return {};
}

// The result is stored before accept(), because closing wakes the waiting ask, which reads it.
// Cancel goes through reject() instead and leaves m_result in its empty first state.
void NodePickerDialog::choose(NodePickerResult result) {
  m_result = std::move(result);
  accept();
}

// Takes charge of the dialog's life: it must be created with new, and the caller must not use it
// once the task is done. open() returns at once, so the coroutine waits for the closing without
// blocking the event loop.
QCoro::Task<NodePickerResult> NodePickerDialog::ask(NodePickerDialog *dialog) {
  dialog->open();
  co_await dialogFinished(dialog);
  NodePickerResult result = dialog->m_result;
  // Deletion is left to the event loop, so the dialog may still finish its own signal if the
  // coroutine was resumed from inside one. The result was copied out before this.
  dialog->deleteLater();
  co_return result;
}

void NodePickerDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().surface);
  painter.setPen(AppTheme::dark().hairline);
  // A one pixel outline is drawn one pixel beyond the rectangle's width and height, so without the
  // - 1 the right and bottom edges would fall outside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace zarv
