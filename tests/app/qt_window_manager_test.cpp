#include "app/desktop_main_window.h"
#include "app/qt_window_manager.h"
#include "base/async/async.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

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
