/*
 * Edits one node group, new or existing, in a modal dialog. The inputs write straight into
 * m_state, the list model reads the selection through a pointer to it, and submit() builds the
 * group from it. Node or subscription changes go through refresh(), which makes the member
 * sections, then showSections(), refreshSelection() and refreshEnablement(), each ending in the
 * next. m_saving freezes the inputs, and the row painter reads it by pointer.
 * showNodeGroupDialog() creates the dialog, waits for it to finish and deletes it.
 */
#include "features/node_groups/widgets/node_group_dialog.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_group_member_model.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "mihomo/default_probe_url.h"
#include "shared/widgets/country_flag_painter.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/form_field.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/wrapped_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace zarv {

namespace {

using Kind = NodeGroupMemberModel::RowKind;
using Check = NodeGroupEditorState::Check;

const QColor kPanel = QColor(0xFF0A1020);
const QColor kHeader = QColor(0xFF0F1525);
const QColor kGroupDialogAccent = QColor(0xFF3B82F6);

// Mirrors a rectangle given in left-to-right terms inside the row. In a row from 0 to 400 a check
// box at 12..28 moves to 372..388, still 12 from its reading edge. The row is taken as QRectF
// because there right() is left + width, while QRect::right() is one less.
QRectF visual(const QStyleOptionViewItem &option, const QRectF &logical) {
  if (option.direction != Qt::RightToLeft) {
    return logical;
  }
  const QRectF r = option.rect;
  return QRectF(r.left() + (r.right() - logical.right()) , logical.top(), logical.width(), logical.height());
}

// Draws `text` in `rect` from the row's reading edge (`atEnd`: against its
// far edge), in the row's direction whatever the text's own: a Latin name in a
// right-to-left row starts at the right beside the flag, as an Arabic one
// does, and stays clear of the host at the other end. (A plain alignment
// would be mirrored once more by the painter's own right-to-left direction.)
void drawRowText(QPainter &painter, const QRectF &rect, const QString &text, bool rtl, bool atEnd,
                 std::optional<Qt::LayoutDirection> textDirection = std::nullopt) {
  // Right when exactly one of `rtl` and `atEnd` holds: the far edge of a left-to-right row, or the
  // reading edge of a right-to-left one.
  QTextOption option(Qt::AlignAbsolute | Qt::AlignVCenter | (rtl != atEnd ? Qt::AlignRight : Qt::AlignLeft));
  // Orders the characters only; the side was settled by the alignment above. Counts and hosts pass
  // left-to-right here and still keep their place in a mirrored row.
  option.setTextDirection(textDirection.value_or(rtl ? Qt::RightToLeft : Qt::LeftToRight));
  option.setWrapMode(QTextOption::NoWrap);
  painter.drawText(rect, text, option);
}

// Draws an outline for none, a filled box with a tick for all, and a filled box with a dash for
// the remaining state. The painter is saved and restored so that pen, brush and antialiasing do
// not leak into the rest of the row.
void paintCheck(QPainter &painter, const QRectF &box, Check check, bool enabled) {
  const AppTheme theme = AppTheme::dark();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = enabled ? kGroupDialogAccent : theme.textDim;
  if (check == Check::none) {
    painter.setPen(QPen(enabled ? theme.textSecondary : theme.textDim, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (check == Check::all) {
      // Fractions of the box, so the tick scales with it: in a 16 px box it runs from (3.84, 8.32)
      // through (6.88, 11.2) to (12.32, 4.8).
      const QPointF a(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
      const QPointF b(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
      const QPointF c(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
      painter.drawPolyline(QList<QPointF>{a, b, c});
    } else {
      painter.drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
    }
  }
  painter.restore();
}

// Paints the member rows; clicks are handled by the dialog.
class MemberDelegate : public QStyledItemDelegate {
public:
  // Keeps a pointer to the dialog's flag rather than its value, so a repaint is enough to grey the
  // rows when saving starts or ends.
  MemberDelegate(const bool *saving, QObject *parent) : QStyledItemDelegate(parent), m_saving(saving) {}

  // Only the height carries information; the width of 200 is the same for each kind of row.
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    switch (static_cast<Kind>(index.data(NodeGroupMemberModel::KindRole).toInt())) {
    case Kind::section:
      return {200, 38};
    case Kind::node: {
      // Taller when the latency texts wrap to a second line.
      const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
      const qreal width = view != nullptr ? view->viewport()->width() : 200;
      // Must use the same helper and width as paint(), or the texts would wrap differently from
      // the room reserved for them.
      const QList<QRectF> places = latencyPlaces(index, nodeNameRect(QRectF(0, 0, width, 60)).left(), width);
      // The 60 px already hold one latency line, so only what lies beyond it is added: a last text
      // ending at 18 gives 60, one ending at 36 gives 60 + 36 - 18 = 78. Rounding up keeps a
      // fractional bottom inside the row.
      return {200, 60 + int(std::ceil(places.last().bottom())) - kLatencyLine};
    }
    case Kind::emptySubscription:
      break;
    }
    return {200, 136};
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const AppTheme theme = AppTheme::dark();
    const bool enabled = !*m_saving;
    const QRectF r = option.rect;
    const bool rtl = option.direction == Qt::RightToLeft;
    painter->save();
    const auto kind = static_cast<Kind>(index.data(NodeGroupMemberModel::KindRole).toInt());
    // Divider below every row.
    painter->fillRect(QRectF(r.left(), r.bottom(), r.width(), 1), theme.hairline);
    if (kind == Kind::section) {
      painter->fillRect(r.adjusted(0, 0, 0, -1), kHeader);
      const auto check = static_cast<Check>(index.data(NodeGroupMemberModel::CheckRole).toInt());
      paintCheck(*painter, visual(option, QRectF(r.left() + 12, r.center().y() - 8, 16, 16)), check, enabled);
      painter->setFont(countFont());
      painter->setPen(theme.textSecondary);
      const QString count = index.data(NodeGroupMemberModel::CountRole).toString();
      // Measured with the count font set just above, because the painter's metrics follow its
      // current font. The 4 px of slack match sectionTitleRect(), which reserves the same width.
      const qreal countWidth = painter->fontMetrics().horizontalAdvance(count) + 4;
      drawRowText(*painter, visual(option, QRectF(r.right() - 12 - countWidth, r.top(), countWidth, r.height() - 1)),
                  count, rtl, true, Qt::LeftToRight);
      // The font has to be set before the title is elided, since elidedText() below measures with
      // the painter's current font.
      painter->setFont(titleFont());
      painter->setPen(theme.text);
      const QRectF titleRect = sectionTitleRect(r, index);
      const QString title = painter->fontMetrics().elidedText(
          index.data(NodeGroupMemberModel::TitleRole).toString(), Qt::ElideRight, qRound(titleRect.width()));
      drawRowText(*painter, visual(option, titleRect), title, rtl, false);
    } else if (kind == Kind::node) {
      if (option.state & QStyle::State_MouseOver && enabled) {
        painter->fillRect(r.adjusted(0, 0, 0, -1), AppTheme::withAlpha(Qt::white, 0.03));
      }
      const auto check = static_cast<Check>(index.data(NodeGroupMemberModel::CheckRole).toInt());
      paintCheck(*painter, visual(option, QRectF(r.left() + 12, r.center().y() - 8, 16, 16)), check, enabled);
      // The country's flag as the nodes table draws it.
      const QRectF flag = visual(option, QRectF(r.left() + 40, r.top() + 9, 22, 22));
      paintCountryFlag(*painter, flag, index.data(NodeGroupMemberModel::CountryRole).toString());
      painter->setFont(nameFont());
      painter->setPen(theme.text);
      const QRectF nameRect = nodeNameRect(r);
      const QString name = painter->fontMetrics().elidedText(index.data(NodeGroupMemberModel::TitleRole).toString(),
                                                             Qt::ElideRight, qRound(nameRect.width()));
      drawRowText(*painter, visual(option, nameRect), name, rtl, false);
      painter->setFont(hostFont());
      painter->setPen(theme.textSecondary);
      const QRectF hostRect = nodeHostRect(r);
      const QString host = painter->fontMetrics().elidedText(index.data(NodeGroupMemberModel::DetailRole).toString(),
                                                             Qt::ElideRight, qRound(hostRect.width()));
      // An address reads left to right in every row.
      drawRowText(*painter, visual(option, hostRect), host, rtl, true, Qt::LeftToRight);
      // The two latency texts, each in the colour of its latency, 12 px
      // apart, the second below the first when both do not fit.
      painter->setFont(latencyFont());
      // The row's end in left-to-right terms; mirroring happens only when each text is drawn, so
      // the clamping below works the same in both directions.
      const qreal right = r.right() - 12;
      const QList<QRectF> places = latencyPlaces(index, nameRect.left() - r.left(), r.width());
      int i = 0;
      for (const auto &[textRole, colorRole] : kLatencyRoles) {
        const QString text = index.data(textRole).toString();
        // The places are relative to the start of the texts, so they are shifted to the name's
        // left edge and below the name line. The index runs in step with kLatencyRoles, the order
        // in which latencyPlaces() measured them.
        const QRectF place = places.at(i++).translated(nameRect.left(), r.top() + 33);
        // Never past the row's end and never negative; a text that loses width here is elided.
        const qreal width = std::min<qreal>(place.width(), std::max<qreal>(0, right - place.left()));
        painter->setPen(index.data(colorRole).value<QColor>());
        drawRowText(*painter, visual(option, QRectF(place.topLeft(), QSizeF(width, place.height()))),
                    painter->fontMetrics().elidedText(text, Qt::ElideRight, qRound(width)), rtl, false);
      }
    } else {
      // Equal margins left and right, so no mirroring is needed. The button is only a drawing:
      // activateRow() takes a click anywhere in the row. Of the 136 px row it covers 119.
      const QRectF button = r.adjusted(12, 8, -12, -9);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(enabled ? AppTheme::withAlpha(kGroupDialogAccent, 0.7) : theme.textDim, 1));
      painter->setBrush(AppTheme::withAlpha(kGroupDialogAccent, 0.06));
      painter->drawRoundedRect(button, 8, 8);
      const DesktopI18nContext i18n(option.widget);
      const QString text = index.data(NodeGroupMemberModel::TestedRole).toBool()
                               ? i18n.trKey(QStringLiteral("nodeGroups.subscriptionNoAvailable"))
                               : i18n.trKey(QStringLiteral("nodeGroups.subscriptionNeedsTest"));
      painter->setFont(AppTheme::uiFont(12.5));
      painter->setPen(enabled ? QColor(0xFF93C5FD) : theme.textDim);
      painter->drawText(button.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
    painter->restore();
  }

  // The full name, host or section title as a tooltip where it is cut.
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // True is returned whether or not a tip is found, so the base class does not add a tooltip of
    // its own. With nothing cut under the pointer, a tip left from another text is hidden.
    const QString tip = cutTextAt(option, index, event->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(event->globalPos(), tip, view);
    }
    return true;
  }

  // The whole text of a cut name, host or title under `pos`; empty otherwise.
  static QString cutTextAt(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos) {
    const QRectF r = option.rect;
    // Hit testing uses the mirrored rectangle, while the width test needs none, as mirroring keeps
    // widths. Rectangles and fonts come from the helpers paint() uses, so a text counts as cut
    // where it is drawn elided.
    const auto cut = [&](const QRectF &logical, const QFont &font, const QString &text) {
      const bool over = visual(option, logical).contains(pos);
      return over && QFontMetricsF(font).horizontalAdvance(text) > logical.width() ? text : QString();
    };
    switch (static_cast<Kind>(index.data(NodeGroupMemberModel::KindRole).toInt())) {
    case Kind::section:
      return cut(sectionTitleRect(r, index), titleFont(), index.data(NodeGroupMemberModel::TitleRole).toString());
    case Kind::node: {
      // Name and host do not overlap, so at most one of them can be under the pointer and the
      // order of the two tests does not matter.
      const QString name = cut(nodeNameRect(r), nameFont(), index.data(NodeGroupMemberModel::TitleRole).toString());
      return !name.isEmpty() ? name
                             : cut(nodeHostRect(r), hostFont(), index.data(NodeGroupMemberModel::DetailRole).toString());
    }
    case Kind::emptySubscription:
      break;
    }
    return {};
  }

private:
  static constexpr int kLatencyLine = 18;
  // The order fixes which text comes first in the row; latencyPlaces() and paint() both walk this
  // array.
  static constexpr std::pair<int, int> kLatencyRoles[] = {
      {NodeGroupMemberModel::PingTextRole, NodeGroupMemberModel::PingColorRole},
      {NodeGroupMemberModel::ProxyTextRole, NodeGroupMemberModel::ProxyColorRole}};
  static QFont latencyFont() { return AppTheme::uiFont(11, QFont::Medium); }
  // The latency texts' places in a row `rowWidth` wide whose texts start
  // `start` from its reading edge (the row keeps 12 at its end).
  // The view asks every row for its height when it lays the list out: the
  // widths of the latency texts, which repeat from row to row, are measured
  // once each rather than shaped again for every row of a long list.
  QList<QRectF> latencyPlaces(const QModelIndex &index, qreal start, qreal rowWidth) const {
    QList<QSizeF> sizes;
    for (const auto &[textRole, colorRole] : kLatencyRoles) {
      // The extra pixel absorbs rounding when the text is elided: a width of 40.4 becomes 41.4 and
      // rounds to 41, whereas 40.4 alone would round to 40 and could cut a text that fits.
      sizes.append(QSizeF(latencyWidth(index.data(textRole).toString()) + 1, kLatencyLine));
    }
    // The room left for the texts: a row 500 wide with texts starting at 72 has 500 - 72 - 12 =
    // 416. A very narrow row gives 0, not a negative width.
    return nodeGroupLatencyPlaces(sizes, std::max<qreal>(0, rowWidth - start - 12));
  }
  qreal latencyWidth(const QString &text) const {
    if (const auto known = m_latencyWidths.constFind(text); known != m_latencyWidths.constEnd()) {
      return *known;
    }
    // Latency texts change with each test, so the cache is bounded. It is emptied as a whole when
    // full, and the widths still in use are simply measured again.
    if (m_latencyWidths.size() >= kLatencyWidthsKept) {
      m_latencyWidths.clear();
    }
    const qreal width = QFontMetricsF(latencyFont()).horizontalAdvance(text);
    m_latencyWidths.insert(text, width);
    return width;
  }
  static QFont titleFont() { return AppTheme::uiFont(12.5, QFont::DemiBold); }
  static QFont countFont() { return AppTheme::monoFont(11.5); }
  static QFont nameFont() { return AppTheme::uiFont(13, QFont::Medium); }
  static QFont hostFont() { return AppTheme::monoFont(11); }
  // Places in left-to-right terms; visual() mirrors them for right-to-left.
  static QRectF sectionTitleRect(const QRectF &r, const QModelIndex &index) {
    // The title gets what the check box, the margins and the count leave. With a row of 500 and a
    // count of 40 it is 398 wide, from 38 to 436; the count follows at 448..488, so 12 px stay
    // between them.
    const qreal countWidth =
        QFontMetricsF(countFont()).horizontalAdvance(index.data(NodeGroupMemberModel::CountRole).toString()) + 4;
    return {r.left() + 38, r.top(), std::max<qreal>(0, r.width() - 38 - 24 - countWidth), r.height() - 1};
  }
  static QRectF nodeNameRect(const QRectF &r) {
    // Name and host share the room between the 72 px start and the 12 px end margin. In a row of
    // 500 that is 416: the name takes 55 percent, 72 to 300.8.
    const qreal textWidth = std::max<qreal>(0, r.width() - 72 - 12);
    return {r.left() + 72, r.top() + 8, textWidth * 0.55, 22};
  }
  static QRectF nodeHostRect(const QRectF &r) {
    // Starts at 57 percent, which leaves 2 percent as a gap after the name: in a row of 500 the
    // host runs from 309.12 to 488, exactly the end margin.
    const qreal textWidth = std::max<qreal>(0, r.width() - 72 - 12);
    return {r.left() + 72 + textWidth * 0.57, r.top() + 8, textWidth * 0.43, 22};
  }

  const bool *m_saving;
  // Latency text -> its width in the latency font.
  static constexpr qsizetype kLatencyWidthsKept = 4096;
  // Mutable because it is filled from sizeHint() and paint(), which are const.
  mutable QHash<QString, qreal> m_latencyWidths;
};

QLabel *fieldLabel(QWidget *parent) {
  auto *label = new QLabel(parent);
  FormField::styleLabel(label);
  return label;
}

QPushButton *iconButton(const QString &icon, QWidget *parent) {
  auto *button = new QPushButton(parent);
  styleDialogIconButton(button);
  // Drawn at twice the 16 px shown, so the icon keeps its detail on dense screens; the 4 px margin
  // becomes 2.
  QPixmap pixmap(32, 32);
  // A new QPixmap has undefined contents, so it is cleared before the icon is drawn over it.
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to QIcon; a pixmap should not
    // be copied while it is being painted on.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(painter, QRectF(4, 4, 24, 24), icon, AppTheme::dark().textSecondary);
  }
  button->setIcon(QIcon(pixmap));
  button->setIconSize(QSize(16, 16));
  return button;
}

} // namespace

NodeGroupDialog::NodeGroupDialog(AppContainer &container, std::optional<NodeGroup> edit, QWidget *parent)
    : QDialog(parent), m_container(container), m_state(std::move(edit), defaultNodeProbeUrl()) {
  setObjectName(QStringLiteral("node-group-dialog"));
  setModal(true);
  // A window of its own does not inherit the direction of the one it opens over.
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  // The designed panel grows with the desktop's text scale, within the screen.
  setFixedSize(AppTheme::scaledDialogSize(parent, 560, 620));
  // The order matters: build() reads its starting values from m_state, retranslate() needs the
  // widgets and the model, and refresh() fills the list last. Until then the model holds no
  // sections.
  build();
  retranslate();
  // Any publication remakes the sections, while the user's choices stay in m_state and so survive
  // it. With `this` as context the connections end with the dialog.
  connect(&nodesProvider(m_container), &NodesNotifier::changed, this, [this] { refresh(); });
  connect(&subscriptionsProvider(m_container), &SubscriptionsNotifier::changed, this, [this] { refresh(); });
  refresh();
}

NodeGroupDialog::~NodeGroupDialog() = default;

// Each helper appends to the same column, so the order of the calls is the order on screen. Only
// the member area is given stretch, so it takes the height the others leave.
void NodeGroupDialog::build() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 18);
  layout->setSpacing(10);
  addGroupTitleRow(layout);
  addNameAndStrategyFields(layout);
  addMemberListHeader(layout);
  addMemberListArea(layout);
  addHealthCheckSettings(layout);
  addErrorLineAndButtons(layout);
}

void NodeGroupDialog::addGroupTitleRow(QVBoxLayout *layout) {
  auto *titleRow = new QHBoxLayout;
  auto *titleIcon = iconButton(m_state.isNew() ? QStringLiteral("plus") : QStringLiteral("pencil"), this);
  // Serves as a picture only; disabled, it takes neither clicks nor keyboard focus.
  titleIcon->setEnabled(false);
  titleRow->addWidget(titleIcon);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("node-group-title"));
  m_title->setFont(AppTheme::uiFont(16, QFont::Bold));
  titleRow->addWidget(m_title);
  titleRow->addWidget(new FeatureHelpButton(FeatureHelpTopic::nodeGroups, this));
  titleRow->addStretch(1);
  auto *close = iconButton(QStringLiteral("x"), this);
  close->setObjectName(QStringLiteral("node-group-close"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(close);
  layout->addLayout(titleRow);
}

void NodeGroupDialog::addNameAndStrategyFields(QVBoxLayout *layout) {
  const AppTheme theme = AppTheme::dark();
  // Name and strategy: two fields of the shared form, labels above inputs of
  // one height.
  auto *fields = new QHBoxLayout;
  fields->setSpacing(14);
  // Shown without emoji presentation selectors, which would cut a flag
  // sequence into pieces; the name is the group's identity, so what the
  // user did not touch keeps them.
  m_name = new QLineEdit(drawnEmojiText(m_state.name));
  m_name->setObjectName(QStringLiteral("node-group-name"));
  // Connected after the field received its text, so opening the dialog does not rewrite the name.
  // The handler passes the stored name along with the typed text, which is why it has to read
  // m_state.name before replacing it.
  connect(m_name, &QLineEdit::textChanged, this,
          [this](const QString &text) { m_state.name = storedEmojiText(m_state.name, text); });
  auto *nameField = new FormField(QString(), m_name, this);
  m_nameLabel = nameField->label();
  fields->addWidget(nameField, 1, Qt::AlignTop);
  // Created empty: retranslate() supplies options and value, refreshEnablement() the change
  // handler. The sort dropdown works the same way.
  m_strategy = new DesktopDropdown;
  m_strategy->setObjectName(QStringLiteral("node-group-strategy"));
  auto *strategyField = new FormField(QString(), m_strategy, this);
  m_strategyLabel = strategyField->label();
  fields->addWidget(strategyField, 1, Qt::AlignTop);
  layout->addLayout(fields);

  m_description = new WrappedLabel(this);
  m_description->setObjectName(QStringLiteral("node-group-strategy-description"));
  m_description->setFont(AppTheme::uiFont(11.5));
  m_description->setWordWrap(true);
  m_description->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  layout->addWidget(m_description);
}

void NodeGroupDialog::addMemberListHeader(QVBoxLayout *layout) {
  auto *membersRow = new QHBoxLayout;
  m_membersLabel = fieldLabel(this);
  membersRow->addWidget(m_membersLabel);
  membersRow->addStretch(1);
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("node-group-member-count"));
  m_count->setFont(AppTheme::uiFont(12));
  membersRow->addWidget(m_count);
  layout->addLayout(membersRow);

  auto *sortRow = new QHBoxLayout;
  m_sort = new DesktopDropdown(this);
  m_sort->setObjectName(QStringLiteral("node-group-member-sort"));
  m_sort->setMinimumWidth(220);
  sortRow->addWidget(m_sort);
  sortRow->addStretch(1);
  m_selectAll = new QPushButton(this);
  m_selectAll->setObjectName(QStringLiteral("node-group-select-all"));
  styleDialogButton(m_selectAll, DialogButtonRole::secondary);
  // The model is created later, in addMemberListArea(); the handler reaches it through the member
  // when clicked. It checks the same saving and ready conditions that enable the button.
  connect(m_selectAll, &QPushButton::clicked, this, [this] {
    if (!m_saving && nodesReady()) {
      m_state.toggleAll(m_model->sections());
      refreshSelection();
    }
  });
  sortRow->addWidget(m_selectAll);
  layout->addLayout(sortRow);
}

void NodeGroupDialog::addMemberListArea(QVBoxLayout *layout) {
  const AppTheme theme = AppTheme::dark();
  m_memberArea = new QStackedWidget(this);
  m_loading = new QWidget(m_memberArea);
  m_loading->setObjectName(QStringLiteral("node-group-members-loading"));
  auto *loadingLayout = new QVBoxLayout(m_loading);
  loadingLayout->addWidget(new SpinnerView(24, m_loading), 0, Qt::AlignCenter);
  m_failed = new QLabel(m_memberArea);
  m_failed->setObjectName(QStringLiteral("node-group-members-failed"));
  m_failed->setAlignment(Qt::AlignCenter);
  m_failed->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  m_noSections = new WrappedLabel(m_memberArea);
  m_noSections->setObjectName(QStringLiteral("node-group-member-list-empty"));
  m_noSections->setAlignment(Qt::AlignCenter);
  m_noSections->setWordWrap(true);
  m_noSections->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(theme.textDim.name(), theme.hairline.name(QColor::HexArgb)));
  auto *listBox = new QWidget(m_memberArea);
  listBox->setObjectName(QStringLiteral("node-group-member-list"));
  auto *listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(0, 0, 0, 0);
  m_list = new QListView(listBox);
  m_list->setObjectName(QStringLiteral("node-group-member-scroll"));
  m_list->setMouseTracking(true);
  // The selection lives in m_state, which the view knows nothing of. Rows show it through
  // CheckRole, and a click goes to activateRow() instead of the view's selection model.
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setUniformItemSizes(false);
  // Rows differ in height, so the view asks each for its size when it lays
  // the list out: a list of many thousands is laid out a part at a time
  // between the window's other events.
  m_list->setLayoutMode(QListView::Batched);
  m_list->setBatchSize(1000);
  // Rows are laid out again at a new width: their latency texts may wrap.
  m_list->setResizeMode(QListView::Adjust);
  m_list->setStyleSheet(QStringLiteral("QListView { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(kPanel.lighter(115).name(), theme.hairline.name(QColor::HexArgb)));
  m_model = new NodeGroupMemberModel(this);
  m_list->setModel(m_model);
  // The delegate reads this flag on each paint, so it must stay a member of the dialog and not
  // become a local or a copy.
  m_list->setItemDelegate(new MemberDelegate(&m_saving, m_list));
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { activateRow(index.row()); });
  listLayout->addWidget(m_list);
  // QStackedWidget shows the first page added, so the spinner stands there until showSections()
  // picks a page.
  m_memberArea->addWidget(m_loading);
  m_memberArea->addWidget(m_failed);
  m_memberArea->addWidget(m_noSections);
  m_memberArea->addWidget(listBox);
  layout->addWidget(m_memberArea, 1);
}

void NodeGroupDialog::addHealthCheckSettings(QVBoxLayout *layout) {
  const AppTheme theme = AppTheme::dark();
  m_advancedToggle = new QPushButton(this);
  m_advancedToggle->setObjectName(QStringLiteral("node-group-advanced"));
  m_advancedToggle->setFlat(true);
  m_advancedToggle->setCursor(Qt::PointingHandCursor);
  m_advancedToggle->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; color: %1; }")
                                      .arg(theme.textSecondary.name()));
  // The arrow is part of the button's text, so opening or closing has to set the texts again; the
  // row itself is shown or hidden by refreshEnablement().
  connect(m_advancedToggle, &QPushButton::clicked, this, [this] {
    m_advanced = !m_advanced;
    retranslate();
    refreshEnablement();
  });
  layout->addWidget(m_advancedToggle, 0, Qt::AlignLeading);
  m_advancedRow = new QWidget(this);
  auto *advanced = new QHBoxLayout(m_advancedRow);
  advanced->setContentsMargins(0, 0, 0, 0);
  advanced->setSpacing(10);
  // Fills the label and edit members through references to the pointers, and returns the
  // surrounding box so that a caller can hide label and input together.
  auto advancedField = [&](QLabel *&label, QLineEdit *&edit, const QString &key, const QString &value,
                           int stretch) {
    auto *box = new QWidget(m_advancedRow);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = fieldLabel(box);
    label->setFont(AppTheme::uiFont(11));
    column->addWidget(label);
    edit = new QLineEdit(value, box);
    edit->setObjectName(key);
    edit->setFont(AppTheme::monoFont(11.5));
    column->addWidget(edit);
    advanced->addWidget(box, stretch);
    return box;
  };
  advancedField(m_urlLabel, m_url, QStringLiteral("node-group-url"), m_state.healthCheckUrl, 2);
  // A hint for input methods such as on-screen keyboards, not a filter: the state receives the
  // text as typed. The same goes for the digit hints below.
  m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  // Shows the beginning of a long address instead of its end.
  m_url->setCursorPosition(0);
  connect(m_url, &QLineEdit::textChanged, this, [this](const QString &text) { m_state.healthCheckUrl = text; });
  advancedField(m_intervalLabel, m_interval, QStringLiteral("node-group-interval"), m_state.interval, 1);
  m_interval->setInputMethodHints(Qt::ImhDigitsOnly);
  connect(m_interval, &QLineEdit::textChanged, this, [this](const QString &text) { m_state.interval = text; });
  // The box is kept because this column is the one whose visibility depends on the strategy.
  m_toleranceBox =
      advancedField(m_toleranceLabel, m_tolerance, QStringLiteral("node-group-tolerance"), m_state.tolerance, 1);
  m_tolerance->setInputMethodHints(Qt::ImhDigitsOnly);
  connect(m_tolerance, &QLineEdit::textChanged, this, [this](const QString &text) { m_state.tolerance = text; });
  layout->addWidget(m_advancedRow);
}

