#pragma once

// The root view inside the frameless main window: it applies the dark theme
// and the interface language, owns the router and shows the router's pages in
// the shell.

#include "app/shell_window_actions.h"

#include <QPointer>
#include <QWidget>

namespace zarv {

class AppContainer;
class AppRouter;
class DesktopShell;

class Quab4App : public QWidget {
  Q_OBJECT
public:
  // Start-up builds the window in several turns of the event loop: the
  // shell in one, the first page (Later) in the next two: built
  // (prepareFirstPage), then shown and laid out (showFirstPage).
  enum class FirstPage { Now, Later };

  explicit Quab4App(AppContainer &container, QWidget *parent = nullptr, FirstPage firstPage = FirstPage::Now);
  ~Quab4App() override;

  // Builds the router's page, not shown yet, if none shows yet.
  void prepareFirstPage();
  // Shows the router's page if none shows yet: the prepared one while the
  // location is still the one it was built for.
  void showFirstPage();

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
  bool m_pageShown = false;
  QPointer<QWidget> m_preparedPage;
  QString m_preparedLocation;
};

} // namespace zarv
