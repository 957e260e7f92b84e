// Whole-file replacement and private folders: the modes a user's files keep,
// the modes new ones get, and what a failed write leaves behind.

#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/private_directory.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace zarv;

namespace {

int modeOf(const QString &path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class AtomicFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The umask most desktops run with: without care a rewrite comes out 0644.
    m_umask = ::umask(022);
  }
  void TearDown() override { ::umask(m_umask); }
  QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
  QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir m_dir{test::scratchDir() + "/atomic-XXXXXX"};
  mode_t m_umask = 022;
};

TEST_F(AtomicFileTest, ARewriteKeepsTheModeANewFileIsPrivateAndARequestedModeWins) {
  struct Case {
    const char *name;
    int before; // -1: no file yet
    std::optional<unsigned> requested;
    int after;
  };
  const Case cases[] = {
      {"new", -1, std::nullopt, 0600},         {"private", 0600, std::nullopt, 0600},
      {"group", 0640, std::nullopt, 0640},     {"shared", 0644, std::nullopt, 0644},
      {"requested", 0644, 0600u, 0600},        {"new-requested", -1, 0640u, 0640},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = path(c.name);
    if (c.before >= 0) {
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("old");
      file.close();
      ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.before)), 0);
    }
    writeFileAtomically(target, "new bytes", c.requested);
    EXPECT_EQ(readAll(target), QByteArray("new bytes"));
    EXPECT_EQ(modeOf(target), c.after);
  }
  EXPECT_EQ(entries().size(), 6) << entries().join(' ').toStdString();
}

TEST_F(AtomicFileTest, AnUncommittedOrFailedWriteLeavesTheTargetAsItWas) {
  const QString target = path("config");
  writeFileAtomically(target, "whole");
  {
    AtomicFile file(target);
    file.device().write("half");
    file.device().flush();
    EXPECT_EQ(readAll(file.temporaryPath()), QByteArray("half"));
    EXPECT_EQ(readAll(target), QByteArray("whole"));
  } // dropped without commit
  EXPECT_EQ(readAll(target), QByteArray("whole"));
  EXPECT_EQ(entries(), QStringList{"config"});

  EXPECT_THROW(writeFileAtomically(path("missing/config"), "x"), FileSystemException);
  // A folder in the way of the rename.
  QDir().mkpath(path("taken/inner"));
  EXPECT_THROW(writeFileAtomically(path("taken"), "x"), FileSystemException);
  EXPECT_EQ(entries(), QStringList{"config"});
}

// A file name of up to 255 bytes is one the file system takes: the write
// must not fail on its temporary name, which is longer (an export of a policy
// with a long name failed so).
TEST_F(AtomicFileTest, ANameOfTheLongestLengthIsWritten) {
  const std::vector<std::pair<const char *, QString>> names = {
      {"255 ASCII bytes", QString(255, QLatin1Char('a'))},
      {"85 three-byte characters", QStringLiteral("智").repeated(85)},
      {"one byte then 127 two-byte characters", QStringLiteral("x") + QStringLiteral("ж").repeated(127)},
  };
  for (const auto &[what, name] : names) {
    ASSERT_EQ(QFile::encodeName(name).size(), 255) << what;
    const QString target = m_dir.filePath(name);
    ASSERT_NO_THROW(writeFileAtomically(target, "bytes")) << what;
    EXPECT_EQ(readAll(target), QByteArray("bytes")) << what;
  }
  EXPECT_EQ(entries().size(), 3) << "no temporary file left: " << entries().join(u' ').toStdString();
}

TEST_F(AtomicFileTest, APrivateDirectoryIsCreatedOrTightenedTo0700) {
  const QString fresh = path("a/b/support");
  ensurePrivateDirectory(fresh);
  EXPECT_EQ(modeOf(fresh), 0700);

  const QString wide = path("wide");
  QDir().mkpath(wide);
  ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0755), 0);
  ensurePrivateDirectory(wide);
  EXPECT_EQ(modeOf(wide), 0700);

  writeFileAtomically(path("file"), "x");
  EXPECT_THROW(ensurePrivateDirectory(path("file")), FileSystemException);
}

} // namespace
