/*
 * Builds a modal dialog from a spec and waits for its answer in a coroutine, without a nested
 * event loop. The constructor lays out title, text and buttons, and each button ends the dialog
 * with its own result code. showMessageBox creates the box and hands it to runMessageBox, which
 * opens it, awaits the result and schedules its deletion, so a dialog passed there must not be
 * used afterwards.
 */
#include "shared/widgets/message_box.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/wrapped_label.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zarv {

namespace {

class MessageBox : public QDialog {
public:
  MessageBox(const MessageBoxSpec &spec, QWidget *parent) : QDialog(parent) {
    setObjectName(spec.name);
    setModal(true);
    setWindowTitle(spec.title);
    if (parent != nullptr) {
      // A window takes the application's direction rather than its parent's unless it is set here.
      setLayoutDirection(parent->layoutDirection());
    }
    const AppTheme theme = AppTheme::dark();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    auto *heading = new WrappedLabel(spec.title, this);
    heading->setObjectName(spec.name + QStringLiteral("-title"));
    heading->setFont(AppTheme::uiFont(16, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *body = new WrappedLabel(spec.text, this);
    body->setObjectName(spec.textName.isEmpty() ? spec.name + QStringLiteral("-text") : spec.textName);
    body->setFont(AppTheme::uiFont(13));
    body->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
    body->setWordWrap(true);
    if (spec.selectableText) {
      body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // A wrapping text lets the box shrink to a narrow column: give it the
    // width its longest line needs, within the screen it opens on.
    const QScreen *screen =
        parent != nullptr && parent->screen() != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenRoom = screen != nullptr ? screen->availableGeometry().width() - 80 : 640;
    int natural = 0;
    for (const QString &line : spec.text.split(QLatin1Char('\n'))) {
      natural = qMax(natural, body->fontMetrics().horizontalAdvance(line));
    }
    // The 48 is the left and right margins, 24 each, so a minimum box width of 360 leaves 312 for
    // the text.
    const int floor = qMin(spec.minimumWidth - 48, screenRoom);
    // On a screen with ample room, a longest line of 400 gives 408, one of 100 gives 312, and one
    // of 900 stops at 640 and wraps. The inner qMax keeps the upper bound from falling below the
    // floor when minimumWidth is large, as qBound needs its bounds in order.
    body->setMinimumWidth(qBound(floor, natural + 8, qMax(floor, qMin(640, screenRoom))));
    layout->addWidget(body);
    layout->addSpacing(4);
    auto *row = dialogButtonRow({});
    for (const MessageBoxButton &choice : spec.buttons) {
      QPushButton *button =
          dialogButton(choice.role, choice.text, choice.objectName, this);
      // Copied by value, since the spec is only borrowed and may be gone when the button is
      // clicked.
      const int result = choice.result;
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
      row->addWidget(button);
      if (choice.role != DialogButtonRole::secondary) {
        // With several non-secondary buttons the last one in the row becomes the default, the one
        // Enter presses.
        button->setDefault(true);
      }
    }
    layout->addLayout(row);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::dark().surface);
  }
};

} // namespace

QDialog *createMessageBox(QWidget *parent, const MessageBoxSpec &spec) {
  return new MessageBox(spec, parent);
}

QCoro::Task<int> showMessageBox(QWidget *context, MessageBoxSpec spec) {
  QDialog *dialog = createMessageBox(context, spec);
  if (context != nullptr) {
    dialog->setLayoutDirection(context->layoutDirection());
  }
  co_return co_await runMessageBox(dialog);
}

QCoro::Task<int> runMessageBox(QDialog *dialog) {
  dialog->open();
  // Deleted only after the answer is read: the wait for its signal needs it alive.
  const int result = co_await dialogFinished(dialog);
  dialog->deleteLater();
  co_return result;
}

} // namespace zarv
