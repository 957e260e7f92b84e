// The one update task: shared check, one download, prepared package,
// cancellation, and installation of an AppImage (relauncher, exit and the
// connection record) and of a deb package (hand-off to the desktop).

#include "update_test_support.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/updates/services/update_connection_guard.h"
#include "features/updates/models/update_view_model.h"
#include "features/updates/services/update_manager.h"
#include "features/updates/services/update_texts.h"
#include "support/event_wait.h"
#include "support/worker_pool_gate.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

using namespace zarv;
using namespace zarv::test;

namespace {

// Joins a real connection guard to a pretended core. The guard's hooks reach into resume, storage
// and status, and the manager holds the hooks, so the manager is declared last and destroyed
// first.
struct ManagerRig : UpdateRig {
  QTemporaryDir boxes;
  BoxStore store{boxes.path()};
  AppStorage storage{store.openBox(QStringLiteral("settings"))};
  ConnectionResumeStore resume;
  MihomoStatus status = MihomoStatus::connected;
  QStringList coreCalls;
  UpdateConnectionGuard guard{UpdateConnectionGuard::Services{
      [this] { return status; },
      [this]() -> QCoro::Task<void> {
        coreCalls << QStringLiteral("stop");
        // Stopping changes the status the guard sees afterwards. The guard must therefore have
        // noted earlier whether a connection was up.
        status = MihomoStatus::disconnected;
        co_return;
      },
      [this]() -> QCoro::Task<void> {
        coreCalls << QStringLiteral("connect");
        co_return;
      },
      resume, storage}};
  UpdateManager manager{*updater, guard.hooks()};

  // Reads the stored value directly, so the tests see what a later start of the application would
  // find. Empty when no record was written or when it was withdrawn.
  std::optional<OrderedJson> record() const {
    return storage.get<OrderedJson>(QStringLiteral("desktop_update_connection_resume"));
  }
};

// A fatal assertion leaves only this function, not the test that called it, so callers wrap the
// call in ASSERT_NO_FATAL_FAILURE. Opening for writing truncates an existing file, and the
// destructor of QFile writes out what is buffered.
void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

} // namespace

TEST(UpdateManagerCheck, ConcurrentChecksShareOneRequest) {
  ManagerRig rig;
  rig.api.reply("GET", QStringLiteral("/api/client/check-update"),
                MakerApiStandin::success(json::parse(QByteArray(R"({"has_update":false})"))));
  // Both checks are started before either is awaited, so the second finds the first still running.
  auto first = rig.manager.check();
  auto second = rig.manager.check();
  EXPECT_FALSE(waitForTask(std::move(first)).hasUpdate);
  EXPECT_FALSE(waitForTask(std::move(second)).hasUpdate);
  EXPECT_EQ(rig.api.requests(QStringLiteral("/api/client/check-update")).size(), 1);
  // Sharing lasts only as long as the request. A finished answer is not reused, so this check goes
  // to the server again.
  waitForTask(rig.manager.check());
  EXPECT_EQ(rig.api.requests(QStringLiteral("/api/client/check-update")).size(), 2);
}

TEST(UpdateManagerDownload, OneTaskPreparedFileAndCancellation) {
  ManagerRig rig;
  const UpdateInfo info = rig.offer(QStringLiteral("/a"), QByteArray(70000, 'a'));
  const UpdateInfo other = rig.offer(QStringLiteral("/b"), QByteArray(100, 'b'));
  auto running = rig.manager.download(info);
  EXPECT_TRUE(rig.manager.isRunning(info));
  EXPECT_EQ(rig.manager.activeInfo()->identity(), info.identity());
  // Only one package is downloaded at a time, and a different offer is refused rather than queued.
  // The refusal leaves the running download alone.
  EXPECT_EQ(failureOf([&] { waitForTask(rig.manager.download(other)); }),
            QStringLiteral("Bad state: 另一个版本正在下载，请稍后重试"));
  // The same offer joins the running task instead, and both callers get the same file path.
  auto joined = rig.manager.download(info);
  const QString file = waitForTask(std::move(running));
  EXPECT_EQ(waitForTask(std::move(joined)), file);
  EXPECT_TRUE(rig.manager.isPrepared(info));
  EXPECT_FALSE(rig.manager.isRunning(info));
  EXPECT_EQ(rig.manager.progressFor(info)->phase, UpdatePhase::done);
  // Progress belongs to one offer. The refused one has none, not even a failed state.
  EXPECT_FALSE(rig.manager.progressFor(other).has_value());

  // A prepared offer is handed out again without network traffic.
  EXPECT_EQ(waitForTask(rig.manager.download(info)), file);
  // Three calls for this offer, the first, the joined one and the repeated one, led to a single
  // request.
  EXPECT_EQ(rig.files.requests().size(), 1);

  // Cancelling clears the prepared task at once; the next download fetches again.
  rig.manager.cancelDownload();
  EXPECT_FALSE(rig.manager.activeInfo().has_value());
  EXPECT_FALSE(rig.manager.isPrepared(info));
  waitForTask(rig.manager.download(info));
  EXPECT_EQ(rig.files.requests().size(), 2);
}

