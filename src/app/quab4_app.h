#pragma once

// The root view inside the frameless main window: it applies the dark theme
// and the interface language, owns the router and shows the router's pages in
// the shell.

#include "app/shell_window_actions.h"

#include <QWidget>

namespace zarv {

class AppContainer;
class AppRouter;
class DesktopShell;

class Quab4App : public QWidget {
  Q_OBJECT
public:
  explicit Quab4App(AppContainer &container, QWidget *parent = nullptr);
  ~Quab4App() override;

  AppRouter &router();
  DesktopShell *shell() const { return m_shell; }
  // The interface language every page sees.
  QString language() const { return m_language; }

  // What the window buttons do; supplied by the application's lifecycle.
  void setWindowActions(ShellWindowActions actions);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  void applyLanguage(const QString &code);
  void showCurrentLocation();

  AppContainer &m_container;
  AppRouter *m_router;
  DesktopShell *m_shell;
  QString m_language;
};

} // namespace zarv
