#include "features/home/widgets/current_node_card.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/home/providers/home_view_model.h"
#include "features/home/widgets/hero_card.h"
#include "features/nodes/widgets/country_flag.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

QWidget *verticalLine(QWidget *parent) {
  auto *line = new QWidget(parent);
  line->setFixedWidth(1);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet(QStringLiteral("background:%1").arg(AppTheme::dark().hairline.name(QColor::HexArgb)));
  return line;
}

double textScale(const QWidget *widget) { return AppTheme::textScaleFactor(widget); }

// The policy name reads whole up to this width; longer names are cut.
constexpr int kPolicyColumnMaxWidth = 240;
// A policy name cut on a narrow card still shows this many characters.
constexpr int kPolicyReadableCharacters = 8;
// What the outlet column (its picture and the start of the names) and the
// connect button keep at least when the card is narrow.
constexpr int kOutletKeeps = 140;
constexpr int kHeroKeeps = 64;
constexpr int kSwitchGap = 6;

const char *const kButtonIcons[] = {"f33a", "rss", "f1c3", "link"};
const char *const kButtonNames[] = {"dashboard-select-node", "dashboard-select-subscription", "dashboard-select-group",
                                    "dashboard-select-front-proxy"};

} // namespace

OutletRow::OutletRow(QWidget *parent) : QWidget(parent) {
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  m_picture = new QWidget(this);
  m_picture->setFixedSize(40, 40);
  m_picture->setAttribute(Qt::WA_StyledBackground);
  m_picture->setStyleSheet(QStringLiteral("background:%1;border-radius:8px").arg(theme.background.name()));
  auto *stack = new QStackedLayout(m_picture);
  m_flag = new CountryFlag(QString(), 26, m_picture);
  auto *flagBox = new QWidget(m_picture);
  auto *flagLayout = new QHBoxLayout(flagBox);
  flagLayout->setContentsMargins(0, 0, 0, 0);
  flagLayout->addWidget(m_flag, 0, Qt::AlignCenter);
  stack->addWidget(flagBox);
  m_groupIcon = new QLabel(m_picture);
  m_groupIcon->setAlignment(Qt::AlignCenter);
  m_groupIcon->setPixmap(LucideIcon::pixmap(QStringLiteral("f1c3"), theme.accent, 22, 2));
  stack->addWidget(m_groupIcon);
  row->addWidget(m_picture, 0, Qt::AlignVCenter);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(1);
  m_caption = new OverflowTooltipText(this);
  m_caption->setObjectName(QStringLiteral("outlet-caption"));
  m_caption->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  m_caption->setTextColor(theme.accent);
  m_title = new OverflowTooltipText(this);
  m_title->setObjectName(QStringLiteral("outlet-title"));
  m_title->setFont(AppTheme::uiFont(14, QFont::DemiBold));
  m_title->setTextColor(theme.text);
  m_subtitle = new OverflowTooltipText(this);
  m_subtitle->setObjectName(QStringLiteral("outlet-subtitle"));
  m_subtitle->setFont(AppTheme::uiFont(11));
  m_subtitle->setTextColor(theme.textSecondary);
  texts->addWidget(m_caption);
  texts->addWidget(m_title);
  texts->addWidget(m_subtitle);
  row->addLayout(texts, 1);
}

void OutletRow::setTexts(const OutletRowTexts &texts) {
  m_isGroup = texts.isGroup;
  m_caption->setText(texts.caption);
  m_title->setText(texts.title);
  m_subtitle->setText(texts.subtitle);
  m_flag->setCountryCode(texts.countryCode);
  // Without a known country the flag shows its place-marker.
  static_cast<QStackedLayout *>(m_picture->layout())->setCurrentIndex(texts.isGroup ? 1 : 0);
}

int OutletRow::wholeWidth() const {
  int texts = 0;
  for (const OverflowTooltipText *text : {m_caption, m_title, m_subtitle}) {
    texts = std::max(texts, static_cast<int>(std::ceil(QFontMetricsF(text->font()).horizontalAdvance(text->text()))));
  }
  return m_picture->width() + static_cast<const QHBoxLayout *>(layout())->spacing() + texts + 2;
}

QString OutletRow::caption() const { return m_caption->text(); }
QString OutletRow::title() const { return m_title->text(); }
QString OutletRow::subtitle() const { return m_subtitle->text(); }