TEST(UpdateManagerDownload, CancellingARunningDownloadClearsItWhenItEnds) {
  ManagerRig rig;
  const UpdateInfo info = rig.offer(QStringLiteral("/a"), QByteArray(300000, 'a'));
  auto running = rig.manager.download(info);
  // Cancelled before the event loop has run again, so the transfer cannot have finished.
  rig.manager.cancelDownload();
  // Only the fact of a failure is checked, not its text.
  EXPECT_FALSE(failureOf([&] { waitForTask(std::move(running)); }) == QStringLiteral("(no failure)"));
  EXPECT_FALSE(rig.manager.isRunning(info));
  EXPECT_FALSE(rig.manager.activeInfo().has_value());
  // A cancelled task leaves no trace: no offer and no failed progress, unlike a download that
  // failed by itself.
  EXPECT_FALSE(rig.manager.progress().has_value());
}

TEST(UpdateManagerInstall, AppImageRecordsTheConnectionStopsTheCoreRelaunchesAndExits) {
  ManagerRig rig;
  const QString installed = rig.support.filePath(QStringLiteral("Zarv.AppImage"));
  ASSERT_NO_FATAL_FAILURE(writeFile(installed, "old"));
  // The new package is a script that writes what it was started with.
  const QString out = rig.support.filePath(QStringLiteral("relaunched"));
  // "$*" joins all arguments into one string, so the output file shows exactly which arguments the
  // package was started with.
  const QByteArray package = "#!/bin/sh\nprintf '%s' \"$*\" > '" + out.toUtf8() + "'\n";
  const UpdateInfo info = rig.offer(QStringLiteral("/Zarv.AppImage"), package);

  waitForTask(rig.manager.install(info));

  // No connect follows the stop: after a successful replacement the application exits, and the
  // stored record is what remains of the connection.
  EXPECT_EQ(rig.coreCalls, QStringList{QStringLiteral("stop")});
  const std::optional<OrderedJson> record = rig.record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["connected"], true);
  EXPECT_EQ((*record)["targetVersion"], "1.0.500");
  EXPECT_TRUE(record->contains("sourceVersion"));
  EXPECT_TRUE(record->contains("createdAt"));
  QFile replaced(installed);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_EQ(replaced.readAll(), package);
  ASSERT_EQ(rig.system.launches.size(), 1u);
  EXPECT_EQ(rig.system.launches[0].program, QStringLiteral("/bin/sh"));
  // After -c and the script, sh takes the next word as $0, so zarv-update is only a name, $1 is
  // the process to wait for and $2 the package. kill -0 sends no signal and just tells whether the
  // process exists. exec then replaces the shell with the package, so no shell stays behind.
  EXPECT_EQ(rig.system.launches[0].arguments,
            (QStringList{QStringLiteral("-c"),
                         QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\" --updated"),
                         QStringLiteral("zarv-update"), QStringLiteral("4242"), installed}));
  // The fake system records the exit instead of ending the test process.
  EXPECT_EQ(rig.system.exitStatus, std::optional<int>(0));

  // The relauncher, given a process that is already gone, starts the new
  // package with "--updated".
  QStringList arguments = rig.system.launches[0].arguments;
  // Index 3 is $1 of the script. The number is above the highest process id Linux hands out, so
  // kill -0 fails at once and the loop ends without sleeping.
  arguments[3] = QStringLiteral("999999999");
  // execute() waits for the process. Because of exec that process is the package itself, so the
  // output file is complete when it is read below.
  EXPECT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), arguments), 0);
  QFile relaunched(out);
  ASSERT_TRUE(relaunched.open(QIODevice::ReadOnly));
  EXPECT_EQ(relaunched.readAll(), QByteArray("--updated"));
}

