#pragma once

// The desktop window manager as the application sees it: every change to the
// main window goes through this interface so that start-up, the lifecycle and
// the adaptive size can be driven by a stand-in in tests. Operations are
// futures because a real window manager answers asynchronously; callers put
// their own time limits on them.

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorofwd.h>

#include <vector>

namespace zarv {

// What the window looks like once it is ready to be shown.
struct WindowOptions {
  QSizeF size;
  bool center = true;
  QSizeF minimumSize{1, 1};
  QColor backgroundColor;
  bool skipTaskbar = false;
  QString title;
  // The application draws its own title bar on a normal start.
  bool titleBarHidden = false;
  bool fullScreen = false;
};

// Notified by the window manager. Only the close request matters here.
class WindowListener {
public:
  virtual ~WindowListener() = default;
  // The user asked to close the window while closing is intercepted.
  virtual void onWindowClose() {}
};

class WindowManager {
public:
  virtual ~WindowManager() = default;

  virtual QCoro::Task<void> ensureInitialized() = 0;
  // Applies the options and completes once the window could be shown.
  virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;
  virtual QCoro::Task<void> setFullScreen(bool fullScreen) = 0;
  // Whether the user may resize the window; programmatic bounds still apply.
  virtual QCoro::Task<void> setResizable(bool resizable) = 0;
  // While on, a close request is turned into onWindowClose() instead of closing.
  virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;
  // Asks for a new frame and completes once it has been drawn.
  virtual QCoro::Task<void> requestFrame() = 0;

  virtual QCoro::Task<void> show() = 0;
  virtual QCoro::Task<void> hide() = 0;
  virtual QCoro::Task<void> focus() = 0;
  virtual QCoro::Task<void> minimize() = 0;
  virtual QCoro::Task<void> restore() = 0;
  virtual QCoro::Task<void> setSkipTaskbar(bool skip) = 0;
  virtual QCoro::Task<bool> isMinimized() = 0;
  virtual QCoro::Task<bool> isVisible() = 0;

  // Logical pixels.
  virtual QCoro::Task<QRectF> bounds() = 0;
  virtual QCoro::Task<void> setBounds(QRectF bounds) = 0;

  // A close request, as if the user pressed the window's close button.
  virtual QCoro::Task<void> close() = 0;
  // Destroys the window; the application ends with it.
  virtual QCoro::Task<void> destroy() = 0;

  void addListener(WindowListener *listener);
  void removeListener(WindowListener *listener);

protected:
  void notifyClose();

private:
  std::vector<WindowListener *> m_listeners;
};

} // namespace zarv