CurrentNodeCard::CurrentNodeCard(AppContainer &container, Actions actions, QWidget *heroCard, QWidget *parent)
    : QWidget(parent), m_container(container), m_actions(std::move(actions)) {
  setObjectName(QStringLiteral("home-current-node-card"));
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 10, 10);
  row->setSpacing(12);

  // The title's row spans the outlet and the policy: "Current outlet" and
  // the four switches take the room of both, so the switches need not stand
  // beside the names, which keep the outlet's width for themselves.
  auto *left = new QWidget(this);
  left->setObjectName(QStringLiteral("current-outlet-area"));
  auto *column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto *header = new QHBoxLayout;
  header->setSpacing(6);
  m_title = new OverflowTooltipText(left);
  m_title->setObjectName(QStringLiteral("current-outlet-title"));
  m_title->setFont(AppTheme::uiFont(12, QFont::DemiBold));
  m_title->setTextColor(theme.textSecondary);
  header->addWidget(m_title, 1);
  // The four switches: in the title's row, or, where the card is too narrow
  // for the title, the switches, the policy and the connect button side by
  // side, two by two at the end of the outlet rows (placeSwitches).
  m_switches = new QWidget(left);
  m_switches->setObjectName(QStringLiteral("dashboard-switches"));
  m_switchGrid = new QGridLayout(m_switches);
  m_switchGrid->setContentsMargins(0, 0, 0, 0);
  m_switchGrid->setSpacing(kSwitchGap);
  const Action *handlers[] = {&m_actions.onSelectNode, &m_actions.onSelectSubscription, &m_actions.onSelectGroup,
                              &m_actions.onSelectFrontProxy};
  for (int i = 0; i < 4; ++i) {
    m_buttons[i] = new QPushButton(m_switches);
    m_buttons[i]->setObjectName(QString::fromLatin1(kButtonNames[i]));
    m_buttons[i]->setCursor(Qt::PointingHandCursor);
    m_buttons[i]->setIconSize(QSize(13, 13));
    const Action *handler = handlers[i];
    connect(m_buttons[i], &QPushButton::clicked, this, [handler] {
      if (*handler) {
        (*handler)();
      }
    });
    m_switchGrid->addWidget(m_buttons[i], 0, i);
  }
  header->addWidget(m_switches);
  m_header = header;
  column->addLayout(header);
  auto *body = new QHBoxLayout;
  m_body = body;
  body->setSpacing(12);
  column->addLayout(body, 1);

  auto *outlet = new QWidget(left);
  m_outlet = outlet;
  auto *rows = new QHBoxLayout(outlet);
  m_rows = rows;
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  m_frontRow = new OutletRow(outlet);
  m_frontRow->setObjectName(QStringLiteral("outlet-front-proxy-row"));
  m_frontDivider = verticalLine(outlet);
  m_exitRow = new OutletRow(outlet);
  m_exitRow->setObjectName(QStringLiteral("outlet-exit-row"));
  rows->addWidget(m_frontRow, 1);
  rows->addWidget(m_frontDivider);
  rows->addWidget(m_exitRow, 1);
  body->addWidget(outlet, 4);

  m_dividers[0] = verticalLine(left);
  body->addWidget(m_dividers[0]);

  m_policy = new QPushButton(left);
  m_policy->setObjectName(QStringLiteral("dashboard-policy-button"));
  m_policy->setCursor(Qt::PointingHandCursor);
  m_policy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_policy->setMinimumWidth(60);
  m_policy->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;border-radius:8px}"
                                         "QPushButton:hover{background:%1}")
                              .arg(AppTheme::withAlpha(theme.accent, 0.08).name(QColor::HexArgb)));
  auto *policyColumn = new QVBoxLayout(m_policy);
  policyColumn->setContentsMargins(8, 4, 8, 4);
  policyColumn->setSpacing(6);
  m_policyCaption = new OverflowTooltipText(m_policy);
  m_policyCaption->setObjectName(QStringLiteral("dashboard-policy-caption"));
  m_policyCaption->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  m_policyCaption->setTextColor(theme.textSecondary);
  m_policyCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  policyColumn->addStretch(1);
  policyColumn->addWidget(m_policyCaption);
  auto *policyLine = new QHBoxLayout;
  policyLine->setSpacing(6);
  auto *policyIcon = new QLabel(m_policy);
  policyIcon->setPixmap(LucideIcon::pixmap(QStringLiteral("f5a3"), theme.accent, 16, 2));
  policyIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
  policyIcon->setStyleSheet(QStringLiteral("background:transparent"));
  m_policyName = new OverflowTooltipText(m_policy);
  m_policyName->setObjectName(QStringLiteral("dashboard-policy-name"));
  m_policyName->setFont(AppTheme::uiFont(14, QFont::DemiBold));
  m_policyName->setTextColor(theme.text);
  policyLine->addWidget(policyIcon);
  policyLine->addWidget(m_policyName, 1);
  policyColumn->addLayout(policyLine);
  policyColumn->addStretch(1);
  connect(m_policy, &QPushButton::clicked, this, [this] {
    if (m_actions.onSelectPolicy) {
      m_actions.onSelectPolicy();
    }
  });
  body->addWidget(m_policy, 1);
  row->addWidget(left, 5);

  m_dividers[1] = verticalLine(this);
  row->addWidget(m_dividers[1]);
  m_hero = heroCard;
  m_heroButton = heroCard->findChild<HeroActionButton *>();
  heroCard->setParent(this);
  heroCard->setMinimumWidth(kHeroKeeps);
  heroCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  row->addWidget(heroCard, 2);

  connect(&dashboardVmProvider(container), &DashboardVmNotifier::changed, this, [this] { refresh(); });
  refresh();
}

