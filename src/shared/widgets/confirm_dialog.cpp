#include "shared/widgets/confirm_dialog.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_finished.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

class ConfirmDialog : public QDialog {
public:
  ConfirmDialog(const ConfirmDialogSpec &spec, QWidget *parent) : QDialog(parent) {
    setObjectName(spec.namePrefix + QStringLiteral("-dialog"));
    setModal(true);
    if (parent != nullptr) {
      setLayoutDirection(parent->layoutDirection());
    }
    const DesktopI18nContext i18n(parent != nullptr ? static_cast<QObject *>(parent) : this);
    setWindowTitle(spec.title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    auto *heading = new QLabel(spec.title, this);
    heading->setFont(AppTheme::uiFont(16, QFont::Bold));
    layout->addWidget(heading);
    auto *body = new QLabel(spec.text, this);
    body->setObjectName(spec.namePrefix + QStringLiteral("-text"));
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), this);
    cancel->setObjectName(spec.namePrefix + QStringLiteral("-cancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *confirm = new QPushButton(spec.confirmText, this);
    confirm->setObjectName(spec.namePrefix + QLatin1Char('-') + spec.confirmName);
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                          "padding: 6px 18px; }")
                               .arg(spec.confirmColor.name()));
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    setMinimumWidth(spec.minimumWidth);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::dark().surface);
  }
};

} // namespace

QCoro::Task<bool> askConfirmation(QWidget *context, ConfirmDialogSpec spec) {
  auto *dialog = new ConfirmDialog(spec, context != nullptr ? context->window() : nullptr);
  if (context != nullptr) {
    dialog->setLayoutDirection(context->layoutDirection());
  }
  dialog->open();
  // Deleted only after the answer is read: the wait for its signal needs it alive.
  const int result = co_await dialogFinished(dialog);
  dialog->deleteLater();
  co_return result == QDialog::Accepted;
}

} // namespace zarv
