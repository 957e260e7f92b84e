#include "features/tray/widgets/qt_tray_backend.h"

#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <memory>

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
// A menu widget takes longer for each entry added the more it has (adding
// 128,000 nodes to one takes many seconds): a longer list is split into
// menus of this many entries each, named by the positions they hold, each
// filled when it is opened.
constexpr qsizetype kEntriesPerMenu = 500;

using Items = std::shared_ptr<const QList<TrayMenuItem>>;

void fill(QMenu *menu, const Items &items, qsizetype from, qsizetype count,
          const std::function<void(const QString &)> &onClick);

// Fills `menu` with `count` entries of `items` from `from` when it is first
// opened; more than one menu holds are split into menus that hold them.
void fillWhenOpened(QMenu *menu, Items items, qsizetype from, qsizetype count,
                    std::function<void(const QString &)> onClick) {
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, items = std::move(items), from, count, onClick] {
    if (!menu->isEmpty()) {
      return;
    }
    if (count <= kEntriesPerMenu) {
      fill(menu, items, from, count, onClick);
      return;
    }
    // Parts as even as the split allows, so that the last is not a stub;
    // as many parts as one menu holds, each split again when that is not
    // enough.
    const qsizetype parts = std::min<qsizetype>(kEntriesPerMenu, (count + kEntriesPerMenu - 1) / kEntriesPerMenu);
    for (qsizetype part = 0; part < parts; ++part) {
      const qsizetype first = from + count * part / parts;
      const qsizetype end = from + count * (part + 1) / parts;
      QMenu *sub = menu->addMenu(QStringLiteral("%1 \u2013 %2").arg(first + 1).arg(end));
      fillWhenOpened(sub, items, first, end - first, onClick);
    }
  });
}

void fill(QMenu *menu, const Items &items, qsizetype from, qsizetype count,
          const std::function<void(const QString &)> &onClick) {
  for (qsizetype i = from; i < from + count; ++i) {
    const TrayMenuItem &item = items->at(i);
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
      auto children = std::make_shared<const QList<TrayMenuItem>>(item.children);
      if (item.children.size() < kFilledWhenOpenedFrom) {
        fill(sub, children, 0, children->size(), onClick);
      } else {
        fillWhenOpened(sub, children, 0, children->size(), onClick);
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

void fill(QMenu *menu, const QList<TrayMenuItem> &items, const std::function<void(const QString &)> &onClick) {
  auto shared = std::make_shared<const QList<TrayMenuItem>>(items);
  fill(menu, shared, 0, shared->size(), onClick);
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