void NodeGroupDialog::addErrorLineAndButtons(QVBoxLayout *layout) {
  const AppTheme theme = AppTheme::dark();
  m_errorLabel = new WrappedLabel(this);
  m_errorLabel->setObjectName(QStringLiteral("node-group-error"));
  m_errorLabel->setWordWrap(true);
  m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  layout->addWidget(m_errorLabel);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = new QPushButton(this);
  m_cancel->setObjectName(QStringLiteral("node-group-cancel"));
  styleDialogButton(m_cancel, DialogButtonRole::secondary);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(m_cancel);
  m_submit = new QPushButton(this);
  m_submit->setObjectName(QStringLiteral("node-group-submit"));
  // Makes Enter in a text field press this button.
  m_submit->setDefault(true);
  styleDialogButton(m_submit, DialogButtonRole::primary);
  connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
  buttons->addWidget(m_submit);
  layout->addLayout(buttons);
}

// Sets each text again from m_state, m_advanced and m_saving, so it serves a language change, the
// advanced toggle and the start or failure of a save alike. It needs all widgets and the model to
// exist, and ends by refreshing counts and enablement.
void NodeGroupDialog::retranslate() {
  const DesktopI18nContext i18n(this);
  m_title->setText(m_state.isNew() ? i18n.tr(QStringLiteral("New node group"), QStringLiteral("新建节点组"))
                                   : i18n.tr(QStringLiteral("Edit node group"), QStringLiteral("编辑节点组")));
  setWindowTitle(m_title->text());
  m_nameLabel->setText(i18n.tr(QStringLiteral("Name"), QStringLiteral("名称")));
  m_name->setPlaceholderText(i18n.tr(QStringLiteral("e.g. Gaming route"), QStringLiteral("例如：游戏专线")));
  m_strategyLabel->setText(i18n.tr(QStringLiteral("Distribution strategy"), QStringLiteral("分发策略")));
  QList<DesktopDropdownOption> strategies;
  for (NodeGroupStrategy strategy :
       {NodeGroupStrategy::leastPing, NodeGroupStrategy::fallback, NodeGroupStrategy::loadBalance}) {
    strategies.append(DesktopDropdown::option(static_cast<int>(strategy), nodeGroupStrategyLabel(i18n, strategy)));
  }
  // The labels are translated, so the options are replaced as a whole; the value is then put back
  // from m_state, which holds the choice independently of the dropdown.
  m_strategy->setOptions(strategies);
  m_strategy->setValue(static_cast<int>(m_state.strategy));
  m_description->setText(nodeGroupStrategyDescription(i18n, m_state.strategy));
  m_membersLabel->setText(i18n.tr(QStringLiteral("Member nodes"), QStringLiteral("成员节点")));
  m_sort->setOptions({
      DesktopDropdown::option(static_cast<int>(NodeGroupMemberSort::original),
                              i18n.tr(QStringLiteral("Original order"), QStringLiteral("默认顺序"))),
      DesktopDropdown::option(static_cast<int>(NodeGroupMemberSort::ping),
                              i18n.tr(QStringLiteral("PING: low to high"), QStringLiteral("PING 延迟从低到高"))),
      DesktopDropdown::option(static_cast<int>(NodeGroupMemberSort::proxy),
                              i18n.tr(QStringLiteral("Proxy latency: low to high"), QStringLiteral("真延迟从低到高"))),
  });
  m_sort->setValue(static_cast<int>(m_state.sort));
  m_failed->setText(i18n.tr(QStringLiteral("Failed to load"), QStringLiteral("加载失败")));
  m_noSections->setText(
      i18n.tr(QStringLiteral("Add nodes on the Nodes page first"), QStringLiteral("请先在「节点」页添加节点")));
  // Open points down; closed points in the reading direction, so left in a right-to-left layout.
  m_advancedToggle->setText((m_advanced ? QStringLiteral("▾  ")
                                        : (layoutDirection() == Qt::RightToLeft ? QStringLiteral("◂  ")
                                                                                : QStringLiteral("▸  "))) +
                            i18n.tr(QStringLiteral("Advanced settings"), QStringLiteral("高级设置")));
  m_urlLabel->setText(i18n.tr(QStringLiteral("Health check URL"), QStringLiteral("健康检查 URL")));
  m_intervalLabel->setText(i18n.tr(QStringLiteral("Check interval (seconds)"), QStringLiteral("检查间隔（秒）")));
  m_toleranceLabel->setText(i18n.tr(QStringLiteral("Latency tolerance (ms)"), QStringLiteral("容忍延迟（ms）")));
  m_cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  SpinnerView::setButtonBusy(m_submit, m_saving,
                             m_state.isNew() ? i18n.tr(QStringLiteral("Create"), QStringLiteral("创建"))
                                             : i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")));
  refreshSelection();
}

void NodeGroupDialog::changeEvent(QEvent *event) {
  // The title is created early in build(); while it is null there are no widgets to translate yet.
  if (event->type() == QEvent::LanguageChange && m_title != nullptr) {
    retranslate();
    // The section titles are translated in showSections(), so the sections have to be made again
    // too.
    refresh();
  }
  QDialog::changeEvent(event);
}

void NodeGroupDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), kPanel);
  painter.setPen(AppTheme::dark().hairline);
  // A one-pixel pen draws drawRect()'s right and bottom edges just outside the given size, so the
  // rectangle is shrunk by one to keep them visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// A list kept during a reload does not count as ready: selecting all and submitting wait until the