void CurrentNodeCard::refresh() {
  const QString language = DesktopI18nContext(this).language();
  const CurrentOutletTexts texts = currentOutletTexts(dashboardVmProvider(m_container).value(), language);
  m_title->setText(texts.title);
  const DesktopI18nContext i18n(this);
  // "Current outlet" itself always reads whole: where the card is too narrow
  // for it beside the switches, they move beside the outlet rows
  // (fitColumns). Only a subscription's name after it may be cut (whole in
  // the tooltip).
  m_title->setMinimumWidth(QFontMetrics(m_title->font())
                               .horizontalAdvance(i18n.tr(QStringLiteral("Current outlet"), QStringLiteral("当前出口"))) +
                           2);
  const QString labels[] = {i18n.tr(QStringLiteral("Node"), QStringLiteral("切换节点")),
                            i18n.tr(QStringLiteral("Subscription"), QStringLiteral("切换订阅")),
                            i18n.tr(QStringLiteral("Group"), QStringLiteral("切换节点组")),
                            i18n.tr(QStringLiteral("Front proxy"), QStringLiteral("前置代理"))};
  const bool active[] = {false, texts.subscriptionHighlighted, false, texts.frontProxyHighlighted};
  m_compact = outletButtonsCompact(width(), textScale(this));
  const AppTheme theme = AppTheme::dark();
  for (int i = 0; i < 4; ++i) {
    QPushButton *button = m_buttons[i];
    button->setProperty("active", active[i]);
    button->setText(m_compact ? QString() : labels[i]);
    button->setToolTip(m_compact ? labels[i] : QString());
    button->setAccessibleName(labels[i]);
    const QColor ink = active[i] ? theme.accent : theme.textSecondary;
    button->setIcon(QIcon(LucideIcon::pixmap(QString::fromLatin1(kButtonIcons[i]), ink, 13, 2)));
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;"
                       "padding:3px 8px;font-size:11px}QPushButton:hover{border-color:%4}")
            .arg(active[i] ? AppTheme::withAlpha(theme.accent, 0.14).name(QColor::HexArgb) : theme.background.name(),
                 ink.name(),
                 active[i] ? AppTheme::withAlpha(theme.accent, 0.5).name(QColor::HexArgb)
                           : theme.hairline.name(QColor::HexArgb),
                 theme.accent.name()));
  }
  m_frontRow->setVisible(texts.frontProxy.has_value());
  m_frontDivider->setVisible(texts.frontProxy.has_value());
  if (texts.frontProxy) {
    m_frontRow->setTexts(*texts.frontProxy);
  }
  m_exitRow->setTexts(texts.exit);
  m_policyCaption->setText(i18n.tr(QStringLiteral("Policy"), QStringLiteral("分流策略")));
  m_policyName->setText(texts.policyName);
  // The policy column keeps the width its name needs (within a limit); the
  // outlet column, whose texts are cut with a tooltip, gives way first.
  const int nameWidth = static_cast<int>(std::ceil(
      std::max(QFontMetricsF(m_policyName->font()).horizontalAdvance(texts.policyName),
               QFontMetricsF(m_policyCaption->font()).horizontalAdvance(m_policyCaption->text()) - 22)));
  // Around the name: the column's margins, the icon and its gap.
  constexpr int policyChrome = 8 + 16 + 6 + 2 + 8;
  m_policyNeed = std::clamp(policyChrome + nameWidth, 60, kPolicyColumnMaxWidth);
  // The name alone (its caption may be cut first).
  m_policyNameNeed = std::clamp(
      policyChrome +
          static_cast<int>(std::ceil(QFontMetricsF(m_policyName->font()).horizontalAdvance(texts.policyName))),
      60, m_policyNeed);
  const QString start = texts.policyName.left(kPolicyReadableCharacters);
  m_policyLeast =
      std::min(m_policyNeed,
               policyChrome + QFontMetrics(m_policyName->font()).horizontalAdvance(start + QStringLiteral("…")) + 1);
  fitColumns();
}

