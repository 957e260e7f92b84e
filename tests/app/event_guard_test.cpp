// The application object keeps the program alive when a handler fails: the
// probe program lets exceptions escape from an event handler, a slot reached
// through a click, a queued call and a timer, and must end normally with each
// failure in the log.
#include "support/test_environment.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace zarv::test;

TEST(EventGuard, AFailingHandlerIsLoggedAndTheProgramGoesOn) {
  QProcess probe;
  probe.start(buildPath(QStringLiteral("tests/event_guard_probe")), {});
  ASSERT_TRUE(probe.waitForFinished(60000)) << probe.errorString().toStdString();
  const QString output = QString::fromUtf8(probe.readAllStandardOutput());
  ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << QString::fromUtf8(probe.readAllStandardError()).toStdString();
  EXPECT_EQ(probe.exitCode(), 0);
  // Handler, slot, queued call, timer, and the slot again after the loop.
  EXPECT_TRUE(output.startsWith(QStringLiteral("survived 5\n"))) << output.toStdString();
  // The event and the class it was meant for, to find the failing handler.
  EXPECT_TRUE(output.contains(QStringLiteral("MouseButtonPress to QWidget"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("MouseButtonRelease to QPushButton"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("FormatException: from a handler"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("from a slot"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("Bad state: from a queued call"))) << output.toStdString();
}