// loading phase is over.
bool NodeGroupDialog::nodesReady() const {
  const NodesNotifier &nodes = nodesProvider(m_container);
  return nodes.hasList() && nodes.phase() != NodesNotifier::Phase::loading;
}

void NodeGroupDialog::refresh() {
  // Sorting and splitting a list of many thousands into its sections is
  // work for a worker; the sections shown stay until the newest are made.
  const NodesNotifier &nodes = nodesProvider(m_container);
  // Without a list the work still runs on an empty one, so that showSections() is reached and can
  // choose the spinner or the failure page.
  const QList<Node> list = nodes.hasList() ? nodes.nodes() : QList<Node>();
  // The work captures copies of the nodes, the subscriptions and the sort order, so on a worker it
  // touches neither the providers nor m_state. Only the result callback, which fills the model,
  // uses the dialog.
  m_sectionsWork.run(
      this, list.size() >= NodesNotifier::kViewOnWorkerFrom,
      [list, subscriptions = subscriptionsProvider(m_container).subscriptions(), sort = m_state.sort] {
        return nodeGroupMemberSections(list, subscriptions, sort, true);
      },
      [this](QList<NodeGroupMemberSection> sections) { showSections(std::move(sections)); },
      QStringLiteral("Node group members"));
}

void NodeGroupDialog::showSections(QList<NodeGroupMemberSection> sections) {
  const DesktopI18nContext i18n(this);
  m_model->setLanguage(i18n.language());
  // The model receives a pointer to m_state, not a copy, so later toggles need no new sections,
  // only selectionChanged(). It is filled before the page is chosen, as the empty test below reads
  // it.
  m_model->setSections(std::move(sections), &m_state, i18n.tr(QStringLiteral("My nodes"), QStringLiteral("我的节点")),
                       i18n.tr(QStringLiteral("Subscriptions"), QStringLiteral("订阅节点")));
  const NodesNotifier &nodes = nodesProvider(m_container);
  // The phase is read now rather than when the work began, because the provider may have moved on
  // since. Loading and error come first, so they cover the list even if it has sections.
  if (nodes.phase() == NodesNotifier::Phase::loading) {
    m_memberArea->setCurrentWidget(m_loading);
  } else if (nodes.phase() == NodesNotifier::Phase::error) {
    m_memberArea->setCurrentWidget(m_failed);
  } else if (m_model->sections().isEmpty()) {
    m_memberArea->setCurrentWidget(m_noSections);
  } else {
    // The stack holds the box around the list, not the list itself, so the parent is the page to
    // show.
    m_memberArea->setCurrentWidget(m_list->parentWidget());
  }
  refreshSelection();
}

