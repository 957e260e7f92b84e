/*
 * Supplies what the sharing switches share: a set of callbacks through which a sharing task can
 * ask and report, and a factory for text lines. The callbacks hold the view weakly, because the
 * tasks run detached and the view can be deleted while one is waiting.
 */
#include "features/network_sharing/widgets/sharing_guidance.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace zarv {

namespace {

// The guarded pointer is taken by value so that it lives in the coroutine frame, as does the spec
// while the dialog is open. A view already gone counts as "not confirmed".
QCoro::Task<bool> askToShareWithoutLink(QPointer<QWidget> view) {
  if (!view) {
    co_return false;
  }
  const DesktopI18nContext i18n(view.data());
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("network-sharing-confirm");
  spec.confirmName = QStringLiteral("continue");
  spec.title = i18n.tr(QStringLiteral("Local network sharing"), QStringLiteral("本机网络共享"));
  spec.text = i18n.tr(QStringLiteral("No usable local-network sharing link exists yet. After enabling this switch, connect "
                                     "a deployed server to this computer in Server deployment and generate a link using "
                                     "this computer as its exit. Until then, remote devices cannot use this network."),
                      QStringLiteral("当前没有可用的本机网络共享链接。开启后，还需在“服务器部署”中连接服务器到这台电脑，并生成使用本机网络出口的链接；完成前远端设备无法通过本机上网。"));
  spec.confirmText = i18n.tr(QStringLiteral("Continue"), QStringLiteral("继续"));
  spec.minimumWidth = 440;
  co_return co_await askConfirmation(view.data(), spec);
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

QLabel *sharingTextLine(const QString &text, const QColor &color, int size, const QString &name) {
  auto *label = new WrappedLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(AppTheme::uiFont(size));
  // The colour is set through the palette, on a copy, so the label's other palette colours stay as
  // they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

} // namespace zarv
