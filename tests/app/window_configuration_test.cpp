/*
 * Checks how the main window is sized, placed and set up, with fakes standing in for the displays,
 * the window manager and the clock. The first tests feed tables of values straight to the
 * functions that choose bounds and a display. The fixtures then run the same rules through a
 * FakePlatform: a refresh reads the displays and the window and may write new bounds, while
 * initWindow makes a fixed sequence of window calls. The fake window manager records calls by
 * name, so order and number can be compared. After a test advances the fake clock, it must process
 * events before waiting coroutines go on.
 */
#include "app/window_configuration.h"
#include "support/event_wait.h"
#include "support/desktop_fakes.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

// The expected values follow one rule per axis: take a margin off both sides, cap at 1440 by 920,
// keep at least 1, then centre in the work area. The margin is 32 from a width of 1000 or a height
// of 760 on, and 8 below. For 1920 by 1040, 1920 - 64 = 1856 is capped to 1440, so x = (1920 -
// 1440) / 2 = 240; 1040 - 64 = 976 is capped to 920, so y = 60.
TEST(PreferredWindowBounds, FollowsTheWorkAreaOfTheDisplay) {
  struct Case {
    const char *name;
    QRectF workArea;
    QRectF expected;
  };
  // Each axis picks its margin alone: 999 by 760 gets 8 across and 32 down, and one more unit of
  // width shrinks the window from 983 to 936. In the 10 by 10 area 10 - 16 is negative, so the
  // size becomes 1 and the position (10 - 1) / 2 = 4.5. The last row shows the area's origin being
  // added: y = 30 + (1050 - 920) / 2 = 95.
  const std::vector<Case> cases = {
      {"large display: capped and centred", {0, 0, 1920, 1040}, {240, 60, 1440, 920}},
      {"720p: wide margin, narrow height margin", {0, 0, 1280, 720}, {32, 8, 1216, 704}},
      {"small work area: narrow margins", {0, 0, 800, 600}, {8, 8, 784, 584}},
      {"tiny work area: at least one pixel", {0, 0, 10, 10}, {4.5, 4.5, 1, 1}},
      {"just below the width threshold", {0, 0, 999, 760}, {8, 32, 983, 696}},
      {"at the width threshold the size jumps", {0, 0, 1000, 759}, {32, 8, 936, 743}},
      {"second display to the right below a panel", {1920, 30, 1920, 1050}, {2160, 95, 1440, 920}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preferredWindowBounds(makeDisplay(QStringLiteral("d"), c.workArea)), c.expected);
  }
}

TEST(PreferredWindowBounds, ADisplayWithoutVisibleAreaUsesItsFullSizeAtTheOrigin) {
  zarv::Display display;
  display.id = QStringLiteral("bare");
  display.size = QSizeF(1280, 720);
  EXPECT_EQ(display.workArea(), QRectF(0, 0, 1280, 720));
  EXPECT_EQ(preferredWindowBounds(display), QRectF(32, 8, 1216, 704));
}

TEST(DisplayForWindow, PicksTheNearestWorkAreaAndTheFirstOnATie) {
  // The areas leave a gap from x = 1000 to x = 1100 that belongs to neither display, so distance
  // decides there: 1040 is 40 from the left area and 60 from the right, while 1050 is 50 from
  // both.
  const std::vector<zarv::Display> displays = {makeDisplay(QStringLiteral("left"), {0, 0, 1000, 800}),
                                         makeDisplay(QStringLiteral("right"), {1100, 0, 1000, 800})};
  struct Case {
    QPointF point;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {{500, 400}, "left"},   {{1500, 400}, "right"}, {{1040, 400}, "left"},
      {{1060, 400}, "right"}, {{1050, 400}, "left"}, // equally far: the first in the list
      {{1500, -300}, "right"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(displayForWindow(displays, c.point).id, QLatin1String(c.expected));
  }
}

class AdaptiveWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake.displays.list = {makeDisplay(QStringLiteral("one"), {0, 0, 1920, 1040}),
                          makeDisplay(QStringLiteral("two"), {1920, 0, 1280, 720})};
    fake.windowManager.windowBounds = QRectF(100, 100, 800, 600);
  }
  void refresh() { waitForTask(fake.adaptiveWindow.refresh()); }
  // The fake records the bare name for this call, without its arguments. A count that stays the
  // same shows that a check left the window alone.
  int boundsWrites() const { return fake.windowManager.calls.count(QStringLiteral("setBounds")); }

  FakePlatform fake;
};