TEST(UpdateManagerInstall, AFailedReplacementWithdrawsTheRecordAndReconnects) {
  // Both earlier states are tried, because only a connection that was up before may be brought
  // back.
  for (const MihomoStatus before : {MihomoStatus::connected, MihomoStatus::disconnected}) {
    ManagerRig rig;
    rig.status = before;
    rig.system.env.clear(); // not running as an AppImage: the replacement fails
    const UpdateInfo info = rig.offer(QStringLiteral("/Zarv.AppImage"), "package");
    const QString failure = failureOf([&] { waitForTask(rig.manager.install(info)); });
    EXPECT_NE(failure, QStringLiteral("(no failure)"));
    EXPECT_EQ(rig.manager.progressFor(info)->phase, UpdatePhase::failed);
    EXPECT_EQ(rig.manager.progressFor(info)->message, failure);
    // A record left behind would announce an update that did not take place, so the failure has to
    // remove it.
    EXPECT_FALSE(rig.record().has_value());
    // The core is stopped in both cases, but connect follows only when the status was connected
    // before the install.
    EXPECT_EQ(rig.coreCalls, before == MihomoStatus::connected
                                 ? (QStringList{QStringLiteral("stop"), QStringLiteral("connect")})
                                 : QStringList{QStringLiteral("stop")});
    EXPECT_FALSE(rig.system.exitStatus.has_value());
    // The installing mark must also fall after a failure, or the manager would go on claiming that
    // an install is running.
    EXPECT_FALSE(rig.manager.isInstalling());
  }
}

TEST(UpdateManagerInstall, DebHandOffSucceedsOnlyWhenTheOpenerExitsZero) {
  struct Case {
    const char *name;
    std::optional<ProcessResult> answer;
    QString failure;
  };
  // Three outcomes of the opener: it ran and returned 0, it ran and returned 4, or it never
  // started and has only an error text.
  ProcessResult ok;
  ok.started = true;
  ok.exitCode = 0;
  ProcessResult refused = ok;
  refused.exitCode = 4;
  ProcessResult missing;
  missing.errorText = QStringLiteral("No such file or directory");
  const Case cases[] = {
      {"opened", ok, "(no failure)"},
      {"opener failed", refused, "xdg-open exit status 4"},
      {"no opener", missing, "No such file or directory"},
  };
  for (const Case &c : cases) {
    ManagerRig rig;
    // Only xdg-open gets a scripted answer; nullopt means that this script has none for the call.
    rig.system.processes.setScript([&](const RecordedCall &call) -> std::optional<ProcessResult> {
      if (call.program == QStringLiteral("xdg-open")) {
        return c.answer;
      }
      return std::nullopt;
    });
    const UpdateInfo info = rig.offer(QStringLiteral("/zarv.deb"), "deb package", PackageFormat::linuxDeb);
    // The log is one shared instance that already holds lines from earlier cases and tests. The
    // count taken here lets mid(logged) pick out only what this install adds.
    const qsizetype logged = ConnectionLog::instance().entries().size();
    const QString failure = failureOf([&] { waitForTask(rig.manager.install(info)); });
    const auto opened = rig.system.processes.callsOf(QStringLiteral("xdg-open"));
    ASSERT_EQ(opened.size(), 1u) << c.name;
    if (c.failure == QStringLiteral("(no failure)")) {
      EXPECT_EQ(failure, c.failure);
    } else {
      // Not a failed download: the package is there, and the user is told where.
      const QString path = opened[0].arguments.value(0);
      // The failure is put together from the fixed text, the path and the reason in brackets. The
      // reason is the exit status if the opener ran, otherwise the system's error text.
      EXPECT_EQ(failure, QStringLiteral("Bad state: ") + updateText::packageNotOpened + QStringLiteral(": ") + path +
                             QStringLiteral(" (") + c.failure + QStringLiteral(")"));
      const UpdateProgress progress = *rig.manager.progressFor(info);
      EXPECT_EQ(updateView::progressTitle(progress, info, QStringLiteral("en")), QStringLiteral("Package downloaded"));
      EXPECT_EQ(updateView::progressTitle(progress, info, QStringLiteral("zh")), QStringLiteral("安装包已下载"));
      EXPECT_EQ(updateView::progressTitle(progress, info, QStringLiteral("ar")), QStringLiteral("تم تنزيل الحزمة"));
      const QString message = updateView::progressMessage(progress, QStringLiteral("en"));
      // The path follows a left-to-right isolate, so it stays readable inside a right-to-left
      // sentence. The log line further down carries the same sentence without that mark.
      EXPECT_TRUE(message.startsWith(QStringLiteral("The package was downloaded but could not be opened. Open it with "
                                                    "your software installer: \u2066") + path))
          << message.toStdString();
      EXPECT_TRUE(updateView::progressMessage(progress, QStringLiteral("de")).startsWith(QStringLiteral("Das Paket wurde")));
      // The log names the step that failed, in English whatever the
      // interface language, with the path and the opener's reason.
      const QStringList lines = ConnectionLog::instance().entries().mid(logged);
      ASSERT_FALSE(lines.isEmpty()) << c.name;
      EXPECT_TRUE(lines.last().contains(QStringLiteral("installing failed: "))) << lines.last().toStdString();
      EXPECT_FALSE(lines.last().contains(QStringLiteral("failed failed"))) << lines.last().toStdString();
      EXPECT_TRUE(lines.last().contains(QStringLiteral("The package was downloaded but could not be opened. Open it "
                                                       "with your software installer: ") +
                                        path + QStringLiteral(" (") + c.failure + QStringLiteral(")")))
          << lines.last().toStdString();
      EXPECT_FALSE(lines.last().contains(updateText::packageNotOpened)) << lines.last().toStdString();
    }
    EXPECT_TRUE(opened[0].arguments.value(0).endsWith(QStringLiteral("Zarv-Setup.deb")));
    // The opener gets only a path and the installation goes on outside this process, so removing
    // the file would take it away from the software installer. After a failure the user needs it
    // too.
    EXPECT_TRUE(QFile::exists(opened[0].arguments.value(0))) << "the package stays in place";
    EXPECT_TRUE(rig.coreCalls.isEmpty()) << "the core keeps running";
    EXPECT_FALSE(rig.record().has_value());
    EXPECT_TRUE(rig.system.launches.empty());
    // Done here means handed over to the desktop, not installed. An opener that fails turns the
    // phase to failed even though the package is complete.
    EXPECT_EQ(rig.manager.progressFor(info)->phase,
              c.failure == QStringLiteral("(no failure)") ? UpdatePhase::done : UpdatePhase::failed)
        << c.name;
  }
}