// Enough after a click that changes only the selection: the sections stay, while the count, the
// select-all label, the rows and the buttons are brought up to date.
void NodeGroupDialog::refreshSelection() {
  const DesktopI18nContext i18n(this);
  const QList<NodeGroupMemberSection> &sections = m_model->sections();
  // Both numbers are taken over the sections listed now; three chosen of twelve reads "3 / 12
  // selected".
  m_count->setText(QStringLiteral("%1 / %2 ")
                       .arg(m_state.selectedListed(sections).size())
                       .arg(NodeGroupEditorState::listedIds(sections).size()) +
                   i18n.tr(QStringLiteral("selected"), QStringLiteral("已选")));
  m_selectAll->setText(m_state.allSelected(sections)
                           ? i18n.tr(QStringLiteral("Deselect all"), QStringLiteral("取消全选"))
                           : i18n.tr(QStringLiteral("Select all"), QStringLiteral("全选")));
  m_model->selectionChanged();
  refreshEnablement();
}

// Derives what can be used or seen from m_saving, m_advanced, m_error, the strategy and the node
// list. It may run at any time after build(), and has to run after a change to any of these.
void NodeGroupDialog::refreshEnablement() {
  const bool ready = nodesReady();
  m_selectAll->setEnabled(!NodeGroupEditorState::listedIds(m_model->sections()).isEmpty() && ready && !m_saving);
  m_submit->setEnabled(ready && !m_saving);
  m_cancel->setEnabled(!m_saving);
  if (m_saving) {
    // While saving, the dropdowns have no handler, so a choice made there cannot reach m_state.
    m_strategy->setOnChanged({});
    m_sort->setOnChanged({});
  } else {
    m_strategy->setOnChanged([this](const QVariant &value) {
      m_state.strategy = static_cast<NodeGroupStrategy>(value.toInt());
      m_strategy->setValue(value);
      m_description->setText(nodeGroupStrategyDescription(DesktopI18nContext(this), m_state.strategy));
      // The strategy decides whether the tolerance field is shown, so visibility is worked out
      // again.
      refreshEnablement();
    });
    m_sort->setOnChanged([this](const QVariant &value) {
      m_state.sort = static_cast<NodeGroupMemberSort>(value.toInt());
      m_sort->setValue(value);
      // A new order needs new sections, not just a repaint. The sort is stored first because
      // refresh() copies it from m_state.
      refresh();
    });
  }
  m_advancedRow->setVisible(m_advanced);
  m_toleranceBox->setVisible(m_state.showsTolerance());
  m_errorLabel->setVisible(!m_error.isEmpty());
  m_errorLabel->setText(m_error);
  // The model announces nothing when m_saving changes, so the rows are repainted explicitly to
  // pick up the flag.
  m_list->viewport()->update();
}

