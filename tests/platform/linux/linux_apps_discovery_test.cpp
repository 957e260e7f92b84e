// Discovery on this machine: real desktop files (some written to the test's
// own XDG_DATA_HOME, the rest whatever /usr/share/applications holds), real
// processes from /proc and icons from the icon theme.
#include "base/async/async.h"
#include "features/process_rules/providers/running_processes_provider.h"
#include "features/process_rules/services/linux_process_scanner.h"
#include "platform/linux/desktop_entry_index.h"
#include "platform/linux/icon_theme_lookup.h"
#include "base/text/bounded_text.h"
#include "platform/linux/linux_apps_channel.h"
#include "support/event_wait.h"
#include "support/held_work.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zarv {
namespace {

// An unset variable gives an empty string here, and the paths built from it would then begin at
// the file system's root, so the tests need XDG_DATA_HOME set before they start.
QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }

// Creates the parent folders first, since opening a QFile does not. A failed ASSERT leaves only
// this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well. The file
// is closed, and so flushed, when the function returns.
void writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// QImage::save picks the image format from the path's suffix, so the path must end in one Qt can
// write, such as .png.
void writeIcon(const QString &path, int size) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(path));
}

// SetUp writes the same entries and icons again before each test. No TearDown removes them, so a
// later test may find what an earlier one left in the data folder.
class LinuxAppsDiscoveryTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString apps = dataHome() + QStringLiteral("/applications/");
    // The Exec line puts the program behind env, an assignment, quoted arguments and a field code:
    // the scan has to arrive at sh. The German name must not replace the plain one that the test
    // looks up.
    ASSERT_NO_FATAL_FAILURE(writeFile(apps + QStringLiteral("zarv-shell.desktop"),
                                      "[Desktop Entry]\nType=Application\nName=Zarv Shell\nName[de]=Zarv Schale\n"
                                      "Exec=env LANG=C sh -c \"echo hi\" %U\nIcon=zarv-test-icon\n"));
    // Exec=sh names a real program, so the entry is not left out for want of one. The subfolder
    // puts it outside the top level of applications.
    ASSERT_NO_FATAL_FAILURE(writeFile(apps + QStringLiteral("nested/zarv-hidden.desktop"),
                                      "[Desktop Entry]\nType=Application\nName=Zarv Hidden\nExec=sh\nHidden=true\n"));
    ASSERT_NO_FATAL_FAILURE(
        writeFile(apps + QStringLiteral("zarv-nodisplay.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Zarv Helper\nExec=sh\nNoDisplay=true\n"));
    ASSERT_NO_FATAL_FAILURE(
        writeFile(apps + QStringLiteral("zarv-missing.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Zarv Missing\nExec=/nonexistent/zarv-program\n"));
    ASSERT_NO_FATAL_FAILURE(
        writeFile(apps + QStringLiteral("zarv-link.desktop"), "[Desktop Entry]\nType=Link\nName=Zarv Link\nURL=x\n"));
    // The same icon name in two sizes shows which one the lookup prefers: the tests expect the
    // 48x48 file.
    ASSERT_NO_FATAL_FAILURE(writeIcon(dataHome() + QStringLiteral("/icons/hicolor/16x16/apps/zarv-test-icon.png"), 16));
    ASSERT_NO_FATAL_FAILURE(writeIcon(dataHome() + QStringLiteral("/icons/hicolor/48x48/apps/zarv-test-icon.png"), 48));
  }

  LinuxAppsChannel channel;
  // Built from the channel, so it must stay declared after it: members are constructed in order of
  // declaration and destroyed in reverse.
  LinuxProcessScanner scanner{channel};
};

