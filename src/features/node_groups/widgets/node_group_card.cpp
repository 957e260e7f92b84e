/*
 * Builds the node-groups table from plain widgets: a header and one card per group. Both take
 * their column widths from NodeGroupColumns, use zero layout spacing and the same side padding,
 * and that alone keeps titles above their values. A card is a snapshot: its figures, current mark
 * and language are read in the constructor, so a change needs a new card. Clicks leave through the
 * Action callbacks handed in. Country flags are placed by one routine that both measures and
 * moves, so the height reported to the layout matches what is drawn.
 */
#include "features/node_groups/widgets/node_group_card.h"

#include "features/nodes/models/node_name.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/nodes/widgets/country_flag.h"
#include "shared/widgets/leading_alignment.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

namespace zarv {

namespace {

// Also the height reported when there are no flags; minimumSizeHint() in the header repeats the
// value as a literal.
constexpr int kFlagSize = 20;
constexpr int kFlagGap = 7;
constexpr int kLineGap = 5;
// Between a cut text column and the next one.
constexpr int kGap = 12;
// QColor built from a QRgb ignores the alpha byte, so these are opaque. A translucent colour needs
// QColor::fromRgba or AppTheme::withAlpha.
const QColor kGroupCurrentBlue = QColor(0xFF60A5FA);
const QColor kGroupDeleteRed = QColor(0xFFEF4444);
const QColor kGroupMutedGrey = QColor(0xFF94A3B8);

// Ends the object names of a card and its children: a group with id 7 gives "node-group-card-7",
// one without an id "node-group-card-new".
QString suffixOf(const NodeGroup &group) {
  return group.id ? QString::number(*group.id) : QStringLiteral("new");
}

// Hands the widget back so that sizing fits inside the addWidget() call.
QWidget *fixedColumn(QWidget *content, int width) {
  content->setFixedWidth(width);
  return content;
}

} // namespace

NodeGroupActionButton::NodeGroupActionButton(const QString &icon, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_color(color) {
  setFixedSize(30, 30);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint on enter and leave; paintEvent() reads underMouse(), so without it the hover
  // plate could appear or vanish late.
  setAttribute(Qt::WA_Hover);
}

void NodeGroupActionButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse() && isEnabled()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::withAlpha(m_color, 0.14));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  const QColor color = isEnabled() ? m_color : AppTheme::dark().textDim;
  // 7 + 16 + 7 fills the fixed 30 px, which centres the icon.
  LucideIcon::paint(painter, QRectF(7, 7, 16, 16), m_icon, color);
}

NodeGroupCountryFlags::NodeGroupCountryFlags(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("node-group-country-flags"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void NodeGroupCountryFlags::setCountries(const QList<NodeGroupCountryCount> &countries) {
  // The old flags are child widgets and are deleted at once; the list is cleared right after so
  // arrange() never meets a dangling pointer.
  qDeleteAll(m_flags);
  m_flags.clear();
  for (const NodeGroupCountryCount &country : countries) {
    auto *flag = new CountryFlag(country.code, kFlagSize, this);
    flag->setObjectName(QStringLiteral("node-group-country-") + country.code);
    flag->setToolTip(country.code + QStringLiteral(" · ") + QString::number(country.count));
    // A child created under an already visible parent stays hidden until it is shown.
    flag->show();
    m_flags.append(flag);
  }
  arrange(width(), true);
  // The number of lines may have changed, so the layout has to ask for the height again.
  updateGeometry();
}

// Flows the flags in lines and returns the height used; `move` false only measures. With 20 x 20
// flags and width 60 they start at 0 and 27; the third would end at 74, so it wraps to y = 25 and
// the height is 45. In a right-to-left layout only x is mirrored: the second flag lands at 60 - 27
// - 20 = 13.
int NodeGroupCountryFlags::arrange(int width, bool move) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (QWidget *flag : m_flags) {
    const QSize size = flag->sizeHint();
    // The x > 0 test keeps a flag wider than the whole widget on its own line instead of leaving
    // an empty line above it.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += lineHeight + kLineGap;
      lineHeight = 0;
    }
    if (move) {
      flag->move(rtl ? width - x - size.width() : x, y);
    }
    x += size.width() + kFlagGap;
    lineHeight = qMax(lineHeight, size.height());
  }
  return m_flags.isEmpty() ? kFlagSize : y + lineHeight;
}