// An empty text hides the error line, because refreshEnablement() ties its visibility to the text.
void NodeGroupDialog::setError(const QString &error) {
  m_error = error;
  refreshEnablement();
}

void NodeGroupDialog::activateRow(int row) {
  // Clicks are ignored while saving, so the selection cannot drift from the group being written,
  // and the row is checked against the model before it is used as an index.
  if (m_saving || row < 0 || row >= m_model->rowCount()) {
    return;
  }
  const NodeGroupMemberSection &section = m_model->section(row);
  switch (m_model->kind(row)) {
  case Kind::section:
    // A section without nodes has nothing to select, so clicking its header leaves the state
    // alone.
    if (!section.nodes.isEmpty()) {
      m_state.toggleSection(section);
    }
    break;
  case Kind::node:
    m_state.toggle(m_model->index(row).data(NodeGroupMemberModel::NodeIdRole).toLongLong());
    break;
  case Kind::emptySubscription:
    // Needs a section that has a subscription. It returns without refreshing, as the dialog closes
    // on this path.
    testSubscription(section.subscription->id);
    return;
  }
  refreshSelection();
}

void NodeGroupDialog::testSubscription(qint64 subscriptionId) {
  // The navigator is found from the opening window before the dialog goes.
  QPointer<QWidget> anchor = parentWidget();
  // Set before the page is opened, so the request is already waiting when navigation happens.
  subscriptionsProvider(m_container).setTestNavigation(subscriptionId);
  reject();
  // The QPointer turns null if the opening window was destroyed meanwhile; then the dialog itself
  // is the starting point. It still exists here, because showNodeGroupDialog() deletes it only
  // through deleteLater().
  PageNavigator::go(anchor ? static_cast<QObject *>(anchor.data()) : this, QStringLiteral("/nodes?tab=subscriptions"));
}