TEST_F(AdaptiveWindowTest, FitsTheWindowAndLeavesAWindowDraggedWithinTheSameDisplay) {
  refresh();
  EXPECT_EQ(fake.windowManager.windowBounds, QRectF(240, 60, 1440, 920));
  EXPECT_EQ(boundsWrites(), 1);

  // The centre moves to 730, 480, still on the first display. Display, work area and size are as
  // before, so the position the user chose must stay.
  fake.windowManager.windowBounds.moveTo(10, 20);
  refresh();
  EXPECT_EQ(boundsWrites(), 1);
  EXPECT_EQ(fake.windowManager.windowBounds.topLeft(), QPointF(10, 20));

  // Less than 2 off in size is close enough; exactly 2 is not.
  fake.windowManager.windowBounds.setWidth(1441.9);
  refresh();
  EXPECT_EQ(boundsWrites(), 1);
  fake.windowManager.windowBounds.setWidth(1442);
  refresh();
  EXPECT_EQ(boundsWrites(), 2);
  // The correction brings back the centred position along with the size, so the earlier drag to
  // 10, 20 is undone here.
  EXPECT_EQ(fake.windowManager.windowBounds, QRectF(240, 60, 1440, 920));
}

TEST_F(AdaptiveWindowTest, FollowsTheWindowToAnotherDisplayAndAChangedWorkArea) {
  refresh();
  fake.windowManager.windowBounds.moveTo(1900, 0); // centre now on the second display
  refresh();
  // The centre was at x = 1900 + 1440 / 2 = 2620, between 1920 and 3200. The second display's own
  // margins then apply: x = 1920 + 32 and y = 0 + 8.
  EXPECT_EQ(fake.windowManager.windowBounds, QRectF(1952, 8, 1216, 704));

  // A panel appears on the second display: same display, new work area.
  fake.displays.list[1] = makeDisplay(QStringLiteral("two"), {1920, 40, 1280, 680});
  refresh();
  // A height of 680 still gets the margin of 8: 680 - 16 = 664, and y = 40 + 8 = 48.
  EXPECT_EQ(fake.windowManager.windowBounds, QRectF(1952, 48, 1216, 664));
  EXPECT_EQ(boundsWrites(), 3);
}

TEST_F(AdaptiveWindowTest, ChecksEveryThreeSecondsOnceStartedAndSurvivesAFailedCheck) {
  fake.adaptiveWindow.start();
  fake.adaptiveWindow.start(); // a second start adds no second timer
  // One millisecond short of the interval: starting does not check at once, the first check waits
  // for the full three seconds.
  fake.clock.advance(2999ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(boundsWrites(), 0);
  fake.clock.advance(1ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boundsWrites() == 1; }, kEventWaitMs));

  // The window is moved while the listing fails, so a check that got through would have to write.
  // The unchanged count shows that the failure ended the check before that.
  fake.displays.failList = true;
  fake.windowManager.windowBounds.moveTo(1900, 0);
  fake.clock.advance(3000ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(boundsWrites(), 1);

  fake.displays.failList = false;
  // The next tick finds the move still unanswered and corrects it, which proves that the failed
  // check did not stop the timer.
  fake.clock.advance(3000ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boundsWrites() == 2; }, kEventWaitMs));
  EXPECT_EQ(fake.windowManager.windowBounds, QRectF(1952, 8, 1216, 704));
}

TEST_F(AdaptiveWindowTest, ACheckThatRunsLongMakesTheNextOneANoOp) {
  // The fake records this call but does not complete it, so the first check stays suspended. It
  // has to run detached, because waiting for it here would block the test.
  fake.windowManager.hanging.insert(QStringLiteral("setBounds"));
  runDetached(fake.adaptiveWindow.refresh(), QStringLiteral("first check"));
  QCoreApplication::processEvents();
  EXPECT_EQ(boundsWrites(), 1);
  refresh(); // returns at once while the first still waits
  EXPECT_EQ(boundsWrites(), 1);
}

class InitWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake.displays.list = {makeDisplay(QStringLiteral("one"), {0, 0, 1920, 1040})};
    // Starts hidden, so that the flag tells whether the configuration got as far as showing the
    // window.
    fake.windowManager.visible = false;
  }
  FakePlatform fake;
  LogCapture log;
};

