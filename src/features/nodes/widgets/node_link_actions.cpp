/*
 * Shares nodes as links, either as text on the clipboard or as a QR code in a dialog. Both ways of
 * copying go through copyNodeLinks, which the dialog's copy button calls for its own node.
 * showNodeLinkQr is a coroutine that owns the dialog for its whole run: it creates and opens it,
 * waits until it finishes and then schedules its deletion.
 */
#include "features/nodes/widgets/node_link_actions.h"

#include "base/text/bounded_text.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/services/node_link_qr.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/text_line_ranges.h"
#include "shared/widgets/wrapped_label.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarv {

// When joinNodeLinks returns nothing, the clipboard keeps its content and no message appears. A
// null context still copies, only without the message.
void copyNodeLinks(QWidget *context, const QList<Node> &nodes) {
  const std::optional<QString> text = joinNodeLinks(nodes);
  if (!text) {
    return;
  }
  QGuiApplication::clipboard()->setText(*text, QClipboard::Clipboard);
  if (context != nullptr) {
    TransientMessage::show(context, copiedLinksText(static_cast<int>(nodes.size()), DesktopI18nContext(context).language()));
  }
}

NodeLinkQrDialog::NodeLinkQrDialog(const Node &node, QWidget *parent) : QDialog(parent), m_node(node) {
  setObjectName(QStringLiteral("node-share-qr-dialog"));
  setModal(true);
  if (parent != nullptr) {
    // Qt does not pass a widget's layout direction on to child windows, so the dialog takes it
    // from its parent here.
    setLayoutDirection(parent->layoutDirection());
  }
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  setWindowTitle(shownName(node.name));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);

  auto *title = new WrappedLabel(this);
  title->setObjectName(QStringLiteral("node-share-qr-title"));
  // Set before the name is measured below, as the line breaks depend on this font. The width of
  // 320 is the dialog's 368 less the two side margins of 24, and the same 320 is given to
  // linesForWidth.
  title->setFont(AppTheme::uiFont(16, QFont::Bold));
  title->setWordWrap(true);
  title->setFixedWidth(320);
  // At most two lines, the rest cut with an ellipsis; a name without break
  // points is broken inside its words rather than run past the edge.
  const QString shown = linesForWidth(shownName(node.name), title->font(), 320, 2).text;
  title->setText(shown);
  // Holds the whole name, since the title may have been cut.
  title->setToolTip(shownName(node.name));
  layout->addWidget(title);

  auto *code = new WrappedLabel(this);
  code->setObjectName(QStringLiteral("node-share-qr"));
  // The same square serves the code and the message that replaces it, so the dialog's layout does
  // not depend on which is shown.
  code->setFixedSize(300, 300);
  code->setAlignment(Qt::AlignCenter);
  code->setStyleSheet(QStringLiteral("background: white; color: black;"));
  // An empty result means no code could be made from the link; the square then shows a wrapped
  // text that points to copying instead.
  if (const std::optional<QImage> image = encodeNodeLinkQr(node.link, 300, 20)) {
    m_image = *image;
    code->setPixmap(QPixmap::fromImage(m_image));
  } else {
    code->setWordWrap(true);
    code->setMargin(16);
    code->setText(i18n.tr(QStringLiteral("Link too long for a QR code. Copy the link instead."),
                          QStringLiteral("链接过长，无法生成二维码，请复制链接。")));
  }
  layout->addWidget(code, 0, Qt::AlignHCenter);

  auto *hint = new QLabel(i18n.tr(QStringLiteral("Scan with Zarv to add this node"), QStringLiteral("使用 Zarv 扫码添加节点")),
                          this);
  hint->setObjectName(QStringLiteral("node-share-qr-hint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  layout->addWidget(hint);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *copy = new QPushButton(i18n.tr(QStringLiteral("Copy link"), QStringLiteral("复制链接")), this);
  copy->setObjectName(QStringLiteral("node-share-qr-copy"));
  styleDialogButton(copy, DialogButtonRole::primary);
  // Uses the dialog's own copy of the node, because the constructor's reference may be gone by the
  // time of the click. The dialog is the context, so it sets the message's language.
  connect(copy, &QPushButton::clicked, this, [this] { copyNodeLinks(this, {m_node}); });
  auto *close = new QPushButton(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")), this);
  close->setObjectName(QStringLiteral("node-share-qr-close"));
  styleDialogButton(close, DialogButtonRole::secondary);
  // Closing through accept finishes the dialog, which is what showNodeLinkQr waits for.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The quiet action first, the main one at the trailing edge, as in every dialog.
  buttons->addWidget(close);
  buttons->addWidget(copy);
  layout->addLayout(buttons);
  setFixedWidth(368);
}

void NodeLinkQrDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // Covers the whole window with the panel colour; the child widgets paint on top of it.
  painter.fillRect(rect(), QColor(0xFF0A1020));
}

// open() returns at once and leaves the event loop running; the coroutine is suspended until the
// dialog closes, and the awaiting caller continues after that. With a null context the dialog has
// no parent window.
QCoro::Task<void> showNodeLinkQr(QWidget *context, Node node) {
  auto *dialog = new NodeLinkQrDialog(node, context != nullptr ? context->window() : nullptr);
  dialog->open();
  // Deleted only after it finished: the wait for its signal needs it alive.
  co_await dialogFinished(dialog);
  // Deferred because the coroutine may resume from inside the dialog's own signal, where a direct
  // delete would destroy an object still in use further up the call stack.
  dialog->deleteLater();
}

} // namespace zarv