// Checks in turn that no save is running, that the name is not blank, that the nodes are ready and
// that the state yields a group. Only then does it save. A failed check leaves the dialog open
// with the input untouched.
void NodeGroupDialog::submit() {
  if (m_saving) {
    return;
  }
  const DesktopI18nContext i18n(this);
  // Trimming is for this test only: a name of spaces is refused, while other names go on to
  // buildGroup() as typed.
  if (m_state.name.trimmed().isEmpty()) {
    setError(i18n.tr(QStringLiteral("Enter a name"), QStringLiteral("请输入名称")));
    return;
  }
  if (!nodesReady()) {
    return;
  }
  // The sections the user chose from.
  const std::variant<NodeGroup, QString> built = m_state.buildGroup(m_model->sections(), i18n);
  // The variant holds either the finished group or the text saying why there is none; that text is
  // shown as it is.
  if (const QString *refusal = std::get_if<QString>(&built)) {
    setError(*refusal);
    return;
  }
  const NodeGroup &group = std::get<NodeGroup>(built);
  // Set before retranslate(), which carries the flag to the submit button, the dropdowns and the
  // rows.
  m_saving = true;
  m_error.clear();
  retranslate();
  // The toast names the group as it was saved.
  QString savedName;
  try {
    NodeGroupsNotifier &groups = nodeGroupsProvider(m_container);
    // The id decides: a group that has one is updated, one without is created. The name is taken
    // from the returned group, not from the input.
    savedName = (group.id ? groups.updateGroup(group) : groups.create(group)).name;
  } catch (const std::exception &error) {
    // The flag has to drop before retranslate(), which restores the button and the handlers from
    // it. m_state was not changed by the attempt, so the user can correct the input and submit
    // again.
    m_saving = false;
    m_error = withReasonColon(i18n.tr(QStringLiteral("Save failed"), QStringLiteral("保存失败"))) + userMessage(error);
    retranslate();
    return;
  }
  QWidget *anchor = parentWidget();
  const QString message = i18n.tr(QStringLiteral("Saved"), QStringLiteral("已保存")) + QStringLiteral(" ") +
                          quoted(savedName, i18n.language());
  // m_saving is still set, so another submit() on the closing dialog returns at once. The message
  // is shown on the parent because the dialog is leaving the screen; without a parent there is
  // none.
  accept();
  if (anchor != nullptr) {
    TransientMessage::show(anchor, message);
  }
}

QCoro::Task<void> showNodeGroupDialog(QWidget *context, AppContainer &container, std::optional<NodeGroup> edit) {
  // The parent is the window of `context`, not the widget itself, so the dialog does not vanish if
  // the page rebuilds that widget. A null context gives a dialog without a parent.
  auto *dialog = new NodeGroupDialog(container, std::move(edit), context != nullptr ? context->window() : nullptr);
  dialog->open();
  // Deleted only after it finished: the wait for its signal needs it alive.
  co_await dialogFinished(dialog);
  // Deferred on purpose of order: the wait may resume from inside accept() or reject(), after
  // which submit() and testSubscription() still run code of the dialog. An immediate delete would
  // pull the object from under them.
  dialog->deleteLater();
}

} // namespace zarv
