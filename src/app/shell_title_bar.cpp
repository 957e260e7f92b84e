#include "app/shell_title_bar.h"

#include "shared/theme/app_theme.h"
#include "app/desktop_window_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QWindow>

namespace zarv {

namespace {

QPixmap appIcon(int size, qreal dpr) {
  QPixmap pixmap(qRound(size * dpr), qRound(size * dpr));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral(":/icon/icon.svg"));
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return pixmap;
}

} // namespace

ShellTitleBar::ShellTitleBar(DesktopWindowControls *controls, QWidget *parent) : QWidget(parent), m_controls(controls) {
  setObjectName(QStringLiteral("shell-title-bar"));
  setFixedHeight(36);
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 1);
  row->setSpacing(0);

  m_dragArea = new QWidget(this);
  m_dragArea->setObjectName(QStringLiteral("shell-title-drag-area"));
  auto *left = new QHBoxLayout(m_dragArea);
  // The gap before the icon is an item, not a margin: a box layout mirrors
  // its items for right-to-left languages but not its margins.
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addSpacing(14);
  auto *icon = new QLabel(m_dragArea);
  icon->setObjectName(QStringLiteral("shell-app-icon"));
  icon->setPixmap(appIcon(18, devicePixelRatioF()));
  icon->setFixedSize(18, 18);
  left->addWidget(icon);
  left->addSpacing(8);
  auto *name = new QLabel(QStringLiteral("Zarv"), m_dragArea);
  name->setObjectName(QStringLiteral("shell-app-name"));
  name->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  name->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
  left->addWidget(name);
  left->addStretch(1);
  // Every press in the left part, icon and name included, starts a drag.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_dragArea->installEventFilter(this);
  row->addWidget(m_dragArea, 1);

  m_controls->setParent(this);
  row->addWidget(m_controls, 0, Qt::AlignTop);
}

bool ShellTitleBar::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_dragArea && event->type() == QEvent::MouseButtonPress) {
    auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
      // The window manager moves the window; it knows the screens and snapping.
      window()->windowHandle()->startSystemMove();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ShellTitleBar::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  QColor bar = theme.surface;
  bar.setAlphaF(0.96);
  painter.fillRect(rect(), theme.background);
  painter.fillRect(rect(), bar);
  painter.fillRect(QRect(0, height() - 1, width(), 1), theme.hairline);
}

} // namespace zarv