TEST_F(LinuxAppsDiscoveryTest, InstalledApplicationsFromDesktopFiles) {
  // A user's desktop file with the same file name as a system one should replace it. This can be
  // shown only where both the system entry and its program exist; elsewhere the related checks are
  // skipped.
  const QString systemOverride = QStringLiteral("/usr/share/applications/python3.11.desktop");
  const bool canOverride = QFile::exists(systemOverride) && QFile::exists(QStringLiteral("/usr/bin/python3.11"));
  if (canOverride) {
    ASSERT_NO_FATAL_FAILURE(
        writeFile(dataHome() + QStringLiteral("/applications/python3.11.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Zarv Python\nExec=/usr/bin/python3.11\n"));
  }
  const QList<InstalledApp> apps = waitForTask(scanner.scanInstalled());
  QStringList names;
  for (const InstalledApp &app : apps) {
    names.append(app.name);
  }
  // QString's < compares code units, so the expected order is case-sensitive: "Zarv Shell" comes
  // before "atom".
  QStringList sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);

  const auto shell = std::find_if(apps.cbegin(), apps.cend(), [](const InstalledApp &a) {
    return a.name == QLatin1String("Zarv Shell");
  });
  ASSERT_NE(shell, apps.cend());
  // findExecutable may return a link. Where sh links to dash, the canonical path ends in dash, and
  // the process name expected below is dash too, not sh.
  const QString sh = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sh"))).canonicalFilePath();
  EXPECT_EQ(shell->execPath, sh); // links resolved: what /proc reports
  EXPECT_EQ(shell->processName, QFileInfo(sh).fileName());
  EXPECT_EQ(shell->iconPath, dataHome() + QStringLiteral("/icons/hicolor/48x48/apps/zarv-test-icon.png"));
  for (const char *absent : {"Zarv Hidden", "Zarv Helper", "Zarv Missing", "Zarv Link"}) {
    EXPECT_FALSE(names.contains(QLatin1String(absent))) << absent;
  }
  if (canOverride) {
    EXPECT_TRUE(names.contains(QStringLiteral("Zarv Python")));
    // Exactly one entry may have this path: two would mean that the system's file was listed
    // beside the user's.
    EXPECT_EQ(std::count_if(apps.cbegin(), apps.cend(),
                            [](const InstalledApp &a) { return a.execPath == QLatin1String("/usr/bin/python3.11"); }),
              1);
  }
  // The machine's own menu entries are found too, where it has any.
  const QStringList system = QDir(QStringLiteral("/usr/share/applications"))
                                 .entryList({QStringLiteral("*.desktop")}, QDir::Files);
  if (!system.isEmpty()) {
    EXPECT_TRUE(std::any_of(apps.cbegin(), apps.cend(),
                            [](const InstalledApp &a) { return !a.name.startsWith(QLatin1String("Zarv")); }));
  }

  // A path with no matching entry is left out of the answer rather than paired with an empty icon,
  // so two questions give one pair.
  const ExecutableIcons icons = waitForTask(scanner.iconsForExecutables({sh, QStringLiteral("/nonexistent/x")}));
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons[0].first, sh);
  EXPECT_EQ(icons[0].second, *shell->iconPath);
}

TEST_F(LinuxAppsDiscoveryTest, RunningProcessesFromProcOnePerName) {
  const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
  ASSERT_FALSE(sleep.isEmpty());
  // Two children of one program give the raw scan a duplicate name for the provider to merge. They
  // sleep for 30 seconds so that both are still alive during the two scans.
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < 2; ++i) {
    auto child = std::make_unique<QProcess>();
    child->start(sleep, {QStringLiteral("30")});
    ASSERT_TRUE(child->waitForStarted());
    children.push_back(std::move(child));
  }

  const QList<RunningProcess> raw = waitForTask(scanner.scanRunning());
  const QString sleepPath = QFileInfo(sleep).canonicalFilePath();
  const auto sleeping = std::count_if(raw.cbegin(), raw.cend(),
                                      [&](const RunningProcess &p) { return p.path == sleepPath; });
  // At least two, not exactly two: other programs on the machine may be running sleep as well.
  EXPECT_GE(sleeping, 2);
  const auto self = std::find_if(raw.cbegin(), raw.cend(), [](const RunningProcess &p) {
    return p.pid == QCoreApplication::applicationPid();
  });
  ASSERT_NE(self, raw.cend());
  EXPECT_EQ(self->path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

  RunningProcessesProvider provider(scanner);
  const QList<RunningProcess> kept = waitForTask(provider.value());
  const QString sleepName = QFileInfo(sleepPath).fileName();
  // The same two children that the raw scan lists separately count as one here, because the
  // provider keeps one process per name.
  EXPECT_EQ(std::count_if(kept.cbegin(), kept.cend(), [&](const RunningProcess &p) { return p.name == sleepName; }), 1);
  // The provider's order ignores case, unlike that of the installed applications, so the names are
  // lowered before the comparison.
  QStringList lowered;
  for (const RunningProcess &p : kept) {
    lowered.append(p.name.toLower());
  }
  QStringList sorted = lowered;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lowered, sorted);

  // Killing and waiting here ends the children before their QProcess objects go; destroying one
  // that still runs prints a warning.
  for (auto &child : children) {
    child->kill();
    child->waitForFinished();
  }
}