TEST(UpdateManagerInstall, AFailedVerificationNeverInstalls) {
  ManagerRig rig;
  UpdateInfo info = rig.offer(QStringLiteral("/Zarv.AppImage"), "package");
  // The server delivers the package intact. Only the expected digest is wrong, so the transfer
  // succeeds and the check afterwards fails.
  info.sha256 = sha256Of("something else");
  const qsizetype logged = ConnectionLog::instance().entries().size();
  EXPECT_EQ(failureOf([&] { waitForTask(rig.manager.install(info)); }),
            QStringLiteral("Bad state: SHA256 校验失败，请重新下载"));
  // The download checks the package itself: the log names the check, not
  // the transfer that went well nor the state the failure left behind
  // ("failed failed").
  const QStringList lines = ConnectionLog::instance().entries().mid(logged);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().contains(QStringLiteral("[update] verifying failed: "))) << lines.last().toStdString();
  EXPECT_TRUE(rig.coreCalls.isEmpty());
  EXPECT_TRUE(rig.system.launches.empty());
  EXPECT_FALSE(rig.record().has_value());

  // A transfer that fails is the download's.
  UpdateInfo gone = rig.offer(QStringLiteral("/Gone.AppImage"), "package");
  // Size and digest stay valid, but nothing is served at this path, so the failure comes from the
  // transfer and must be logged under the other step.
  gone.downloadUrl = rig.files.url(QStringLiteral("/nothing-here")).toString();
  const qsizetype before = ConnectionLog::instance().entries().size();
  EXPECT_NE(failureOf([&] { waitForTask(rig.manager.install(gone)); }), QStringLiteral("(no failure)"));
  const QStringList after = ConnectionLog::instance().entries().mid(before);
  ASSERT_FALSE(after.isEmpty());
  EXPECT_TRUE(after.last().contains(QStringLiteral("[update] downloading failed: "))) << after.last().toStdString();
}

