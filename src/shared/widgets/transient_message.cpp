#include "shared/widgets/transient_message.h"

#include "base/i18n/user_message.h"
#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace zarv {

namespace {

const char *const kName = "transient-message";

// Follows the window's size so the bar stays at the bottom centre.
class MessageBar : public QLabel {
public:
  explicit MessageBar(QWidget *window) : QLabel(window) {
    setObjectName(QString::fromLatin1(kName));
    const AppTheme theme = AppTheme::dark();
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                                 "padding: 9px 16px; }")
                      .arg(theme.surface.name(), theme.text.name(), theme.hairline.name(QColor::HexArgb)));
    setFont(AppTheme::uiFont(13));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    window->installEventFilter(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { deleteLater(); });
  }

  void showText(const QString &text) {
    setText(text);
    place();
    QLabel::show();
    raise();
    m_timer.start(TransientMessage::kShownMs);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == parent() && event->type() == QEvent::Resize) {
      place();
    }
    return QLabel::eventFilter(watched, event);
  }

private:
  void place() {
    auto *window = parentWidget();
    const int width = qMin(560, window->width() - 48);
    setFixedWidth(qMax(120, width));
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - 28);
  }

  QTimer m_timer;
};

} // namespace

void TransientMessage::show(QWidget *from, const QString &text) {
  if (from == nullptr) {
    return;
  }
  QWidget *window = from->window();
  auto *bar = window->findChild<MessageBar *>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
  if (bar == nullptr) {
    bar = new MessageBar(window);
  }
  // Callers pass failures as they caught them; the bar is the last place to
  // drop a class name or show a fixed message in the interface language.
  bar->showText(text.isEmpty() ? text : userMessage(text));
}

QString TransientMessage::current(const QWidget *from) {
  if (from == nullptr) {
    return {};
  }
  const auto *bar = from->window()->findChild<QLabel *>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
  return bar != nullptr ? bar->text() : QString();
}

bool TransientMessage::saved(QWidget *from, const std::function<void()> &write) {
  // A change of language may rebuild the page `from` belongs to.
  const QPointer<QWidget> where(from);
  try {
    write();
    return true;
  } catch (...) {
    if (where) {
      show(where, userMessage(std::current_exception()));
    }
    return false;
  }
}

} // namespace zarv