int NodeGroupCountryFlags::heightForWidth(int width) const { return arrange(width, false); }

// The width of a single line, counting a gap after each flag: three 20 px flags ask for 81.
// Wrapping is left to heightForWidth().
QSize NodeGroupCountryFlags::sizeHint() const {
  int width = 0;
  for (QWidget *flag : m_flags) {
    width += flag->sizeHint().width() + kFlagGap;
  }
  return {width, kFlagSize};
}

void NodeGroupCountryFlags::resizeEvent(QResizeEvent *event) {
  arrange(event->size().width(), true);
  QWidget::resizeEvent(event);
}

NodeGroupListHeader::NodeGroupListHeader(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("node-group-list-header"));
  setFixedHeight(36);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(NodeGroupColumns::padding, 0, NodeGroupColumns::padding, 0);
  layout->setSpacing(0);
  // -1 marks the countries column, which gets the stretch instead of a width.
  const int widths[] = {NodeGroupColumns::name, NodeGroupColumns::nodes, NodeGroupColumns::strategy, -1,
                        NodeGroupColumns::actions};
  for (int i = 0; i < 5; ++i) {
    auto *title = new OverflowTooltipText(this);
    title->setFont(AppTheme::uiFont(11, QFont::DemiBold));
    title->setTextColor(kGroupMutedGrey);
    // The card pushes its buttons to the trailing edge, so their title is aligned there too.
    if (i == 4) {
      title->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    }
    // Every text column ends in a gap, so neighbouring columns never touch
    // in either direction.
    if (i <= 2) {
      // The gap is taken out of the column and added back as spacing, so the name column is still
      // 198 + 12 = 210 wide, as in the card.
      title->setFixedWidth(widths[i] - kGap);
      layout->addWidget(title);
      layout->addSpacing(kGap);
    } else if (widths[i] > 0) {
      title->setFixedWidth(widths[i]);
      layout->addWidget(title);
    } else {
      layout->addWidget(title, 1);
    }
    m_titles.append(title);
  }
  retranslate();
}

// Titles are addressed by position, so this order must match the widths in the constructor. The
// class does not react to a language change itself; its owner has to call this.
void NodeGroupListHeader::retranslate() {
  const DesktopI18nContext i18n(this);
  m_titles[0]->setText(i18n.tr(QStringLiteral("Group name"), QStringLiteral("组名称")));
  m_titles[1]->setText(i18n.tr(QStringLiteral("Nodes"), QStringLiteral("节点数")));
  m_titles[2]->setText(i18n.tr(QStringLiteral("Distribution strategy"), QStringLiteral("分发策略")));
  m_titles[3]->setText(i18n.tr(QStringLiteral("Countries"), QStringLiteral("节点国家")));
  m_titles[4]->setText(i18n.tr(QStringLiteral("Actions"), QStringLiteral("操作")));
}

void NodeGroupListHeader::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xFF0F1525));
}