void CurrentNodeCard::placeSwitches(bool inTitleRow) {
  if (m_switchesInTitleRow == std::optional<bool>(inTitleRow)) {
    return;
  }
  m_switchesInTitleRow = inTitleRow;
  for (int i = 0; i < 4; ++i) {
    m_switchGrid->removeWidget(m_buttons[i]);
    m_switchGrid->addWidget(m_buttons[i], inTitleRow ? 0 : i / 2, inTitleRow ? i : i % 2);
  }
  m_header->removeWidget(m_switches);
  m_rows->removeWidget(m_switches);
  if (inTitleRow) {
    m_header->addWidget(m_switches);
  } else {
    m_rows->addWidget(m_switches, 0, Qt::AlignVCenter);
  }
}

void CurrentNodeCard::fitColumns() {
  const auto *row = static_cast<const QHBoxLayout *>(layout());
  const QMargins margins = row->contentsMargins();
  // Margins, the two gaps and the divider beside the connect button.
  const int chrome = margins.left() + margins.right() + 2 * row->spacing() + 1;
  // Between the outlet and the policy: two gaps and a divider.
  const int between = 2 * m_body->spacing() + 1;
  // The connect button keeps what its label needs at its least size.
  const int hero = std::max(kHeroKeeps, m_heroButton != nullptr ? m_heroButton->minimumSizeHint().width() : 0);
  m_hero->setMinimumWidth(hero);
  // What the outlet and the policy have together with the connect button at
  // its least.
  const int room = width() - chrome - hero - between;
  // The title reads whole with the four switches beside it (over the outlet
  // and the policy) where the outlet and the policy keep their least widths
  // too; else the switches go beside the outlet rows.
  int switches = 0;
  for (QPushButton *button : m_buttons) {
    switches += button->sizeHint().width() + kSwitchGap;
  }
  const int titleRow = m_title->minimumWidth() + static_cast<const QHBoxLayout *>(m_header)->spacing() + switches;
  const bool inTitleRow = room + between - titleRow >= 0 && room - kOutletKeeps - m_policyLeast >= 0;
  placeSwitches(inTitleRow);
  m_outlet->layout()->activate();
  int outlet = std::max(kOutletKeeps, m_outlet->minimumSizeHint().width());
  if (!inTitleRow) {
    // Beside the switches the outlet's picture and names keep their room too,
    // as far as the policy's first characters and the connect button leave it.
    const int wanted = kOutletKeeps + m_rows->spacing() + m_switches->sizeHint().width();
    outlet = std::max(outlet, std::min(wanted, room - m_policyLeast));
  }
  // The names come before the connect button's spare width and the policy's
  // caption: the policy's name whole as far as the outlet's least leaves
  // room, then the outlet's names whole with what the policy leaves; the
  // button grows only with what is left after both.
  int names = m_exitRow->wholeWidth();
  if (m_frontRow->isVisibleTo(this)) {
    names += m_frontRow->wholeWidth() + 2 * m_rows->spacing() + 1;
  }
  if (!inTitleRow) {
    names += m_rows->spacing() + m_switches->sizeHint().width();
  }
  const int policyKeeps = std::clamp(room - outlet, std::min(60, m_policyLeast), m_policyNameNeed);
  outlet = std::max(outlet, std::min(names, room - policyKeeps));
  m_outlet->setMinimumWidth(outlet);
  m_policy->setMinimumWidth(std::clamp(room - outlet, std::min(60, m_policyLeast), m_policyNeed));
}

bool CurrentNodeCard::event(QEvent *event) {
  // The connect button's label changed (another state or language): the
  // columns share the width anew.
  if (event->type() == QEvent::LayoutRequest && m_heroButton != nullptr &&
      m_hero->minimumWidth() != std::max(kHeroKeeps, m_heroButton->minimumSizeHint().width())) {
    fitColumns();
  }
  return QWidget::event(event);
}

void CurrentNodeCard::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
}

void CurrentNodeCard::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (outletButtonsCompact(width(), textScale(this)) != m_compact) {
    refresh();
  } else {
    fitColumns();
  }
}

void CurrentNodeCard::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(frame, theme.cardFill);
  painter.setPen(theme.hairline);
  painter.drawPath(frame);
}

} // namespace zarv
