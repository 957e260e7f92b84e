#include "features/network_sharing/widgets/network_sharing_footer.h"

#include "shared/theme/app_theme.h"
#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace zarv {

NetworkSharingFooter::NetworkSharingFooter(QWidget *parent) : QWidget(parent) {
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
  m_label->setFont(AppTheme::uiFont(12));
  m_label->setTextColor(theme.textSecondary);
  row->addWidget(m_label, 1);
  m_switch = new CompactSwitch(false, {}, this);
  m_switch->setFixedSize(34, 21);
  row->addWidget(m_switch);
  retranslate();
}

void NetworkSharingFooter::retranslate() {
  m_label->setText(DesktopI18nContext(this).tr(QStringLiteral("Share local network"), QStringLiteral("共享本机网络")));
}

void NetworkSharingFooter::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

void NetworkSharingFooter::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, width(), 1), AppTheme::dark().hairline);
}

} // namespace zarv
