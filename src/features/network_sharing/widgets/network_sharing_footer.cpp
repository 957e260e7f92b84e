/*
 * Builds a one-row widget with an icon, a label and a switch over a tinted background that shows
 * whether sharing is on. The service holds the state: its change signal runs refresh, which
 * rewrites the texts, sets the switch and fades the tint. Flipping the switch only starts a
 * detached task on the service, and the result comes back through the same signal.
 */
#include "features/network_sharing/widgets/network_sharing_footer.h"

#include "base/async/async.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/network_sharing/models/sharing_controls.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/widgets/sharing_guidance.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

namespace zarv {

namespace {

// Both tints are translucent, about 22% (56 of 255) and 4% (10 of 255) opaque, so what lies behind
// the widget shows through.
const QColor kOnColor(34, 197, 94, 56);
const QColor kOffColor(255, 255, 255, 10);

} // namespace

NetworkSharingFooter::NetworkSharingFooter(NetworkSharingService &service, std::function<void()> openSettings,
                                           QWidget *parent)
    : QWidget(parent), m_service(service), m_openSettings(std::move(openSettings)) {
  setObjectName(QStringLiteral("network-sharing-footer"));
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(14, 11, 12, 11);
  row->setSpacing(8);
  auto *icon = new QLabel(this);
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("share-2"), theme.textSecondary, 15, devicePixelRatioF()));
  icon->setFixedSize(15, 15);
  row->addWidget(icon);
  m_label = new OverflowTooltipText(this);
  m_label->setObjectName(QStringLiteral("network-sharing-label"));
  m_label->setFont(AppTheme::uiFont(12));
  m_label->setTextColor(theme.textSecondary);
  m_label->setAlwaysShowTooltip(true);
  m_label->setCursor(Qt::PointingHandCursor);
  m_label->installEventFilter(this);
  row->addWidget(m_label, 1);
  m_switch = new CompactSwitch(false, {}, this);
  m_switch->setObjectName(QStringLiteral("network-sharing-quick-switch"));
  m_switch->setFixedSize(34, 21);
  row->addWidget(m_switch);

  // Set before the first refresh, so that the target there equals the current tint and the widget
  // appears without a fade.
  m_color = m_service.enabled() ? kOnColor : kOffColor;
  m_background = new QVariantAnimation(this);
  m_background->setDuration(180);
  connect(m_background, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    m_color = value.value<QColor>();
    update();
  });
  connect(&m_service, &NetworkSharingService::changed, this, &NetworkSharingFooter::refresh);
  refresh();
}

QString NetworkSharingFooter::stateLine() const {
  return sharingControls::footerStateLine(DesktopI18nContext(this), m_service);
}

void NetworkSharingFooter::refresh() {
  const DesktopI18nContext context(this);
  const QString label = context.tr(QStringLiteral("Local sharing"), QStringLiteral("本地网络共享"));
  m_label->setText(label);
  m_label->setTooltipText(label + QLatin1Char('\n') + stateLine());
  m_switch->setToolTip(context.tr(QStringLiteral("Share local network"), QStringLiteral("共享本机网络")));
  m_switch->setValue(m_service.enabled());
  // The callback is stored in the switch and outlives this call, so it holds a guarded pointer and
  // starts nothing once the footer is gone.
  QPointer<NetworkSharingFooter> self(this);
  if (sharingControls::masterSwitchUsable(m_service)) {
    m_switch->setOnChanged([self](bool value) {
      if (self) {
        runDetached(setSharingEnabledWithGuidance(sharingGuidance(self.data()), self->m_service, value),
                    QStringLiteral("Network sharing switch"));
      }
    });
  } else {
    // Replaces the callback of an earlier refresh, which would otherwise still start a change
    // while the switch is not usable.
    m_switch->setOnChanged({});
  }
  const QColor target = m_service.enabled() ? kOnColor : kOffColor;
  // The second test keeps a running fade going when another change signal asks for the same
  // colour. Before the first fade the end value is unset and matches neither tint. A fade starts
  // from the colour shown now, so turning round halfway does not jump.
  if (target != m_color && m_background->endValue().value<QColor>() != target) {
    m_background->stop();
    m_background->setStartValue(m_color);
    m_background->setEndValue(target);
    m_background->start();
  }
}

bool NetworkSharingFooter::eventFilter(QObject *watched, QEvent *event) {
  // The label has no click signal, so its mouse release is caught here and consumed. Without a
  // settings callback the event goes on as usual.
  if (watched == m_label && event->type() == QEvent::MouseButtonRelease && m_openSettings) {
    m_openSettings();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void NetworkSharingFooter::changeEvent(QEvent *event) {
  // The texts are looked up through a context built on this widget, so a new language or a new
  // parent can change them.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
  QWidget::changeEvent(event);
}

void NetworkSharingFooter::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // The tint goes first: painted after the one-pixel top line, it would cover it.
  painter.fillRect(rect(), m_color);
  painter.fillRect(QRect(0, 0, width(), 1), AppTheme::dark().hairline);
}

} // namespace zarv