NodeGroupCard::NodeGroupCard(const NodeGroup &group, const NodeGroupFigures &figures, bool current, Action onUse,
                             Action onEdit, Action onDelete, QWidget *parent)
    : QWidget(parent), m_current(current), m_nodeCount(figures.nodeCount) {
  const QString suffix = suffixOf(group);
  setObjectName(QStringLiteral("node-group-card-") + suffix);
  setMinimumHeight(64);
  const DesktopI18nContext i18n(parent != nullptr ? static_cast<const QObject *>(parent) : this);
  const AppTheme theme = AppTheme::dark();

  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(NodeGroupColumns::padding, 8, NodeGroupColumns::padding, 8);
  layout->setSpacing(0);

  auto *name = new OverflowTooltipText(isolatedName(group.name), this);
  name->setObjectName(QStringLiteral("node-group-name-") + suffix);
  name->setFont(AppTheme::uiFont(13.5, QFont::Bold));
  name->setTextColor(theme.text);
  layout->addWidget(fixedColumn(name, NodeGroupColumns::name - kGap));
  layout->addSpacing(kGap);

  auto *count = new QLabel(QString::number(m_nodeCount), this);
  count->setObjectName(QStringLiteral("node-group-count-") + suffix);
  count->setFont(AppTheme::uiFont(13));
  count->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  // A number has no direction of its own: it sits under its title, at the
  // layout's leading edge, not beside the strategy in a right-to-left table.
  alignLeadingByLayout(count);
  layout->addWidget(fixedColumn(count, NodeGroupColumns::nodes - kGap));
  layout->addSpacing(kGap);

  auto *strategy = new OverflowTooltipText(nodeGroupStrategyLabel(i18n, group.strategy), this);
  strategy->setObjectName(QStringLiteral("node-group-strategy-") + suffix);
  strategy->setFont(AppTheme::uiFont(12.5));
  strategy->setTextColor(theme.textSecondary);
  layout->addWidget(fixedColumn(strategy, NodeGroupColumns::strategy - kGap));
  layout->addSpacing(kGap);

  const QList<NodeGroupCountryCount> &countries = figures.countries;
  if (countries.isEmpty()) {
    auto *none = new QLabel(i18n.tr(QStringLiteral("No country data"), QStringLiteral("暂无国家信息")), this);
    none->setObjectName(QStringLiteral("node-group-no-countries-") + suffix);
    none->setFont(AppTheme::uiFont(11.5));
    none->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
    // Takes the same stretch as the flags would, which keeps the actions column at the row's end.
    layout->addWidget(none, 1);
  } else {
    auto *flags = new NodeGroupCountryFlags(this);
    flags->setCountries(countries);
    // Centred vertically, the flags get no more than their heightForWidth(), so one line sits in
    // the middle of the 64 px row.
    layout->addWidget(flags, 1, Qt::AlignVCenter);
  }

  auto *actions = new QWidget(this);
  auto *actionsLayout = new QHBoxLayout(actions);
  actionsLayout->setContentsMargins(0, 0, 0, 0);
  actionsLayout->setSpacing(4);
  // Three buttons and two gaps need 98 of the 112 px; the stretch puts the spare room before them.
  actionsLayout->addStretch(1);
  auto addAction = [&](const QString &key, const QString &icon, const QColor &color, const QString &tip,
                       Action action) {
    auto *button = new NodeGroupActionButton(icon, color, actions);
    button->setObjectName(key + suffix);
    button->setToolTip(tip);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
      if (action) {
        // The local copy keeps the callable and its captures alive until it returns, even if the
        // action has this card destroyed. An empty Action makes the click do nothing.
        const Action copy = action;
        copy();
      }
    });
    actionsLayout->addWidget(button);
  };
  // The current group differs only in icon and colour; its button stays enabled and still runs
  // onUse.
  addAction(QStringLiteral("node-group-use-"), current ? QStringLiteral("circle-check") : QStringLiteral("play"),
            current ? kGroupCurrentBlue : kGroupMutedGrey, i18n.tr(QStringLiteral("Use this group"), QStringLiteral("使用此节点组")),
            std::move(onUse));
  addAction(QStringLiteral("node-group-edit-"), QStringLiteral("pencil"), kGroupMutedGrey,
            i18n.tr(QStringLiteral("Edit"), QStringLiteral("编辑")), std::move(onEdit));
  addAction(QStringLiteral("node-group-delete-"), QStringLiteral("trash-2"), kGroupDeleteRed,
            i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除")), std::move(onDelete));
  layout->addWidget(fixedColumn(actions, NodeGroupColumns::actions));
}

void NodeGroupCard::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  if (m_current) {
    painter.fillRect(rect(), AppTheme::withAlpha(QColor(0xFF3B82F6), 0.08));
  }
  // fromRgba keeps the alpha byte: 0x14 is 20 of 255, a faint white divider along the bottom pixel
  // row.
  painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(0x14FFFFFF));
}

} // namespace zarv
