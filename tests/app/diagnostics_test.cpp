#include "app/diagnostics.h"
#include "base/async/async.h"
#include "desktop_fakes.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

QStringList g_earlierHandlerMessages;

void earlierHandler(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type != QtDebugMsg) {
    g_earlierHandlerMessages << message;
  }
}

} // namespace

TEST(InstallDiagnostics, ChainsTheToolkitAndUncaughtErrorHooksIntoTheLog) {
  QtMessageHandler before = qInstallMessageHandler(&earlierHandler);
  QStringList earlierUncaught;
  setUncaughtErrorHook([&earlierUncaught](const QString &error, const QString &) { earlierUncaught << error; });
  LogCapture log;

  waitForTask(installDiagnostics());
  // Installing again (a retry must not, but a second call must not loop either).
  waitForTask(installDiagnostics());

  qWarning("window handle lost");
  EXPECT_FALSE(reportUncaughtError(QStringLiteral("Bad state: detached work failed")));

  const QStringList lines = log.lines();
  EXPECT_EQ(lines.filter("[qt]"), QStringList{"[ERROR] [qt] window handle lost"});
  EXPECT_EQ(lines.filter("[application] Bad state"),
            QStringList{"[ERROR] [application] Bad state: detached work failed"});
  EXPECT_EQ(lines.filter("Application started").size(), 2);
  EXPECT_TRUE(lines.filter("Application started").first().startsWith("[INFO] [application] Application started"));
  // The earlier hooks still see every report, once.
  EXPECT_EQ(g_earlierHandlerMessages, QStringList{"window handle lost"});
  EXPECT_EQ(earlierUncaught, QStringList{"Bad state: detached work failed"});
  Q_UNUSED(before);
}
