#pragma once

// The system-tray icon with its menu, as the tray service drives it. The real
// one uses the desktop's tray host; where there is none (a bare X server, some
// desktops) isAvailable() is false and the tray cannot be installed.

#include "features/tray/models/tray_menu.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zarv {

class TrayBackend : public QObject {
  Q_OBJECT

public:
  using Factory = std::function<std::unique_ptr<TrayBackend>()>;

  virtual bool isAvailable() const = 0;
  // Shows the icon, or sets the icon of a shown one.
  virtual void setIcon(const QString &iconPath) = 0;
  // Replaces the menu of the icon.
  virtual void setMenu(const QList<TrayMenuItem> &menu) = 0;
  virtual void remove() = 0;

  // The backend the tray service uses in this process. The desktop program
  // sets the toolkit's; without it there is no tray.
  static void setDefaultFactory(Factory factory);
  static std::unique_ptr<TrayBackend> createDefault();

Q_SIGNALS:
  // An entry with a key was clicked.
  void menuClicked(const QString &key);
  // A left click on the icon itself.
  void iconClicked();
  // A right click on the icon: its menu is about to open.
  void menuRequested();
};

// A desktop without a tray host.
class UnavailableTrayBackend final : public TrayBackend {
  Q_OBJECT

public:
  bool isAvailable() const override { return false; }
  void setIcon(const QString &) override {}
  void setMenu(const QList<TrayMenuItem> &) override {}
  void remove() override {}
};

} // namespace zarv
