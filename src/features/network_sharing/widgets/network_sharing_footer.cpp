#include "features/network_sharing/widgets/network_sharing_footer.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>

namespace zarv {

namespace {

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
  const DesktopI18nContext context(this);
  if (m_service.lastError()) {
    return *m_service.lastError();
  }
  if (m_service.loading()) {
    return context.tr(QStringLiteral("Loading sharing"), QStringLiteral("读取共享设置"));
  }
  if (!m_service.enabled()) {
    return context.tr(QStringLiteral("Sharing off"), QStringLiteral("共享已关闭"));
  }
  const int online = m_service.onlineCount();
  if (online > 0) {
    return context.tr(QStringLiteral("Sharing on · {n} online"), QStringLiteral("共享已开启 · {n} 个节点在线"))
        .replace(QStringLiteral("{n}"), QString::number(online));
  }
  return context.tr(QStringLiteral("Sharing on · No online nodes"), QStringLiteral("共享已开启 · 暂无在线节点"));
}

void NetworkSharingFooter::refresh() {
  const DesktopI18nContext context(this);
  const QString label = context.tr(QStringLiteral("Local sharing"), QStringLiteral("本地网络共享"));
  m_label->setText(label);
  m_label->setTooltipText(label + QLatin1Char('\n') + stateLine());
  m_switch->setToolTip(context.tr(QStringLiteral("Share local network"), QStringLiteral("共享本机网络")));
  m_switch->setValue(m_service.enabled());
  const bool usable = !m_service.loading() && !(m_service.busy() && !m_service.enabled());
  QPointer<NetworkSharingFooter> self(this);
  if (usable) {
    m_switch->setOnChanged([self](bool value) {
      if (self) {
        runDetached(self->switchSharing(value), QStringLiteral("Network sharing switch"));
      }
    });
  } else {
    m_switch->setOnChanged({});
  }
  const QColor target = m_service.enabled() ? kOnColor : kOffColor;
  if (target != m_color && m_background->endValue().value<QColor>() != target) {
    m_background->stop();
    m_background->setStartValue(m_color);
    m_background->setEndValue(target);
    m_background->start();
  }
}

QCoro::Task<void> NetworkSharingFooter::switchSharing(bool value) {
  QPointer<NetworkSharingFooter> self(this);
  const DesktopI18nContext context(this);
  if (value && !m_service.hasUsableLocalSharingLink()) {
    // Not deleted on close: the answer is read first, then the box is deleted.
    auto *box = new QMessageBox(QMessageBox::NoIcon,
                                context.tr(QStringLiteral("Local network sharing"), QStringLiteral("本机网络共享")),
                                context.tr(QStringLiteral("No usable local-network sharing link exists yet. After enabling "
                                                          "this switch, connect a deployed server to this computer in "
                                                          "Server deployment and generate a link using this computer as "
                                                          "its exit. Until then, remote devices cannot use this network."),
                                           QStringLiteral("当前没有可用的本机网络共享链接。开启后，还需在“服务器部署”中连接服务器到这台电脑，并生成使用本机网络出口的链接；完成前远端设备无法通过本机上网。")),
                                QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("network-sharing-confirm"));
    QPushButton *cancel = box->addButton(context.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    QPushButton *proceed = box->addButton(context.tr(QStringLiteral("Continue"), QStringLiteral("继续")), QMessageBox::AcceptRole);
    box->setDefaultButton(cancel);
    QPointer<QMessageBox> guard(box);
    box->open();
    co_await qCoro(box, &QDialog::finished);
    const bool confirmed = guard && box->clickedButton() == proceed;
    delete guard.data();
    if (!self || !confirmed) {
      if (self) {
        refresh();
      }
      co_return;
    }
  }
  std::exception_ptr failure;
  try {
    co_await m_service.setEnabled(value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    co_return;
  }
  if (failure) {
    QString message;
    try {
      std::rethrow_exception(failure);
    } catch (const StateError &e) {
      message = e.message();
    } catch (const FormatException &e) {
      message = e.message();
    } catch (...) {
      message = context.tr(QStringLiteral("Network sharing failed. Please retry."), QStringLiteral("网络共享操作失败，请重试"));
    }
    TransientMessage::show(this, message);
  }
  refresh();
}

bool NetworkSharingFooter::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_label && event->type() == QEvent::MouseButtonRelease && m_openSettings) {
    m_openSettings();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void NetworkSharingFooter::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
  QWidget::changeEvent(event);
}

void NetworkSharingFooter::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), m_color);
  painter.fillRect(QRect(0, 0, width(), 1), AppTheme::dark().hairline);
}

} // namespace zarv
