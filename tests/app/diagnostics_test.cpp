#include "app/diagnostics.h"
#include "base/async/async.h"
#include "platform/package_info.h"
#include "support/desktop_fakes.h"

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

// The diagnostics chain onto the hook found at their first installation,
// once per process: the earlier hook is put in place before that, once.
void installEarlierHandler() {
  static const bool installed = [] {
    qInstallMessageHandler(&earlierHandler);
    return true;
  }();
  Q_UNUSED(installed);
}

} // namespace

TEST(InstallDiagnostics, ChainsTheToolkitAndUncaughtErrorHooksIntoTheLog) {
  installEarlierHandler();
  QStringList earlierUncaught;
  setUncaughtErrorHook([&earlierUncaught](const QString &error, const QString &) { earlierUncaught << error; });
  LogCapture log;

  waitForTask(installDiagnostics());
  // Installing again (a retry must not, but a second call must not loop either).
  waitForTask(installDiagnostics());
  g_earlierHandlerMessages.clear();

  qWarning("window handle lost");
  EXPECT_FALSE(reportUncaughtError(QStringLiteral("Bad state: detached work failed")));
  EXPECT_FALSE(reportUncaughtError(QStringLiteral("Bad state: token=abc123 leaked")));

  const QStringList lines = log.lines();
  EXPECT_EQ(lines.filter("[qt]"), QStringList{"[ERROR] [qt] window handle lost"});
  EXPECT_EQ(lines.filter("[application] Bad state"),
            (QStringList{"[ERROR] [application] Bad state: detached work failed",
                         "[ERROR] [application] Bad state: token=[redacted] leaked"}));
  EXPECT_EQ(lines.filter("Application started").size(), 2);
  EXPECT_TRUE(lines.filter("Application started").first().startsWith("[INFO] [application] Application started"));
  // The earlier hooks still see every report, once, redacted as the log keeps it.
  EXPECT_EQ(g_earlierHandlerMessages, QStringList{"window handle lost"});
  EXPECT_EQ(earlierUncaught,
            (QStringList{"Bad state: detached work failed", "Bad state: token=[redacted] leaked"}));
}

// The earlier hook prints to standard error by default: it must see the
// redacted text, for messages the log records and for those it does not.
TEST(InstallDiagnostics, TheEarlierToolkitHookSeesOnlyRedactedText) {
  installEarlierHandler();
  waitForTask(installDiagnostics());
  g_earlierHandlerMessages.clear();
  LogCapture log;

  qWarning("request failed: password=hunter2 via trojan://secret@203.0.113.7:443");
  qInfo("retrying with token=abc123");

  EXPECT_EQ(g_earlierHandlerMessages,
            (QStringList{"request failed: password=[redacted] via [proxy link redacted]",
                         "retrying with token=[redacted]"}));
  EXPECT_EQ(log.lines("qt"),
            QStringList{"[ERROR] [qt] request failed: password=[redacted] via [proxy link redacted]"});
}

TEST(ApplicationStartedMessage, NamesTheVersionWheneverItIsKnown) {
  struct Case {
    const char *version;
    const char *build;
    const char *expected;
  };
  const Case cases[] = {
      {"1.0.461", "", "Application started 1.0.461"},
      {"1.0.461", "88", "Application started 1.0.461 (88)"},
      {"", "88", "Application started"},
      {"", "", "Application started"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(applicationStartedMessage(PackageInfo{QString::fromLatin1(c.version), QString::fromLatin1(c.build)}),
              QString::fromLatin1(c.expected))
        << c.version << " / " << c.build;
  }
  // This build's own version is known, so the start line names it.
  EXPECT_TRUE(applicationStartedMessage().startsWith(QStringLiteral("Application started ") + PackageInfo::current().version));
}