TEST(UpdateManagerInstall, APackageChangedAfterItsDownloadIsRefusedByTheInstall) {
  // The prepared file waits on disk between download and install; whatever
  // changed it then (same size, other bytes) is not installed.
  for (const PackageFormat format : {PackageFormat::linuxAppImage, PackageFormat::linuxDeb}) {
    SCOPED_TRACE(packageFormatText(format).toStdString());
    ManagerRig rig;
    const QString installed = rig.support.filePath(QStringLiteral("Zarv.AppImage"));
    ASSERT_NO_FATAL_FAILURE(writeFile(installed, "old"));
    const UpdateInfo info = rig.offer(QStringLiteral("/Zarv.pkg"), "genuine package", format);
    // Passes its verification at this point, so a refusal later can only come from a second check
    // made by the install.
    const QString prepared = waitForTask(rig.manager.download(info));
    ASSERT_TRUE(rig.manager.isPrepared(info));
    // Both texts are 15 bytes long, so the size check cannot tell them apart and the install has
    // to hash the file again.
    ASSERT_NO_FATAL_FAILURE(writeFile(prepared, "altered package"));

    EXPECT_EQ(failureOf([&] { waitForTask(rig.manager.install(info)); }),
              QStringLiteral("Bad state: SHA256 校验失败，请重新下载"));
    QFile current(installed);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    // The refusal comes before anything is replaced. The checks below hold the same for the
    // relaunch, the exit, the desktop opener, the core and the record.
    EXPECT_EQ(current.readAll(), QByteArray("old"));
    EXPECT_TRUE(rig.system.launches.empty());
    EXPECT_FALSE(rig.system.exitStatus.has_value());
    EXPECT_TRUE(rig.system.processes.callsOf(QStringLiteral("xdg-open")).empty());
    EXPECT_TRUE(rig.coreCalls.isEmpty());
    EXPECT_FALSE(rig.record().has_value());
    EXPECT_EQ(rig.manager.progressFor(info)->phase, UpdatePhase::failed);
  }
}

namespace {

// Room for one manager that the test destroys itself and then leaves
// unused: whatever writes to the dead manager shows in its bytes, and under
// AddressSanitizer any access at all is reported where it happens (kept off
// the stack, whose marks the sanitizer clears whenever an exception passes
// through). Zeroed, a
// dead manager reads as one with nothing cancelled, so a task that reads it
// goes on to write to it (or to call through its null references) rather
// than quietly giving up.
class ManagerRoom {
public:
  static constexpr unsigned char kDead = 0;
  ManagerRoom() = default;
  ManagerRoom(const ManagerRoom &) = delete;
  ManagerRoom &operator=(const ManagerRoom &) = delete;
  // Destroys the manager only if the test has not done so. The bytes must be unpoisoned before
  // their memory is given back, or its next user would be reported for an access that is allowed.
  ~ManagerRoom() {
    if (m_manager) {
      m_manager->~UpdateManager();
    }
    ASAN_UNPOISON_MEMORY_REGION(m_bytes.data(), m_bytes.size());
  }

  // Builds the manager inside the room's own bytes. Call it once per room: a second call would
  // overwrite the pointer and the living manager without destroying it.
  UpdateManager &make(AppUpdater &updater, UpdateManager::Hooks hooks) {
    m_manager = new (m_bytes.data()) UpdateManager(updater, std::move(hooks));
    return *m_manager;
  }
  void destroy() {
    // Needs a living manager. The pointer is cleared first, so the room's destructor will not
    // destroy the manager a second time.
    std::exchange(m_manager, nullptr)->~UpdateManager();
    // The bytes are filled before they are poisoned, since writing to them afterwards would itself
    // be reported.
    std::memset(m_bytes.data(), kDead, m_bytes.size());
    ASAN_POISON_MEMORY_REGION(m_bytes.data(), m_bytes.size());
  }
  // Lifts the poison just long enough to read the bytes and sets it again, so that a later access
  // is still caught. In a build without AddressSanitizer the macros do nothing, and this
  // comparison is the only check.
  bool untouched() {
    ASAN_UNPOISON_MEMORY_REGION(m_bytes.data(), m_bytes.size());
    const bool same = std::all_of(m_bytes.begin(), m_bytes.end(), [](unsigned char b) { return b == kDead; });
    ASAN_POISON_MEMORY_REGION(m_bytes.data(), m_bytes.size());
    return same;
  }

private:
  // Placement new needs storage aligned for the type, which an array of unsigned char does not
  // promise by itself.
  alignas(UpdateManager) std::array<unsigned char, sizeof(UpdateManager)> m_bytes{};
  UpdateManager *m_manager = nullptr;
};

// Held through shared_ptr by the test and by the hooks, so counting and waiting still work after
// the manager is gone.
struct HookCalls {
  int before = 0;
  int restore = 0;
  Completion beforeMayEnd;
};

// Hooks that live outside the manager (as the connection guard does); the
// first one waits until the test lets it end.
QCoro::Task<void> heldBeforeInstall(std::shared_ptr<HookCalls> calls) {
  // Counted before the wait begins, so the test can take before == 1 as the sign that the install
  // has reached this hook.
  ++calls->before;
  co_await calls->beforeMayEnd.wait();
}

// The pointer is taken by value and so lives in the coroutine's own frame, independent of the hook
// object that started it.
QCoro::Task<void> countedRestore(std::shared_ptr<HookCalls> calls) {
  ++calls->restore;
  co_return;
}

// Drops the file path, so that a download and an install both have the type Task<void> and can
// stand in the same conditional expression.
QCoro::Task<void> downloadOnly(QCoro::Task<QString> download) { co_await std::move(download); }

} // namespace

