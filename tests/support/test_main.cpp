// GoogleTest main shared by every test binary.
//
// Each test process gets a private HOME and XDG folders so that nothing a test
// does touches the developer's files, and the offscreen platform unless the
// caller chose another. gtest discovery runs the binary at build time without
// ctest's environment, so the defaults must be set here, before the
// application object. Built twice: with ZARV_TEST_WIDGETS for tests of
// widgets (QApplication), without it for tests of the GUI-free library
// (QGuiApplication, no Qt Widgets linked).
#include "base/async/worker_task.h"
#include "support/test_environment.h"

#ifdef ZARV_TEST_WIDGETS
#include "shared/widgets/country_flag_painter.h"
#include "shared/widgets/plain_text_guard.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString g_scratch;
}

namespace zarv::test {

QString scratchDir() { return g_scratch; }

QList<QPair<QByteArray, QString>> makePrivateHome(const QString &root) {
  const char *names[][2] = {{"HOME", "home"},
                            {"XDG_CONFIG_HOME", "home/.config"},
                            {"XDG_DATA_HOME", "home/.local/share"},
                            {"XDG_CACHE_HOME", "home/.cache"},
                            {"XDG_STATE_HOME", "home/.local/state"},
                            {"XDG_RUNTIME_DIR", "runtime"}};
  QList<QPair<QByteArray, QString>> folders;
  for (const auto &entry : names) {
    const QString path = QDir(root).filePath(QString::fromLatin1(entry[1]));
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    folders.append({QByteArray(entry[0]), path});
  }
  return folders;
}

QString buildPath(const QString &relative) {
  return QDir(QStringLiteral(ZARV_BUILD_DIR)).filePath(relative);
}

QString testTree() { return QDir(QStringLiteral(ZARV_BUILD_DIR)).canonicalPath(); }

QString sourcePath(const QString &relative) {
  return QDir(QStringLiteral(ZARV_SOURCE_DIR)).filePath(relative);
}

QString screenshotPath(const QString &name) {
  const QString dir = buildPath(QStringLiteral("screenshots"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

} // namespace zarv::test

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  auto scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zarv-test-XXXXXX"));
  if (!scratch->isValid()) {
    return 2;
  }
  g_scratch = scratch->path();
  for (const auto &[variable, path] : zarv::test::makePrivateHome(g_scratch)) {
    qputenv(variable.constData(), QFile::encodeName(path));
  }
  qputenv(zarv::test::kTestTreeVariable, QFile::encodeName(zarv::test::testTree()));
  qputenv(zarv::test::kTestProcessVariable, QByteArray::number(static_cast<qint64>(::getpid())));
  // No session bus unless a test starts its own: the keyring then fails fast
  // instead of auto-launching a bus or prompting.
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(QDir(g_scratch).filePath("no-bus")));

  TestApplication app(argc, argv);
  TestApplication::setApplicationName(QStringLiteral("zarv-desktop-tests"));
#ifdef ZARV_TEST_WIDGETS
  // The test programs lie in the build tree's tests/ folder, not beside the
  // application's data: the views draw the flags the build copied there.
  zarv::setCountryFlagAssetRoot(zarv::test::buildPath(QStringLiteral("data/zarv_assets")));
  // As the program's start does: every view under test shows outside texts as typed.
  zarv::installPlainTextGuard(app);
#endif
  const int rc = RUN_ALL_TESTS();
  // As the program does at its end: work a test started on a worker (a scan
  // of the running programs a page asked for) ends while the application
  // object, whose statics it still uses, is there.
  zarv::workerPool().waitForDone();
  return rc;
}
