// Replacing the installed AppImage in a temporary directory, with the real
// `chmod` unless a test scripts it to fail.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/process_exception.h"
#include "platform/linux/replace_linux_app_image.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zarv;
using zarv::test::exited;
using zarv::test::RecordedCall;
using zarv::test::ScriptedProcessRunner;

namespace {

class AppImageReplacementTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(m_dir.filePath("apps"));
    QDir().mkpath(m_dir.filePath("updates"));
    ASSERT_NO_FATAL_FAILURE(write(installed(), "old version"));
    QFile::setPermissions(installed(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_NO_FATAL_FAILURE(write(package(), "new version"));
  }

  QString installed() const { return m_dir.filePath("apps/Zarv.AppImage"); }
  QString package() const { return m_dir.filePath("updates/Zarv-2.0.AppImage"); }

  static void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  static QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QStringList appsFolder() const { return QDir(m_dir.filePath("apps")).entryList(QDir::Files | QDir::Hidden); }

  QString replace(std::optional<QString> installedPath) {
    return waitForTask(replaceLinuxAppImage(package(), installedPath, runner));
  }
  // Installed file and download are as before and no copy is left beside them.
  void expectUntouched() {
    EXPECT_EQ(read(installed()), "old version");
    EXPECT_EQ(read(package()), "new version");
    EXPECT_EQ(appsFolder(), QStringList({"Zarv.AppImage"}));
  }

  QTemporaryDir m_dir{test::scratchDir() + "/appimage-XXXXXX"};
  ScriptedProcessRunner runner;
};

TEST_F(AppImageReplacementTest, TheDownloadReplacesTheInstalledFileInOneRename) {
  EXPECT_EQ(replace(installed()), installed());
  EXPECT_EQ(read(installed()), "new version");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(installed()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(appsFolder(), QStringList({"Zarv.AppImage"}));
  EXPECT_EQ(read(package()), "new version");

  // The copy was made executable beside the installed file, under a name of its own.
  ASSERT_EQ(runner.calls.size(), 1u);
  const RecordedCall &chmod = runner.calls[0];
  EXPECT_EQ(chmod.program, "chmod");
  EXPECT_EQ(chmod.arguments.value(0), "0755");
  EXPECT_TRUE(chmod.arguments.value(1).startsWith(
      installed() + QStringLiteral(".zarv-update-%1-").arg(QCoreApplication::applicationPid())));
  EXPECT_EQ(chmod.options.timeout, kAppImageChmodTimeLimit);
}

TEST_F(AppImageReplacementTest, MissingPathsAndEmptyDownloadsWriteNothing) {
  const QString noPath = "Cannot determine the installed AppImage path.";
  const QString missing = "The installed application or update package is missing.";
  struct Case {
    const char *name;
    std::optional<QString> installedPath;
    QByteArray download; // written to the package first; "-" removes it
    QString message;
  };
  const std::vector<Case> cases = {
      {"APPIMAGE unset", std::nullopt, "new version", noPath},
      {"APPIMAGE blank", QString("  "), "new version", noPath},
      {"installed file gone", m_dir.filePath("apps/Other.AppImage"), "new version", missing},
      {"empty download", installed(), "", missing},
      {"no download", installed(), "-", missing},
  };
  for (const Case &refused : cases) {
    SCOPED_TRACE(refused.name);
    if (refused.download == "-") {
      QFile::remove(package());
    } else {
      ASSERT_NO_FATAL_FAILURE(write(package(), refused.download));
    }
    try {
      replace(refused.installedPath);
      ADD_FAILURE() << "replaced";
    } catch (const StateError &error) {
      EXPECT_EQ(error.message(), refused.message);
    }
    EXPECT_EQ(read(installed()), "old version");
    EXPECT_EQ(appsFolder(), QStringList({"Zarv.AppImage"}));
    EXPECT_TRUE(runner.calls.empty());
  }
}

TEST_F(AppImageReplacementTest, AFailedStepLeavesTheOldVersionAndNoCopy) {
  runner.setScript([](const RecordedCall &) -> std::optional<ProcessResult> { return exited(1); });
  try {
    replace(installed());
    ADD_FAILURE() << "replaced";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "Could not prepare the application update.");
  }
  expectUntouched();

  runner.setScript([](const RecordedCall &) -> std::optional<ProcessResult> { return test::notStarted(); });
  EXPECT_THROW(replace(installed()), ProcessException);
  expectUntouched();

  // The copy itself fails: the download cannot be read.
  runner.setScript({});
  QFile::remove(package());
  QDir().mkpath(package());
  EXPECT_THROW(replace(installed()), FileSystemException);
  EXPECT_EQ(read(installed()), "old version");
  EXPECT_EQ(appsFolder(), QStringList({"Zarv.AppImage"}));
}

TEST_F(AppImageReplacementTest, ADirectoryWithoutWriteAccessKeepsTheOldVersion) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into any directory";
  }
  const QString apps = m_dir.filePath("apps");
  ASSERT_EQ(::chmod(QFile::encodeName(apps).constData(), 0555), 0);
  EXPECT_THROW(replace(installed()), FileSystemException);
  ::chmod(QFile::encodeName(apps).constData(), 0755);
  expectUntouched();
}

} // namespace
