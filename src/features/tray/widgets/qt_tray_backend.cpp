#include "features/tray/widgets/qt_tray_backend.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zarv {

namespace {

QIcon trayIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x5B, 0x8C, 0xFF));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
  painter.setPen(QColor(0xF5, 0xF7, 0xFB));
  QFont font = painter.font();
  font.setPixelSize(38);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, QStringLiteral("Z"));
  return QIcon(pixmap);
}

} // namespace

QtTrayBackend::QtTrayBackend() = default;

QtTrayBackend::~QtTrayBackend() { remove(); }

bool QtTrayBackend::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTrayBackend::install(const QString &tooltip, const std::vector<TrayMenuEntry> &menu) {
  if (!m_icon) {
    m_icon = new QSystemTrayIcon(trayIcon(), this);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) {
        Q_EMIT iconClicked();
      }
    });
  }
  auto next = std::make_unique<QMenu>();
  for (const TrayMenuEntry &entry : menu) {
    QAction *action = next->addAction(entry.label);
    const QString key = entry.key;
    connect(action, &QAction::triggered, this, [this, key] { Q_EMIT menuClicked(key); });
  }
  m_icon->setContextMenu(next.get());
  m_menu = std::move(next);
  m_icon->setToolTip(tooltip);
  m_icon->show();
}

void QtTrayBackend::remove() {
  if (m_icon) {
    m_icon->hide();
    delete m_icon;
    m_icon = nullptr;
  }
  m_menu.reset();
}

} // namespace zarv