TEST_F(InitWindowTest, ANormalStartConfiguresAFramelessFixedWindowSizedToThePrimaryDisplay) {
  waitForTask(initWindow(fake.platform));
  FakeWindowManager &wm = fake.windowManager;
  // The whole list is compared, so an added, missing or moved call fails the test. Showing and
  // focusing come last, once the window is configured.
  EXPECT_EQ(wm.calls, (QStringList{"ensureInitialized", "waitUntilReadyToShow", "setFullScreen(false)",
                                   "setResizable(false)", "setPreventClose(true)", "requestFrame",
                                   "setSkipTaskbar(false)", "show", "focus"}));
  EXPECT_EQ(wm.lastOptions.size, QSizeF(1440, 920));
  EXPECT_TRUE(wm.lastOptions.center);
  EXPECT_TRUE(wm.lastOptions.titleBarHidden);
  EXPECT_FALSE(wm.lastOptions.skipTaskbar);
  EXPECT_FALSE(wm.lastOptions.fullScreen);
  EXPECT_EQ(wm.lastOptions.title, "Zarv");
  EXPECT_EQ(wm.lastOptions.minimumSize, QSizeF(1, 1));
  // rgba() keeps alpha in the highest byte, so 0xFF at the front means a fully opaque background.
  EXPECT_EQ(wm.lastOptions.backgroundColor.rgba(), 0xFF05070Du);
  EXPECT_TRUE(fake.adaptiveWindow.isStarted());
  EXPECT_TRUE(fake.launchAtLogin.isSetUp());
  EXPECT_EQ(fake.launchAtLogin.appName(), "Zarv");
  EXPECT_EQ(fake.launchAtLogin.appPath(), QCoreApplication::applicationFilePath());
  EXPECT_TRUE(fake.launchAtLogin.arguments().isEmpty());
  EXPECT_EQ(log.lines(QStringLiteral("startup")),
            (QStringList{"[INFO] [startup] primary display started", "[INFO] [startup] primary display completed"}));
}

TEST_F(InitWindowTest, TheFailureConfigurationIsSmallWithTitleBarAndClosesDirectly) {
  InitWindowOptions options;
  options.startupFailure = true;
  waitForTask(initWindow(fake.platform, options));
  EXPECT_EQ(fake.windowManager.lastOptions.size, QSizeF(440, 260));
  EXPECT_FALSE(fake.windowManager.lastOptions.titleBarHidden);
  EXPECT_TRUE(fake.windowManager.calls.contains("setPreventClose(false)"));
  // A running check would find 440 by 260 far from the preferred size and enlarge the failure
  // window.
  EXPECT_FALSE(fake.adaptiveWindow.isStarted());
  EXPECT_TRUE(fake.windowManager.visible);
  EXPECT_TRUE(log.lines(QStringLiteral("startup")).isEmpty()); // no primary display is read
}

TEST_F(InitWindowTest, WithoutPrimaryDisplayTheWindowStartsAt1280By720) {
  // The display list still works and would give 1440 by 920, so the size below is a fixed
  // fallback. The error is logged and does not stop the start.
  fake.displays.failPrimary = true;
  waitForTask(initWindow(fake.platform));
  EXPECT_EQ(fake.windowManager.lastOptions.size, QSizeF(1280, 720));
  EXPECT_EQ(log.lines(QStringLiteral("startup")).last(),
            "[WARNING] [startup] primary display failed: Bad state: No primary display");
}

TEST_F(InitWindowTest, StartMinimisedConfiguresWithoutShowing) {
  InitWindowOptions options;
  options.showOnStart = false;
  waitForTask(initWindow(fake.platform, options));
  EXPECT_FALSE(fake.windowManager.calls.contains("show"));
  EXPECT_FALSE(fake.windowManager.visible);
  // In a normal start the calls that put the window on screen follow this one; here the sequence
  // ends with it.
  EXPECT_EQ(fake.windowManager.calls.last(), "requestFrame");
}

TEST_F(InitWindowTest, AFailingOrHangingWindowCallStopsTheConfigurationThere) {
  {
    // A platform of its own keeps this call list apart from that of the hanging case below.
    FakePlatform failing;
    failing.windowManager.failing.insert(QStringLiteral("ensureInitialized"));
    EXPECT_THROW(waitForTask(initWindow(failing.platform)), StateError);
    EXPECT_EQ(failing.windowManager.calls, QStringList{"ensureInitialized"});
  }
  fake.windowManager.hanging.insert(QStringLiteral("setResizable(false)"));
  bool failed = false;
  bool done = false;
  // The coroutine takes its data as parameters because the lambda object is gone after this
  // statement, while the coroutine frame lives on. The references point to locals that outlast the
  // wait.
  runDetached([](DesktopPlatform &platform, bool &failedOut, bool &doneOut) -> QCoro::Task<void> {
    try {
      co_await initWindow(platform);
    } catch (const TimeoutException &) {
      failedOut = true;
    }
    doneOut = true;
  }(fake.platform, failed, done),
              QStringLiteral("window configuration"));
  // Lets the configuration reach the hanging call, so that its time limit starts before the clock
  // is moved.
  QCoreApplication::processEvents();
  fake.clock.advance(2999ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
  fake.clock.advance(1ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
  EXPECT_TRUE(failed);
  EXPECT_EQ(fake.windowManager.calls.last(), "setResizable(false)");
  EXPECT_FALSE(fake.adaptiveWindow.isStarted());
  // show comes after the call that timed out, so it was not reached.
  EXPECT_FALSE(fake.windowManager.visible);
}
