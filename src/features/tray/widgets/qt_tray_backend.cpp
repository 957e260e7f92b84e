#include "features/tray/widgets/qt_tray_backend.h"

#include "shared/widgets/plain_text_guard.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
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
// A menu widget's cost of being shown grows with every entry it holds
// (a menu of 500 nodes kept the window waiting 74-130 ms): a run of more
// node choices than this is split into part menus of at most this many
// entries each, named by the positions of the nodes they hold and filled
// when opened. A run too long for one menu of parts gets parts of parts.
constexpr qsizetype kNodesPerMenu = 100;

using Items = std::shared_ptr<const QList<TrayMenuItem>>;
using OnClick = std::function<void(const QString &)>;
// One icon per flag file for a whole menu: a node list holds few flags.
using Icons = std::shared_ptr<QHash<QString, QIcon>>;

// (The prefix alone: a run of a hundred thousand is walked when its menu
// opens, and the builder writes only whole keys.)
bool isNodeChoice(const TrayMenuItem &item) {
  return item.kind == TrayMenuItem::Kind::check && item.key.startsWith(QLatin1String("select_node:"));
}

void fill(QMenu *menu, const Items &items, qsizetype from, qsizetype count, const OnClick &onClick,
          const Icons &icons);

// Runs `fillNow` when `menu` is first opened.
void fillWhenOpened(QMenu *menu, std::function<void()> fillNow) {
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fillNow = std::move(fillNow)] {
    if (menu->isEmpty()) {
      fillNow();
    }
  });
}

void addChoice(QMenu *menu, const TrayMenuItem &item, const OnClick &onClick, const Icons &icons) {
  QAction *action = menu->addAction(menuEntryText(item.label));
  action->setObjectName(item.key);
  action->setEnabled(item.enabled);
  if (item.kind == TrayMenuItem::Kind::check) {
    action->setCheckable(true);
    action->setChecked(item.checked);
    if (!item.iconPath.isEmpty()) {
      auto icon = icons->constFind(item.iconPath);
      if (icon == icons->constEnd()) {
        icon = icons->insert(item.iconPath, QIcon(item.iconPath));
      }
      action->setIcon(*icon);
    }
  }
  const QString key = item.key;
  QObject::connect(action, &QAction::triggered, menu, [onClick, key] {
    if (!key.isEmpty()) {
      onClick(key);
    }
  });
}

// The node choices `items[from, from + count)`, which are positions
// `position + 1` on of their run, with `checkedAt` the index of the checked
// one (or -1): held at once when few, else split into part menus.
void addNodeRun(QMenu *menu, const Items &items, qsizetype from, qsizetype count, qsizetype position,
                qsizetype checkedAt, const OnClick &onClick, const Icons &icons) {
  if (count <= kNodesPerMenu) {
    for (qsizetype i = from; i < from + count; ++i) {
      addChoice(menu, items->at(i), onClick, icons);
    }
    return;
  }
  // A part lists nodes when the run fits into a menu of such parts, else
  // parts, and so on; the parts are as even as the split allows, so that
  // the last is not a stub.
  qsizetype span = kNodesPerMenu;
  while (count > span * kNodesPerMenu) {
    span *= kNodesPerMenu;
  }
  const qsizetype parts = (count + span - 1) / span;
  for (qsizetype part = 0; part < parts; ++part) {
    const qsizetype first = count * part / parts;
    const qsizetype end = count * (part + 1) / parts;
    QMenu *sub = menu->addMenu(QStringLiteral("%1 \u2013 %2").arg(position + first + 1).arg(position + end));
    sub->setObjectName(QStringLiteral("tray-menu-part"));
    // The part that holds the checked node shows it as the node does.
    const bool holdsChecked = checkedAt >= from + first && checkedAt < from + end;
    if (holdsChecked) {
      sub->menuAction()->setCheckable(true);
      sub->menuAction()->setChecked(true);
    }
    fillWhenOpened(sub, [sub, items, partFrom = from + first, partCount = end - first,
                         partPosition = position + first, checkedAt = holdsChecked ? checkedAt : -1, onClick, icons] {
      addNodeRun(sub, items, partFrom, partCount, partPosition, checkedAt, onClick, icons);
    });
  }
}

void addSubmenu(QMenu *menu, const TrayMenuItem &item, const OnClick &onClick, const Icons &icons) {
  QMenu *sub = menu->addMenu(menuEntryText(item.label));
  sub->setObjectName(QStringLiteral("tray-menu-") + item.key);
  sub->menuAction()->setEnabled(item.enabled);
  sub->menuAction()->setObjectName(item.key);
  auto children = std::make_shared<const QList<TrayMenuItem>>(item.children);
  if (item.children.size() < kFilledWhenOpenedFrom) {
    fill(sub, children, 0, children->size(), onClick, icons);
  } else {
    fillWhenOpened(sub, [sub, children, onClick, icons] { fill(sub, children, 0, children->size(), onClick, icons); });
  }
}

// The entries `items[from, from + count)`; only a run of node choices is
// split into parts, the headings, separators and submenus around it stay
// where they are.
void fill(QMenu *menu, const Items &items, qsizetype from, qsizetype count, const OnClick &onClick,
          const Icons &icons) {
  const qsizetype end = from + count;
  for (qsizetype i = from; i < end;) {
    const TrayMenuItem &item = items->at(i);
    if (isNodeChoice(item)) {
      qsizetype runEnd = i;
      qsizetype checkedAt = -1;
      while (runEnd < end && isNodeChoice(items->at(runEnd))) {
        checkedAt = checkedAt < 0 && items->at(runEnd).checked ? runEnd : checkedAt;
        ++runEnd;
      }
      addNodeRun(menu, items, i, runEnd - i, 0, checkedAt, onClick, icons);
      i = runEnd;
      continue;
    }
    switch (item.kind) {
    case TrayMenuItem::Kind::separator:
      menu->addSeparator();
      break;
    case TrayMenuItem::Kind::heading: {
      QAction *heading = menu->addAction(menuEntryText(item.label));
      heading->setEnabled(false);
      break;
    }
    case TrayMenuItem::Kind::submenu:
      addSubmenu(menu, item, onClick, icons);
      break;
    case TrayMenuItem::Kind::plain:
    case TrayMenuItem::Kind::check:
      addChoice(menu, item, onClick, icons);
      break;
    }
    ++i;
  }
}

void fill(QMenu *menu, const QList<TrayMenuItem> &items, const OnClick &onClick) {
  auto shared = std::make_shared<const QList<TrayMenuItem>>(items);
  fill(menu, shared, 0, shared->size(), onClick, std::make_shared<QHash<QString, QIcon>>());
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
