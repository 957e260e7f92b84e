// The notice of changes the program went on with but could not store, over
// the real window: it comes as soon as a failure is known, in the interface
// language, gathers what comes while it is open, and shows names as text.

#include "app/unsaved_changes_notice.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/unsaved_changes.h"
#include "shell_views_fixture.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace zarv::test {
namespace {

// As the store records them: the fixed texts, in Chinese, with their values.
const QString kSettingsLocked = QStringLiteral(
    "未保存（设置）：另一个程序正在使用文件 /home/user/Documents/settings.box.sqlite。请关闭该程序后重试。");
const QString kResumeLocked = QStringLiteral("未保存（下次启动时要恢复的连接状态）：另一个程序正在使用文件 "
                                             "/home/user/Documents/settings.box.sqlite。请关闭该程序后重试。");
const QString kNodesFull = QStringLiteral("未保存（节点）：磁盘已满。请释放一些空间后重试。");

class UnsavedChangesNoticeTest : public ShellViewsTest {
protected:
  void SetUp() override {
    ShellViewsTest::SetUp();
    UnsavedChanges::instance().clear();
  }
  void TearDown() override {
    if (QMessageBox *open = notice()) {
      delete open;
    }
    UnsavedChanges::instance().clear();
    ShellViewsTest::TearDown();
  }
  QMessageBox *notice() { return app().findChild<QMessageBox *>(QStringLiteral("unsavedChangesNotice")); }
  QMessageBox *waitForNotice() {
    QTest::qWaitFor([this] { return notice() != nullptr; }, kEventWaitMs);
    return notice();
  }
};

} // namespace

TEST_F(UnsavedChangesNoticeTest, TellsWhatWasNotSavedInTheLanguageAndGathersWhatComesWhileOpen) {
  setLanguage(QStringLiteral("en"));
  app();
  watchUnsavedChanges(&app());
  settle();
  EXPECT_EQ(notice(), nullptr) << "nothing to tell";

  UnsavedChanges::instance().record(kSettingsLocked);
  UnsavedChanges::instance().record(kResumeLocked);
  QMessageBox *open = waitForNotice();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->windowTitle(), QStringLiteral("Changes were not saved"));
  EXPECT_EQ(open->textFormat(), Qt::PlainText);
  EXPECT_EQ(open->text(),
            QStringLiteral("Not saved (settings): another program is using the file "
                           "/home/user/Documents/settings.box.sqlite. Close that program and retry.\n\n"
                           "Not saved (the connection state to restore at the next start): another program is using "
                           "the file /home/user/Documents/settings.box.sqlite. Close that program and retry."));

  // While it is open: a new failure is added, one it shows already is not.
  UnsavedChanges::instance().record(kNodesFull);
  UnsavedChanges::instance().record(kSettingsLocked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return open->text().count(QStringLiteral("\n\n")) == 2; }, kEventWaitMs))
      << open->text().toStdString();
  settle();
  EXPECT_TRUE(open->text().endsWith(QStringLiteral("Not saved (nodes): the disk is full. Free some space and retry.")));
  EXPECT_EQ(open->text().count(QStringLiteral("Not saved (settings)")), 1);
  EXPECT_EQ(app().findChildren<QMessageBox *>(QStringLiteral("unsavedChangesNotice")).size(), 1);

  // Closed, the next failure opens it again, in the language now shown.
  QTest::mouseClick(open->findChild<QAbstractButton *>(QStringLiteral("unsavedChangesNoticeOk")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return notice() == nullptr; }, kEventWaitMs));
  setLanguage(QStringLiteral("zh"));
  UnsavedChanges::instance().record(kNodesFull);
  ASSERT_NE(waitForNotice(), nullptr);
  EXPECT_EQ(notice()->windowTitle(), QStringLiteral("更改未能保存"));
  EXPECT_EQ(notice()->text(), kNodesFull);
}

// What the user sees: the notice over the window at each size, in English,
// Chinese, Arabic and Russian.
TEST_F(UnsavedChangesNoticeTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  app().show();
  watchUnsavedChanges(&app());
  atEverySizeAndLanguage([&](QSize size, const QString &language) {
    app().setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    settle();
    UnsavedChanges::instance().clear();
    UnsavedChanges::instance().record(kSettingsLocked);
    UnsavedChanges::instance().record(kResumeLocked);
    QMessageBox *open = waitForNotice();
    ASSERT_NE(open, nullptr);
    open->setLayoutDirection(app().layoutDirection());
    QTest::qWait(100);
    QImage shot = app().grab().toImage();
    const QImage box = open->grab().toImage();
    QPainter painter(&shot);
    painter.drawImage((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 2, box);
    painter.end();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(
        QStringLiteral("unsaved-changes-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
    delete open;
  });
}

} // namespace zarv::test
