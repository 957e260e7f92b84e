#pragma once

// The frame around every page: the custom title bar across the top, the
// sidebar on the left and the current page filling the rest. Pages change with
// a short sequential fade (the old page out, then the new one in).

#include "app/shell_window_actions.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QVariantAnimation;

namespace zarv {

class AppContainer;
class AppRouter;
class PageFadeCover;
class ShellTitleBar;
class Sidebar;

class DesktopShell : public QWidget {
  Q_OBJECT
public:
  static constexpr int kTransitionMs = 220;
  // How long after a change the page it left is taken apart.
  static constexpr int kTakeApartAfterMs = 50;

  DesktopShell(AppContainer &container, AppRouter &router, QWidget *parent = nullptr);
  ~DesktopShell() override;

  // The matched location of the current page (its path without query).
  void setLocation(const QString &path);
  QString location() const { return m_location; }

  // Shows `page` under the router's page key; the shell owns it. A page with
  // the key already shown stays; the first page appears at once.
  void showPage(const QString &pageKey, QWidget *page);
  QWidget *currentPage() const;
  QString currentPageKey() const { return m_pageKey; }
  QStackedWidget *pageArea() const { return m_pages; }
  // The running page change, for tests that step through it; null when none runs.
  QVariantAnimation *pageTransition() const;
  // What shows over the page area while pages change.
  PageFadeCover *pageFadeCover() const { return m_fadeCover; }

  void setWindowActions(ShellWindowActions actions);
  // The close button: hide to the tray when "close_to_tray" is on and the tray
  // menu is ready, otherwise ask the window manager to close the window.
  QCoro::Task<void> handleClose();

  ShellTitleBar *titleBar() const { return m_titleBar; }
  Sidebar *sidebar() const { return m_sidebar; }

protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void stepTransition(qreal progress);
  // Ends the change now. One that ran its course leaves the cover, which
  // then shows the new page as it is, to go a part per turn.
  void finishTransition(bool endedOnItsOwn = false);

  AppContainer &m_container;
  ShellWindowActions m_actions;
  ShellTitleBar *m_titleBar;
  Sidebar *m_sidebar;
  QStackedWidget *m_pages;
  PageFadeCover *m_fadeCover;
  QString m_location;
  QString m_pageKey;
  QPointer<QVariantAnimation> m_transition;
  QPointer<QWidget> m_leavingPage;
  QPointer<QWidget> m_enteringPage;
  // How far the change has come with its costly steps (see stepTransition).
  enum class FadeStage { none, enteringLaidOut, leavingPictured, enteringShown, enteringPictured };
  FadeStage m_fadeStage = FadeStage::none;
  // False until the turn that built the new page is over (see stepTransition).
  bool m_buildTurnOver = false;
  QPixmap m_enteringPicture;
};

} // namespace zarv
