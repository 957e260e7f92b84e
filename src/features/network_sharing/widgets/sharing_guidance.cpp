#include "features/network_sharing/widgets/sharing_guidance.h"

#include "shared/widgets/transient_message.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace zarv {

namespace {

QCoro::Task<bool> askToShareWithoutLink(QPointer<QWidget> view) {
  if (!view) {
    co_return false;
  }
  const DesktopI18nContext i18n(view.data());
  // Not deleted on close: the answer is read first, then the box is deleted.
  auto *box = new QMessageBox(
      QMessageBox::NoIcon, i18n.tr(QStringLiteral("Local network sharing"), QStringLiteral("本机网络共享")),
      i18n.tr(QStringLiteral("No usable local-network sharing link exists yet. After enabling this switch, connect a "
                             "deployed server to this computer in Server deployment and generate a link using this "
                             "computer as its exit. Until then, remote devices cannot use this network."),
              QStringLiteral("当前没有可用的本机网络共享链接。开启后，还需在“服务器部署”中连接服务器到这台电脑，并生成使用本机网络出口的链接；完成前远端设备无法通过本机上网。")),
      QMessageBox::NoButton, view->window());
  box->setObjectName(QStringLiteral("network-sharing-confirm"));
  box->setLayoutDirection(view->layoutDirection());
  QPushButton *cancel = box->addButton(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("network-sharing-confirm-cancel"));
  QPushButton *proceed = box->addButton(i18n.tr(QStringLiteral("Continue"), QStringLiteral("继续")), QMessageBox::AcceptRole);
  proceed->setObjectName(QStringLiteral("network-sharing-confirm-continue"));
  box->setDefaultButton(cancel);
  QPointer<QMessageBox> guard(box);
  box->open();
  co_await qCoro(box, &QDialog::finished);
  // Closing the box any other way counts as no.
  const bool confirmed = guard && box->clickedButton() == proceed;
  delete guard.data();
  co_return confirmed;
}

} // namespace

SharingGuidance sharingGuidance(QWidget *view) {
  QPointer<QWidget> guard(view);
  SharingGuidance guidance{DesktopI18nContext(view)};
  guidance.mounted = [guard] { return !guard.isNull(); };
  guidance.confirmWithoutLink = [guard] { return askToShareWithoutLink(guard); };
  guidance.message = [guard](const QString &text) {
    if (guard) {
      TransientMessage::show(guard.data(), text);
    }
  };
  return guidance;
}

} // namespace zarv
