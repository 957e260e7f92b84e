#include "app/desktop_main_window.h"
#include "app/qt_window_manager.h"
#include "app/window_configuration.h"
#include "base/async/async.h"
#include "platform/display_list.h"

#include <QCoroTask>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Whether the window was frameless each time it was shown, and how often it
// was hidden.
struct ShowRecorder : QObject {
  QList<bool> framelessAtShow;
  int hides = 0;
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show) {
      framelessAtShow << static_cast<QWidget *>(watched)->windowFlags().testFlag(Qt::FramelessWindowHint);
    } else if (event->type() == QEvent::Hide) {
      ++hides;
    }
    return false;
  }
};

struct CloseCounter : WindowListener {
  int closes = 0;
  void onWindowClose() override { ++closes; }
};

} // namespace

TEST(QtWindowManager, InterceptsCloseOnlyWhileAskedTo) {
  QtWindowManager wm;
  CloseCounter listener;
  wm.addListener(&listener);
  waitForTask(wm.show());
  ASSERT_TRUE(wm.window().isVisible());

  waitForTask(wm.setPreventClose(true));
  waitForTask(wm.close());
  EXPECT_EQ(listener.closes, 1);
  EXPECT_TRUE(wm.window().isVisible());

  waitForTask(wm.setPreventClose(false));
  waitForTask(wm.close());
  EXPECT_EQ(listener.closes, 1);
  EXPECT_FALSE(wm.window().isVisible());
  wm.removeListener(&listener);
}

TEST(QtWindowManager, AppliesTheOptionsAndKeepsAFixedSizeThatOnlyTheApplicationChanges) {
  QtWindowManager wm;
  WindowOptions options;
  options.size = QSizeF(800, 500);
  options.title = QStringLiteral("Zarv");
  options.titleBarHidden = true;
  options.backgroundColor = QColor::fromRgba(0xFF05070D);
  waitForTask(wm.waitUntilReadyToShow(options));
  waitForTask(wm.setResizable(false));
  DesktopMainWindow &window = wm.window();
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.windowTitle(), "Zarv");
  EXPECT_EQ(window.minimumSize(), QSize(800, 500));
  EXPECT_EQ(window.maximumSize(), QSize(800, 500));

  waitForTask(wm.setBounds(QRectF(10, 20, 640, 400)));
  EXPECT_EQ(waitForTask(wm.bounds()).size(), QSizeF(640, 400));
  EXPECT_EQ(window.maximumSize(), QSize(640, 400));

  options.titleBarHidden = false;
  waitForTask(wm.waitUntilReadyToShow(options));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

// Changing the flags of a shown window hides it and shows it again; the
// start-up window is frameless before its first show, so the configuration
// that follows leaves it mapped.
TEST(QtWindowManager, TheStartUpWindowIsFramelessFromItsFirstShowAndStaysShown) {
  QtWindowManager wm;
  ShowRecorder recorder;
  wm.window().installEventFilter(&recorder);
  showStartupWindow(wm.window(), new QLabel(QStringLiteral("Starting")));
  ASSERT_TRUE(wm.window().isVisible());
  EXPECT_EQ(recorder.framelessAtShow, QList<bool>{true});

  WindowOptions options;
  options.size = QSizeF(800, 500);
  options.title = QStringLiteral("Zarv");
  options.titleBarHidden = true;
  options.backgroundColor = QColor::fromRgba(0xFF05070D);
  waitForTask(wm.waitUntilReadyToShow(options));
  EXPECT_TRUE(wm.window().isVisible());
  EXPECT_EQ(recorder.hides, 0);
  EXPECT_EQ(recorder.framelessAtShow, QList<bool>{true});
  wm.window().removeEventFilter(&recorder);
}

// The start-up window already has the size, place and background the
// configuration gives the window after the application's first frame (the
// background is the main window's own): the configuration changes none of
// them, so the shown application is not laid out or drawn again.
TEST(QtWindowManager, TheStartUpWindowHasTheSizeTheConfigurationGivesIt) {
  QtWindowManager wm;
  showStartupWindow(wm.window(), new QLabel(QStringLiteral("Starting")));
  ASSERT_TRUE(wm.window().isVisible());
  ScreenDisplayList displays;
  const zarv::Display primary = waitForTask(displays.primaryDisplay());
  const QSizeF preferred = preferredWindowBounds(primary).size();
  EXPECT_EQ(wm.window().size(), preferred.toSize());

  struct ChangeCounter : QObject {
    int changes = 0;
    bool eventFilter(QObject *, QEvent *event) override {
      const QEvent::Type type = event->type();
      changes += type == QEvent::Resize || type == QEvent::Move || type == QEvent::PaletteChange ? 1 : 0;
      return false;
    }
  } counter;
  wm.window().installEventFilter(&counter);
  WindowOptions options;
  options.size = preferred;
  options.center = true;
  options.title = QStringLiteral("Zarv");
  options.titleBarHidden = true;
  options.backgroundColor = QColor::fromRgba(kWindowBackground);
  waitForTask(wm.waitUntilReadyToShow(options));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.changes, 0);
  wm.window().removeEventFilter(&counter);
}
