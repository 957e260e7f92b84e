/*
 * Draws two flat title bar buttons and forwards their clicks to the actions handed to the
 * constructor. The buttons paint themselves from the dark theme and the current hover and press
 * state, so nothing about their look is stored. Tooltips are set once at construction and again
 * from changeEvent when the language or the parent changes.
 */
#include "app/desktop_window_controls.h"

#include "shared/theme/app_theme.h"
#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/lucide_icon.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace zarv {

namespace {

class WindowButton : public QAbstractButton {
public:
  WindowButton(const QString &icon, bool closes, QWidget *parent)
      : QAbstractButton(parent), m_icon(icon), m_closes(closes) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave; without it the hover look read in paintEvent could stay
    // stale.
    setAttribute(Qt::WA_Hover);
    setFixedSize(46, 36);
    setFocusPolicy(Qt::NoFocus);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    const AppTheme theme = AppTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    QColor icon = theme.textSecondary;
    if (hover && m_closes) {
      // Closing is the one destructive button: red, with a white cross.
      painter.fillRect(rect(), isDown() ? theme.danger.darker(115) : theme.danger);
      icon = Qt::white;
    } else if (hover) {
      // The colours are ARGB, white at alpha 20 of 255 for hover and 36 when pressed, so the title
      // bar shows through. fromRgba keeps that alpha, which the plain QColor constructor would
      // drop.
      painter.fillRect(rect(), QColor::fromRgba(isDown() ? 0x24FFFFFF : 0x14FFFFFF));
      icon = theme.text;
    }
    // Centres a 16 pixel icon: in the 46 by 36 button its corner lands at (15, 10).
    LucideIcon::paint(painter, QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16), m_icon, icon);
  }

private:
  QString m_icon;
  bool m_closes;
};

} // namespace

DesktopWindowControls::DesktopWindowControls(std::function<void()> minimizeAction, std::function<void()> closeAction,
                                             QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-window-controls"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_minimize = new WindowButton(QStringLiteral("minus"), false, this);
  m_minimize->setObjectName(QStringLiteral("desktop-window-minimize"));
  m_close = new WindowButton(QStringLiteral("x"), true, this);
  m_close->setObjectName(QStringLiteral("desktop-window-close"));
  row->addWidget(m_minimize);
  row->addWidget(m_close);
  // Calling an empty std::function throws, so a missing action makes the click do nothing.
  connect(m_minimize, &QAbstractButton::clicked, this, [minimizeAction] {
    if (minimizeAction) {
      minimizeAction();
    }
  });
  connect(m_close, &QAbstractButton::clicked, this, [closeAction] {
    if (closeAction) {
      closeAction();
    }
  });
  retranslate();
}

void DesktopWindowControls::retranslate() {
  const DesktopI18nContext i18n(this);
  m_minimize->setToolTip(i18n.tr(QStringLiteral("Minimize"), QStringLiteral("最小化")));
  m_close->setToolTip(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")));
}

void DesktopWindowControls::changeEvent(QEvent *event) {
  // The translation context is built from this widget, so a new parent also calls for fresh
  // tooltips.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

} // namespace zarv
