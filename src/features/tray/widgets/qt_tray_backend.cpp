#include "features/tray/widgets/qt_tray_backend.h"

#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zarv {

namespace {

// Drawn when the icon file is missing, so that the tray never shows an empty slot.
QIcon drawnIcon() {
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

// A submenu with more entries than a person reads through is filled when it
// is first opened: a node list of thousands is not made into menu entries on
// every rebuild.
constexpr qsizetype kFilledWhenOpenedFrom = 200;

void fill(QMenu *menu, const QList<TrayMenuItem> &items, const std::function<void(const QString &)> &onClick) {
  for (const TrayMenuItem &item : items) {
    switch (item.kind) {
    case TrayMenuItem::Kind::separator:
      menu->addSeparator();
      break;
    case TrayMenuItem::Kind::heading: {
      QAction *heading = menu->addAction(item.label);
      heading->setEnabled(false);
      break;
    }
    case TrayMenuItem::Kind::submenu: {
      QMenu *sub = menu->addMenu(item.label);
      sub->setObjectName(QStringLiteral("tray-menu-") + item.key);
      sub->menuAction()->setEnabled(item.enabled);
      sub->menuAction()->setObjectName(item.key);
      if (item.children.size() < kFilledWhenOpenedFrom) {
        fill(sub, item.children, onClick);
      } else {
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, children = item.children, onClick] {
          if (sub->isEmpty()) {
            fill(sub, children, onClick);
          }
        });
      }
      break;
    }
    case TrayMenuItem::Kind::plain:
    case TrayMenuItem::Kind::check: {
      QAction *action = menu->addAction(item.label);
      action->setObjectName(item.key);
      action->setEnabled(item.enabled);
      if (item.kind == TrayMenuItem::Kind::check) {
        action->setCheckable(true);
        action->setChecked(item.checked);
        if (!item.iconPath.isEmpty()) {
          action->setIcon(QIcon(item.iconPath));
        }
      }
      const QString key = item.key;
      QObject::connect(action, &QAction::triggered, menu, [onClick, key] {
        if (!key.isEmpty()) {
          onClick(key);
        }
      });
      break;
    }
    }
  }
}

} // namespace

QtTrayBackend::QtTrayBackend() = default;

QtTrayBackend::~QtTrayBackend() { remove(); }

bool QtTrayBackend::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<QMenu> QtTrayBackend::buildMenu(const QList<TrayMenuItem> &items,
                                                std::function<void(const QString &)> onClick) {
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName(QStringLiteral("tray-menu"));
  fill(menu.get(), items, onClick);
  return menu;
}

void QtTrayBackend::ensureIcon() {
  if (m_icon) {
    return;
  }
  m_icon = new QSystemTrayIcon(this);
  connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
      Q_EMIT iconClicked();
    } else if (reason == QSystemTrayIcon::Context) {
      Q_EMIT menuRequested();
    }
  });
}

void QtTrayBackend::setIcon(const QString &iconPath) {
  ensureIcon();
  m_icon->setIcon(QFileInfo::exists(iconPath) ? QIcon(iconPath) : drawnIcon());
  m_icon->show();
}

void QtTrayBackend::setMenu(const QList<TrayMenuItem> &menu) {
  ensureIcon();
  // The same menu is refilled: a rebuild asked for by the right click that
  // opened it must not close it.
  if (!m_menu) {
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("tray-menu"));
    m_icon->setContextMenu(m_menu.get());
  }
  m_menu->clear();
  for (QMenu *old : m_menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) {
    old->deleteLater();
  }
  fill(m_menu.get(), menu, [this](const QString &key) { Q_EMIT menuClicked(key); });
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
