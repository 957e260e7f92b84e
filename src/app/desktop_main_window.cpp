/*
 * Fills the window edge to edge with one replaceable content widget over its own background
 * colour, and turns a close into a signal while closing is intercepted.
 */
#include "app/desktop_main_window.h"

#include "app/window_configuration.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace zarv {

DesktopMainWindow::DesktopMainWindow(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktopMainWindow"));
  setWindowTitle(QStringLiteral("Zarv"));
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgba(kWindowBackground));
  setPalette(background);
  setAutoFillBackground(true);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void DesktopMainWindow::setContent(QWidget *content) {
  if (m_content) {
    // Deletion waits for the event loop, so code of the old view that is still running can return
    // first.
    m_content->deleteLater();
  }
  m_content = content;
  layout()->addWidget(content);
}

void DesktopMainWindow::closeEvent(QCloseEvent *event) {
  if (m_preventClose) {
    event->ignore();
    Q_EMIT closeRequested();
    return;
  }
  QWidget::closeEvent(event);
}

} // namespace zarv
