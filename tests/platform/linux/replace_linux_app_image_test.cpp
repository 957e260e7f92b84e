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
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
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

// Root writes into any folder, so as root the replacement runs as user
// nobody: until the end of the scope the whole process (glibc changes the
// ids of every thread) has nobody's effective ids and no supplementary
// groups, and the given folders, private to root, let others pass through.
class AsNobody {
public:
  explicit AsNobody(const QStringList &passThrough) {
    for (const QString &folder : passThrough) {
      struct stat info {};
      const QByteArray path = QFile::encodeName(folder);
      if (::stat(path.constData(), &info) == 0 && ::chmod(path.constData(), (info.st_mode & 07777) | 0111) == 0) {
        m_modes.emplace_back(path, info.st_mode & 07777);
      }
    }
    m_groups.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    m_groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(m_groups.size()), m_groups.data()), 0)));
    m_switched = ::setgroups(0, nullptr) == 0 && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~AsNobody() {
    const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0 && ::setgroups(m_groups.size(), m_groups.data()) == 0;
    EXPECT_TRUE(back) << "could not become root again";
    for (const auto &[path, mode] : m_modes) {
      ::chmod(path.constData(), mode);
    }
  }
  AsNobody(const AsNobody &) = delete;
  AsNobody &operator=(const AsNobody &) = delete;

  bool switched() const { return m_switched; }

  static constexpr uid_t kNobody = 65534;

private:
  std::vector<std::pair<QByteArray, mode_t>> m_modes;
  std::vector<gid_t> m_groups;
  bool m_switched = false;
};

TEST_F(AppImageReplacementTest, ADirectoryWithoutWriteAccessKeepsTheOldVersion) {
  const QByteArray apps = QFile::encodeName(m_dir.filePath("apps"));
  ASSERT_EQ(::chmod(apps.constData(), 0555), 0);
  {
    // Declared first, so it runs after the switch back.
    const auto writableAgain = qScopeGuard([&] { ::chmod(apps.constData(), 0755); });
    std::optional<AsNobody> nobody;
    if (::geteuid() == 0) {
      // Nobody's own files, as a user's AppImage is: only the folder's
      // mode keeps nobody from writing there.
      for (const QString &path : {m_dir.filePath("apps"), installed(), m_dir.filePath("updates"), package()}) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), AsNobody::kNobody, AsNobody::kNobody), 0);
      }
      nobody.emplace(QStringList{test::scratchDir(), m_dir.path()});
      if (!nobody->switched()) {
        GTEST_SKIP() << "cannot act as user nobody";
      }
    }
    // The download can be read and the folder passed through: only the
    // missing write access stops the copy.
    if (!QFile(package()).open(QIODevice::ReadOnly) || !QFileInfo(installed()).isFile()) {
      GTEST_SKIP() << "user nobody cannot reach " << test::scratchDir().toStdString() << " (TMPDIR)";
    }
    ASSERT_NE(::faccessat(AT_FDCWD, apps.constData(), W_OK, AT_EACCESS), 0);
    EXPECT_THROW(replace(installed()), FileSystemException);
  }
  expectUntouched();
}

} // namespace