// The manager goes with the application's state while its task still waits:
// for the package's hash on a worker, or for the hook before the install.
// When the wait ends the task must not come back into the dead manager.
TEST(UpdateManagerLifetime, AManagerDestroyedWhileItsTaskWaitsIsNotTouchedAfterwards) {
  enum class Hold { hashOfTheDownload, hashBeforeTheInstall, hookBeforeTheInstall };
  const struct {
    const char *name;
    Hold hold;
  } cases[] = {
      {"download, while its hash runs", Hold::hashOfTheDownload},
      {"install, while the prepared package's hash runs", Hold::hashBeforeTheInstall},
      {"install, while the hook before it runs", Hold::hookBeforeTheInstall},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    const UpdateInfo info = rig.offer(QStringLiteral("/Zarv.deb"), QByteArray(70000, 'z'), PackageFormat::linuxDeb);
    auto calls = std::make_shared<HookCalls>();
    auto room = std::make_unique<ManagerRoom>();
    UpdateManager &manager = room->make(*rig.updater, UpdateManager::Hooks{
                                                         [calls](const UpdateInfo &) { return heldBeforeInstall(calls); },
                                                         [calls] { return countedRestore(calls); },
                                                     });
    if (c.hold != Hold::hashOfTheDownload) {
      // Has to finish before the gate below closes, because this download needs a worker for its
      // own hash.
      waitForTask(manager.download(info)); // prepared before the install
    }
    std::optional<test::WorkerPoolGate> gate;
    // For the two hash cases the gate holds the worker pool, so the hash cannot finish until the
    // test releases it. The hook case needs its hash to run through and waits in the hook instead.
    if (c.hold != Hold::hookBeforeTheInstall) {
      gate.emplace();
    }
    QCoro::Task<void> task = c.hold == Hold::hashOfTheDownload ? downloadOnly(manager.download(info))
                                                               : manager.install(info);
    // The manager may only be destroyed once the task has reached the wait under test. For the
    // hash cases the verifying phase shows this, for the hook case the hook's counter does.
    const bool waiting = QTest::qWaitFor(
        [&] {
          if (c.hold == Hold::hookBeforeTheInstall) {
            return calls->before == 1;
          }
          return manager.progress() && manager.progress()->phase == UpdatePhase::verifying;
        },
        test::kEventWaitMs);
    ASSERT_TRUE(waiting) << "the task never came to its wait";

    // Destroying first and releasing afterwards is the point of the test: the task wakes up when
    // its manager is already gone. From here on the reference named manager must not be used.
    room->destroy();
    if (gate) {
      gate->release();
    } else {
      calls->beforeMayEnd.finish();
    }
    // The task must end with a failure. Ending normally would mean that it carried on, and not
    // ending at all would leave its caller waiting.
    const QString failure = failureOf([&] { waitForTask(std::move(task)); });
    EXPECT_NE(failure, QStringLiteral("(no failure)")) << "the task went on without its manager";
    QTest::qWait(20); // whatever the task left queued runs too
    EXPECT_TRUE(room->untouched()) << "the dead manager was written to";
    // The restore hook would still be callable, since it lives outside the manager, but a task
    // without its manager must not start it.
    EXPECT_EQ(calls->restore, 0);
    // A deb install hands over through xdg-open, so an empty call list shows that it did not get
    // that far.
    EXPECT_TRUE(rig.system.processes.calls.empty()) << "nothing was installed";
    // In the install cases the package was already complete and prepared, so its file is not
    // expected to disappear. Only the interrupted download has to clean up after itself.
    if (c.hold == Hold::hashOfTheDownload) {
      EXPECT_TRUE(rig.leftDownloads().isEmpty()) << "the unfinished download is cleared away";
    }
  }
}
