#include "app/sidebar_status_card.h"

#include "features/nodes/models/node_name.h"

#include "app/app_router.h"
#include "shared/theme/app_theme.h"
#include "app/sidebar_pulsing_dot.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/dashboard/providers/connection_ticker.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/connect/services/format_duration.h"
#include "features/nodes/widgets/country_flag.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zarv {

namespace {

struct StatusCopy {
  const char *en;
  const char *zh;
};

StatusCopy statusCopy(MihomoStatus status) {
  switch (status) {
  case MihomoStatus::disconnected:
    return {"Disconnected", "未连接"};
  case MihomoStatus::connecting:
    return {"Connecting...", "正在连接..."};
  case MihomoStatus::connected:
    return {"Connected · Secure", "已连接 · 安全"};
  case MihomoStatus::recovering:
    return {"Connection interrupted, recovering", "连接异常，恢复中"};
  case MihomoStatus::disconnecting:
    return {"Disconnecting...", "断开中..."};
  case MihomoStatus::error:
    return {"Error", "错误"};
  }
  return {"Disconnected", "未连接"};
}

QColor statusColor(MihomoStatus status) {
  const AppTheme theme = AppTheme::dark();
  switch (status) {
  case MihomoStatus::connected:
    return theme.active;
  case MihomoStatus::error:
    return theme.danger;
  default:
    return theme.textDim;
  }
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setPixmap(LucideIcon::pixmap(name, color, size, parent->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

} // namespace

SidebarStatusCard::SidebarStatusCard(DashboardVmNotifier &dashboard, ConnectionTicker &ticker, AppRouter &router,
                                     QWidget *parent)
    : QWidget(parent), m_dashboard(dashboard), m_router(router) {
  setObjectName(QStringLiteral("sidebar-home-card"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  const AppTheme theme = AppTheme::dark();

  auto *column = new QVBoxLayout(this);
  m_column = column;
  column->setContentsMargins(14, 12, 14, 13);
  column->setSpacing(5);

  auto *statusRow = new QHBoxLayout;
  statusRow->setSpacing(4);
  statusRow->setContentsMargins(0, 0, 0, 0);
  m_dot = new SidebarPulsingDot(theme.textDim, this);
  statusRow->addWidget(m_dot);
  m_statusText = new OverflowTooltipText(this);
  m_statusText->setObjectName(QStringLiteral("sidebar-status-text"));
  m_statusText->setFont(AppTheme::uiFont(11.5, QFont::Medium));
  statusRow->addWidget(m_statusText, 1);
  column->addLayout(statusRow);

  m_title = new OverflowTooltipText(this);
  m_title->setObjectName(QStringLiteral("sidebar-status-title"));
  m_title->setFont(AppTheme::uiFont(19, QFont::Bold));
  m_title->setTextColor(theme.text);
  column->addWidget(m_title);

  m_exitRow = new QWidget(this);
  m_exitRow->setObjectName(QStringLiteral("sidebar-connected-node"));
  auto *exitLayout = new QHBoxLayout(m_exitRow);
  exitLayout->setContentsMargins(0, 1, 0, 1);
  exitLayout->setSpacing(7);
  m_flag = new CountryFlag(QString(), 16, m_exitRow);
  exitLayout->addWidget(m_flag);
  m_groupIcon = iconLabel(LucideIcon::nameOf(lucide::layers), theme.accent, 15, m_exitRow);
  m_groupIcon->setObjectName(QStringLiteral("sidebar-group-icon"));
  exitLayout->addWidget(m_groupIcon);
  m_exitName = new OverflowTooltipText(m_exitRow);
  m_exitName->setObjectName(QStringLiteral("sidebar-exit-name"));
  m_exitName->setFont(AppTheme::uiFont(12.5, QFont::Medium));
  m_exitName->setTextColor(theme.text);
  exitLayout->addWidget(m_exitName, 1);
  column->addWidget(m_exitRow);

  m_hint = new OverflowTooltipText(this);
  m_hint->setObjectName(QStringLiteral("sidebar-connect-hint"));
  // A sentence, in the interface's font; two lines hold it in the languages
  // whose words are long.
  m_hint->setFont(AppTheme::uiFont(10.5));
  m_hint->setMaxLines(2);
  m_hint->setTextColor(theme.textDim);
  column->addWidget(m_hint);

  m_durationRow = new QWidget(this);
  m_durationRow->setObjectName(QStringLiteral("sidebar-connected-duration"));
  auto *durationLayout = new QHBoxLayout(m_durationRow);
  durationLayout->setContentsMargins(0, 0, 0, 0);
  durationLayout->setSpacing(6);
  durationLayout->addWidget(iconLabel(LucideIcon::nameOf(lucide::clock), theme.textSecondary, 13, m_durationRow));
  m_duration = new OverflowTooltipText(m_durationRow);
  m_duration->setObjectName(QStringLiteral("sidebar-duration-text"));
  m_duration->setFont(AppTheme::monoFont(13, QFont::Medium));
  m_duration->setTextColor(theme.textSecondary);
  durationLayout->addWidget(m_duration, 1);
  column->addWidget(m_durationRow);

  // Children only show text; presses belong to the card.
  for (QWidget *child : findChildren<QWidget *>()) {
    child->setCursor(Qt::PointingHandCursor);
  }

  connect(&m_dashboard, &DashboardVmNotifier::changed, this, &SidebarStatusCard::refresh);
  // The connected time moves on every second even between traffic samples.
  connect(&ticker, &ConnectionTicker::ticked, this, [this] {
    if (m_connected) {
      m_dashboard.rebuild();
    }
  });
  refresh();
}

void SidebarStatusCard::refresh() {
  const DashboardVm &vm = m_dashboard.value();
  const DesktopI18nContext i18n(this);
  const SidebarCardLines lines = sidebarCardLines(vm);
  const StatusCopy copy = statusCopy(lines.status);
  const QString statusText = i18n.tr(QString::fromUtf8(copy.en), QString::fromUtf8(copy.zh));
  const QColor color = statusColor(lines.status);
  const bool wasConnected = m_connected;
  m_connected = lines.status == MihomoStatus::connected;

  m_dot->setColor(color);
  m_statusText->setText(statusText);
  m_statusText->setTextColor(color);
  // Connected, the large line says the traffic is online; in every other
  // state it repeats the status, so "connecting" or "recovering" is never
  // read as a plain "offline".
  m_title->setText(m_connected ? i18n.tr(QStringLiteral("Online"), QStringLiteral("在线")) : statusText);

  const bool showExit = lines.exit;
  const bool linesChange = wasConnected != m_connected || showExit != m_exitShown;
  m_exitShown = showExit;
  m_exitRow->setVisible(showExit);
  if (showExit) {
    const bool group = vm.group.has_value();
    m_flag->setVisible(!group);
    m_flag->setCountryCode(vm.countryCode);
    m_groupIcon->setVisible(group);
    m_exitName->setText(isolatedName(vm.outletName));
  }

  const bool hintShownBefore = m_hint->isVisibleTo(this);
  m_hint->setVisible(lines.hint);
  // An error names its cause (a whole sentence, shown in full as the tooltip).
  const bool failed = lines.status == MihomoStatus::error && !vm.errorMessage.trimmed().isEmpty();
  const QString hint = failed ? userMessage(vm.errorMessage, i18n.language()).simplified()
                              : i18n.trKey(QStringLiteral("home.connectHint"));
  // Another text may take another number of lines. A failure's cause is a
  // sentence or two with its remedy, the part a user needs: it takes up to
  // five lines, room enough for the longest languages' remedies (Russian)
  // in the card's width; cut where even they are short, it is whole in the
  // tooltip.
  const bool hintChanges = hintShownBefore != lines.hint || (lines.hint && hint != m_hint->text());
  const int hintLines = failed ? 5 : 2;
  if (m_hint->maxLines() != hintLines) {
    m_hint->setMaxLines(hintLines);
  }
  m_hint->setText(hint);
  m_hint->setTextColor(failed ? color : AppTheme::dark().textDim);
  // The connected time's line keeps its room while a connection is made or
  // ended: the navigation below the card does not move when it comes up.
  QSizePolicy durationPolicy = m_durationRow->sizePolicy();
  if (durationPolicy.retainSizeWhenHidden() != lines.durationRoom) {
    durationPolicy.setRetainSizeWhenHidden(lines.durationRoom);
    m_durationRow->setSizePolicy(durationPolicy);
  }
  const bool roomChanges = m_durationRoom != lines.durationRoom;
  m_durationRoom = lines.durationRoom;
  m_durationRow->setVisible(lines.duration);
  m_duration->setText(formatDuration(vm.connectedFor));
  // The card's own painting depends only on the connected state; the clock
  // refreshes it every second, and an unchanged card must not be redrawn.
  if (wasConnected != m_connected) {
    update();
  }
  if (linesChange || hintChanges || roomChanges) {
    Q_EMIT linesChanged();
  }
}

void SidebarStatusCard::setCompact(bool compact) {
  if (compact == m_compact) {
    return;
  }
  m_compact = compact;
  if (compact) {
    m_column->setContentsMargins(12, 8, 12, 9);
    m_column->setSpacing(2);
  } else {
    m_column->setContentsMargins(14, 12, 14, 13);
    m_column->setSpacing(5);
  }
  m_title->setFont(AppTheme::uiFont(compact ? 16 : 19, QFont::Bold));
  m_duration->setFont(AppTheme::monoFont(compact ? 12 : 13, QFont::Medium));
  // The connected time's line may be hidden with its room kept: a hidden
  // line does not pass its new size on by itself, so it is told here.
  m_durationRow->layout()->invalidate();
  m_durationRow->updateGeometry();
  updateGeometry();
}

void SidebarStatusCard::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
  QWidget::changeEvent(event);
}

void SidebarStatusCard::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SidebarStatusCard::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    m_router.go(QStringLiteral("/home"));
  }
}

void SidebarStatusCard::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool hover = underMouse();
  if (m_connected) {
    QLinearGradient fill(frame.topLeft(), frame.bottomRight());
    fill.setColorAt(0, AppTheme::withAlpha(theme.accent, hover ? 0.30 : 0.24));
    fill.setColorAt(1, AppTheme::withAlpha(theme.accent, hover ? 0.10 : 0.06));
    painter.setBrush(fill);
    painter.setPen(QPen(AppTheme::withAlpha(theme.accent, 0.75), 1));
  } else {
    painter.setBrush(QColor::fromRgba(hover ? 0x12FFFFFF : 0x0AFFFFFF));
    painter.setPen(QPen(QColor::fromRgba(hover ? 0x24FFFFFF : 0x14FFFFFF), 1));
  }
  painter.drawRoundedRect(frame, 12, 12);
}

} // namespace zarv
