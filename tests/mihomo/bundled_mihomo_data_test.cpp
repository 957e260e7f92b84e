// Putting the packaged rule-data files in place: created directory, missing
// and truncated files filled, good ones left alone, and the package's own
// placeholder copies shipped under resources/.
#include "platform/linux/file_system_exception.h"
#include "mihomo/bundled_mihomo_data.h"
#include "mihomo/mihomo_paths.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zarv {
namespace {

QByteArray readAll(const QString &path) {
  QFile file(path);
  // A file that cannot be opened reads as empty. The expected contents in these tests are not
  // empty, so a missing copy still fails its comparison.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  // A fatal assertion leaves only this helper, not the test that called it. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

int modeOf(const QString &path) {
  struct stat info {};
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
  // failed stat gives -1, which equals no real mode.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

class BundledMihomoDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_package = m_dir.filePath(QStringLiteral("package/assets/mihomo"));
    QDir().mkpath(m_package);
    // Each file gets its own fill byte, so a test can tell the package's copy from one it wrote
    // itself with another letter.
    ASSERT_NO_FATAL_FAILURE(writeFile(m_package + QStringLiteral("/GeoIP.dat"), QByteArray(2 * 1024 * 1024, 'i')));
    ASSERT_NO_FATAL_FAILURE(writeFile(m_package + QStringLiteral("/GeoSite.dat"), QByteArray(1024 * 1024, 's')));
    ASSERT_NO_FATAL_FAILURE(writeFile(m_package + QStringLiteral("/Country.mmdb"), QByteArray("mmdb")));
    // Neither this directory nor its parents exist yet, so the code under test has to create
    // several levels.
    m_data = m_dir.filePath(QStringLiteral("support/deeper/mihomo"));
  }
  QTemporaryDir m_dir{zarv::test::scratchDir() + QStringLiteral("/bundled-XXXXXX")};
  QString m_package;
  QString m_data;
};

TEST_F(BundledMihomoDataTest, CreatesAPrivateDirectoryAndFillsIt) {
  ensureBundledMihomoData(m_data, {m_package});
  EXPECT_EQ(modeOf(m_data), 0700);
  for (const char *name : {"GeoIP.dat", "GeoSite.dat", "Country.mmdb"}) {
    // Compares whole contents, so a partly copied file fails too.
    EXPECT_EQ(readAll(m_data + QLatin1Char('/') + QLatin1String(name)),
              readAll(m_package + QLatin1Char('/') + QLatin1String(name)))
        << name;
  }
}

TEST_F(BundledMihomoDataTest, ReplacesOnlyFilesBelowTheirMinimumSize) {
  QDir().mkpath(m_data);
  ::chmod(QFile::encodeName(m_data).constData(), 0755); // left wider by an earlier version
  // 500 KB lies below the minimum for this file, so the 2 MB package copy must replace it.
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data + QStringLiteral("/GeoIP.dat"), QByteArray(500 * 1024, 'o'))); // truncated
  // Differs from the package's 1 MB of 's', so finding 'k' afterwards proves that the file was not
  // touched.
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data + QStringLiteral("/GeoSite.dat"), QByteArray(2 * 1024 * 1024, 'k'))); // good
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data + QStringLiteral("/Country.mmdb"), QByteArray())); // empty
  // The first root does not exist; the search must go on to the next one.
  ensureBundledMihomoData(m_data, {m_dir.filePath(QStringLiteral("nothing-here")), m_package});
  EXPECT_EQ(modeOf(m_data), 0700);
  EXPECT_EQ(readAll(m_data + QStringLiteral("/GeoIP.dat")), QByteArray(2 * 1024 * 1024, 'i'));
  EXPECT_EQ(readAll(m_data + QStringLiteral("/GeoSite.dat")), QByteArray(2 * 1024 * 1024, 'k'));
  EXPECT_EQ(readAll(m_data + QStringLiteral("/Country.mmdb")), QByteArray("mmdb"));

  // A single byte is enough for this file: only an empty or missing one is replaced, even though
  // the package's copy differs.
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data + QStringLiteral("/Country.mmdb"), QByteArray("x")));
  ensureBundledMihomoData(m_data, {m_package});
  EXPECT_EQ(readAll(m_data + QStringLiteral("/Country.mmdb")), QByteArray("x"));
}

TEST_F(BundledMihomoDataTest, FileMissingFromEveryRootIsLeftAlone) {
  QFile::remove(m_package + QStringLiteral("/GeoSite.dat"));
  QDir().mkpath(m_data);
  // Three bytes with no source to replace them. The old copy must stay, and the other files must
  // still be filled.
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data + QStringLiteral("/GeoSite.dat"), QByteArray("old")));
  ensureBundledMihomoData(m_data, {m_package});
  EXPECT_EQ(readAll(m_data + QStringLiteral("/GeoSite.dat")), QByteArray("old"));
  EXPECT_TRUE(QFileInfo::exists(m_data + QStringLiteral("/GeoIP.dat")));
}

TEST_F(BundledMihomoDataTest, ADataPathThatIsAFileFails) {
  // Creates only the parent, which leaves the data path itself free to be taken by a plain file.
  QDir().mkpath(QFileInfo(m_data).path());
  ASSERT_NO_FATAL_FAILURE(writeFile(m_data, "not a directory"));
  EXPECT_THROW(ensureBundledMihomoData(m_data, {m_package}), FileSystemException);
}

TEST_F(BundledMihomoDataTest, PackageRootsNeverIncludeTheWorkingDirectory) {
  const MihomoPaths paths = MihomoPaths::forExecutableDirectory(QStringLiteral("/opt/zarv"), QStringLiteral("/home/u/s"));
  // Comparing the whole list shows that the executable's directory gives the single root, so no
  // other directory can slip in.
  EXPECT_EQ(bundledMihomoDataRoots(paths), QStringList{QStringLiteral("/opt/zarv/data/zarv_assets/assets/mihomo")});
  EXPECT_EQ(paths.dataDirectory(), QStringLiteral("/home/u/s/mihomo"));
  EXPECT_EQ(paths.guardPath(), QStringLiteral("/opt/zarv/libexec/zarv-core-guard"));
}

TEST_F(BundledMihomoDataTest, ThePackageShipsAllThreeFiles) {
  // Small placeholders of our own with the real names; a release build puts
  // the rule-data project's current files in their place.
  const QString shipped = zarv::test::sourcePath(QStringLiteral("resources/assets/mihomo"));
  for (const char *name : {"GeoIP.dat", "GeoSite.dat", "Country.mmdb"}) {
    // QFileInfo::size() is 0 for a file that does not exist, so this catches missing and empty
    // files alike.
    EXPECT_GT(QFileInfo(shipped + QLatin1Char('/') + QLatin1String(name)).size(), 0) << name;
  }
  // This byte sequence opens the metadata section of an mmdb database, so a placeholder with
  // arbitrary content would not pass.
  EXPECT_TRUE(readAll(shipped + QStringLiteral("/Country.mmdb")).contains("\xab\xcd\xefMaxMind.com"));
  // Copies from the shipped directory itself, which shows that small placeholders are accepted as
  // a source.
  ensureBundledMihomoData(m_data, {shipped});
  EXPECT_EQ(readAll(m_data + QStringLiteral("/GeoIP.dat")), readAll(shipped + QStringLiteral("/GeoIP.dat")));
}

} // namespace
} // namespace zarv
