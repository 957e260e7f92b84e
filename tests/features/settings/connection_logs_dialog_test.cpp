// The logs dialog over a log whose file cannot be written: the failure stays
// shown under the controls, in the interface language, while the lines kept
// in memory are still listed and every control still works.

#include "support/event_wait.h"
#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/desktop_locale_scope.h"
#include "features/settings/widgets/connection_logs_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zarv {
namespace {

TEST(ConnectionLogsDialogFailures, ALogThatCannotBeSavedSaysSoUnderTheControls) {
  QTemporaryDir home;
  // Where the logs folder should be there is a file: the folder cannot be made.
  QFile blocker(home.filePath(QStringLiteral("support")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString folder = home.filePath(QStringLiteral("support/logs"));
  const struct {
    const char *language;
    const char *heading;
  } cases[] = {{"en", "Unable to save logs: "}, {"zh", "日志保存失败："}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    ConnectionLog log([folder] { return folder; });
    waitForTask(log.initialize());
    log.record(QStringLiteral("ERROR"), QStringLiteral("connection"), QStringLiteral("kept in memory"));
    waitForTask(log.flush());
    ASSERT_TRUE(log.lastWriteError().has_value());

    QWidget window;
    DesktopLocaleScope::set(&window, QString::fromLatin1(c.language));
    window.resize(900, 700);
    window.show();
    auto *dialog = new ConnectionLogsDialog(log, &window);
    dialog->show();
    QCoreApplication::processEvents();
    auto *failure = dialog->findChild<QLabel *>(QStringLiteral("connection-log-write-error"));
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure->isVisible(); }, test::kEventWaitMs));
    EXPECT_EQ(failure->text(), QString::fromUtf8(c.heading) + *log.lastWriteError());
    EXPECT_TRUE(failure->text().contains(home.filePath(QStringLiteral("support")))) << "where it could not be saved";
    EXPECT_FALSE(failure->text().contains(QStringLiteral("Exception"))) << failure->text().toStdString();
    // The line kept in memory is listed, and the controls are ready.
    ASSERT_EQ(dialog->shownLines().size(), 1);
    EXPECT_TRUE(dialog->shownLines().first().endsWith(QStringLiteral("kept in memory")));
    for (const char *name : {"copy-connection-logs", "export-connection-logs", "clear-connection-logs"}) {
      EXPECT_TRUE(dialog->findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled()) << name;
    }
    // Clearing still empties the list; the failure stays until a write succeeds.
    auto *clear = dialog->findChild<QPushButton *>(QStringLiteral("clear-connection-logs"));
    QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->shownLines().isEmpty() && !dialog->isBusy(); }, test::kEventWaitMs));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(clear->isEnabled());
    delete dialog;
  }
}

} // namespace
} // namespace zarv