// The scans read the desktop's files and /proc, which may take long (a menu
// entry of 20 MB held the window for seconds): each runs on a worker while
// the calling thread goes on, and its answer comes also when the channel
// that started it is gone meanwhile.
TEST_F(LinuxAppsDiscoveryTest, EveryScanRunsOffTheCallingThreadAndOutlivesItsChannel) {
  const QString sh = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sh"))).canonicalFilePath();
  struct Case {
    const char *method;
    QVariant args;
    const char *work;
  };
  const Case cases[] = {
      {"scanInstalled", QVariant(), "Installed applications"},
      {"scanRunning", QVariant(), "Running processes"},
      {"iconsForExecutables", QVariant(QStringList{sh}), "Executable icons"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    // Must exist before the scan is asked for, or the work could finish before it is held.
    test::HeldWork held(QString::fromLatin1(c.work));
    auto owner = std::make_unique<LinuxAppsChannel>();
    auto reply = std::make_shared<std::optional<QVariant>>();
    // The task and the reply are parameters, not captures: a coroutine's frame keeps its
    // parameters, while captures would die with this temporary lambda at the end of the statement.
    // The shared pointer keeps the reply valid even if a failed ASSERT leaves the test early.
    runDetached(
        [](QCoro::Task<QVariant> asked, std::shared_ptr<std::optional<QVariant>> into) -> QCoro::Task<void> {
          *into = co_await std::move(asked);
        }(owner->invokeMethod(QString::fromLatin1(c.method), c.args), reply),
        QStringLiteral("scan"));
    ASSERT_TRUE(held.isHeld()) << "the scan did not reach a worker";
    EXPECT_FALSE(reply->has_value());
    // The channel goes while its scan is still held, so the answer has to arrive without it.
    // Releasing first would let the scan finish with its owner alive and prove nothing.
    owner.reset();
    held.release();
    QElapsedTimer clock;
    clock.start();
    // Events are handled in turns of up to 5 ms so that the answer can reach this thread; the time
    // limit turns a lost answer into a failure instead of a hang.
    while (!reply->has_value() && clock.elapsed() < test::kEventWaitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(reply->has_value());
    // This reply is a map from executable path to icon path, while the two scans answer with
    // lists.
    if (QString::fromLatin1(c.method) == QLatin1String("iconsForExecutables")) {
      EXPECT_EQ(reply->value().toMap().value(sh).toString(),
                dataHome() + QStringLiteral("/icons/hicolor/48x48/apps/zarv-test-icon.png"));
    } else {
      EXPECT_FALSE(reply->value().toList().isEmpty());
    }
  }
}

// Any file may sit in a data folder: a name of 20 MB froze the app picker
// for minutes, and direction controls made it read otherwise. The name is
// cut to a name's length and loses them; the entry is kept.
TEST(DesktopEntryIndexTest, ANameIsCutAndLosesItsDirectionControls) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QString apps = data.filePath(QStringLiteral("applications/"));
  QByteArray huge = "[Desktop Entry]\nType=Application\nExec=sh\nName=";
  huge.append(QByteArray(20 * 1000 * 1000, 'n'));
  huge.append("\n");
  ASSERT_NO_FATAL_FAILURE(writeFile(apps + QStringLiteral("huge.desktop"), huge));
  ASSERT_NO_FATAL_FAILURE(writeFile(apps + QStringLiteral("evil.desktop"),
                                    QByteArray("[Desktop Entry]\nType=Application\nExec=sh\nName=Evil") +
                                        QStringLiteral("\u202Egnp.exe\u2067x\u2069").toUtf8() + "\n"));
  IconThemeLookup icons({data.path()});
  // Only the temporary folder is scanned, so the machine's own entries cannot change the count.
  // PATH is still needed to find sh for both entries.
  const QList<DesktopEntryIndex::Entry> entries =
      DesktopEntryIndex::scan({data.path()}, QString::fromLocal8Bit(qgetenv("PATH")).split(u':'), icons);
  ASSERT_EQ(entries.size(), 2);
  // The override U+202E and the isolate marks U+2067 and U+2069 are dropped and the letters keep
  // their stored order: "Evil", "gnp.exe" and "x" join to "Evilgnp.exex". It comes first because
  // "E" sorts before "n".
  EXPECT_EQ(entries[0].name, QStringLiteral("Evilgnp.exex"));
  EXPECT_EQ(entries[1].name, QString(kMaxNameLength, QLatin1Char('n')));
}

TEST(DesktopEntryIndexTest, ProgramOfAnExecLine) {
  // A leading env and its assignments are skipped, quotes are removed while the space inside them
  // stays, and a blank line gives an empty program.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("firefox %u"), QStringLiteral("firefox")},
      {QStringLiteral("env GDK_BACKEND=x11 LANG=C /opt/app/bin/app --flag"), QStringLiteral("/opt/app/bin/app")},
      {QStringLiteral("\"/opt/My App/run\" %F"), QStringLiteral("/opt/My App/run")},
      {QStringLiteral("  "), QString()},
  };
  for (const auto &[line, program] : cases) {
    EXPECT_EQ(DesktopEntryIndex::programOf(line), program) << line.toStdString();
  }
}

} // namespace
} // namespace zarv
