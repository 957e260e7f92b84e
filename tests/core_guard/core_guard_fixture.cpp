/*
 * Locates the guard and its helper programs in the build tree and makes numbered folders for the
 * running test under the scratch directory.
 */
#include "core_guard_fixture.h"

#include "support/test_environment.h"

#include <QDir>

namespace zarv::test {

std::string CoreGuardFixture::guardPath() {
  return buildPath(QStringLiteral("libexec/zarv-core-guard")).toStdString();
}

std::string CoreGuardFixture::childPath() { return buildPath(QStringLiteral("tests/guard_child")).toStdString(); }

std::string CoreGuardFixture::launcherPath() {
  return buildPath(QStringLiteral("tests/guard_launcher")).toStdString();
}

std::string CoreGuardFixture::testsDirectory() { return buildPath(QStringLiteral("tests")).toStdString(); }

std::string CoreGuardFixture::freshDirectory() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The first folder of CoreGuardExitTest.NoProgramExits64WithoutOutput ends in "-1", the next in
  // "-2". Slashes become dashes, including those in parameterised test names, so each folder is a
  // single level.
  QString name = QStringLiteral("%1.%2/%3")
                           .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))
                           .arg(++m_directories);
  const QString path = QDir(scratchDir()).filePath(name.replace(QLatin1Char('/'), QLatin1Char('-')));
  QDir().mkpath(path);
  return path.toStdString();
}

} // namespace zarv::test
