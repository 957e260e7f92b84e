#pragma once

// The system-tray icon with its menu, as the tray service drives it. The real
// one uses the desktop's tray host; where there is none (a bare X server, some
// desktops) isAvailable() is false and the tray cannot be installed.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zarv {

struct TrayMenuEntry {
  QString key;
  QString label;
};

class TrayBackend : public QObject {
  Q_OBJECT

public:
  using Factory = std::function<std::unique_ptr<TrayBackend>()>;

  virtual bool isAvailable() const = 0;
  // Shows the icon with its tooltip and menu, or replaces the menu of a shown icon.
  virtual void install(const QString &tooltip, const std::vector<TrayMenuEntry> &menu) = 0;
  virtual void remove() = 0;

  // The backend the tray service uses in this process. The desktop program
  // sets the toolkit's; without it there is no tray.
  static void setDefaultFactory(Factory factory);
  static std::unique_ptr<TrayBackend> createDefault();

Q_SIGNALS:
  void menuClicked(const QString &key);
  // A left click on the icon itself.
  void iconClicked();
};

// A desktop without a tray host.
class UnavailableTrayBackend final : public TrayBackend {
  Q_OBJECT

public:
  bool isAvailable() const override { return false; }
  void install(const QString &, const std::vector<TrayMenuEntry> &) override {}
  void remove() override {}
};

} // namespace zarv
