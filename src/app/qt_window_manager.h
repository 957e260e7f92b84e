/*
 * Declares a window manager that wraps a single owned window and offers its operations as
 * coroutines. The window is held through a guarded pointer, since it can be destroyed before its
 * manager. Two flags remember the resizable and task-bar choices, which can be read back without
 * the window.
 */
#pragma once

#include "platform/window_manager.h"

#include <QPointer>

namespace zarv {

class DesktopMainWindow;

// The window manager over the toolkit's own top-level window. It owns the
// main window; destroying the window manager destroys the window first.
class QtWindowManager final : public WindowManager {
public:
  QtWindowManager();
  ~QtWindowManager() override;

  // Dereferences without the check requireWindow() makes, so it must not be called once the window
  // is gone.
  DesktopMainWindow &window() const { return *m_window; }

  QCoro::Task<void> ensureInitialized() override;
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override;
  QCoro::Task<void> setFullScreen(bool fullScreen) override;
  QCoro::Task<void> setResizable(bool resizable) override;
  QCoro::Task<void> setPreventClose(bool prevent) override;
  QCoro::Task<void> requestFrame() override;
  QCoro::Task<void> show() override;
  QCoro::Task<void> hide() override;
  QCoro::Task<void> focus() override;
  QCoro::Task<void> minimize() override;
  QCoro::Task<void> restore() override;
  QCoro::Task<void> setSkipTaskbar(bool skip) override;
  QCoro::Task<bool> isMinimized() override;
  QCoro::Task<bool> isVisible() override;
  QCoro::Task<QRectF> bounds() override;
  QCoro::Task<void> setBounds(QRectF bounds) override;
  QCoro::Task<void> close() override;
  QCoro::Task<void> destroy() override;

  bool isResizable() const { return m_resizable; }
  bool skipsTaskbar() const { return m_skipTaskbar; }

private:
  DesktopMainWindow &requireWindow() const;
  void applySize(const QSize &size);

  // Becomes null by itself when the window is deleted.
  QPointer<DesktopMainWindow> m_window;
  // Decides whether applySize() resizes freely or pins the size.
  bool m_resizable = true;
  bool m_skipTaskbar = false;
};

} // namespace zarv
