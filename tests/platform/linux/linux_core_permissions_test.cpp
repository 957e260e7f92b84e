// Finding or installing a capability-enabled copy of a core. The files carry
// real owners, modes and capabilities (the tests run as root to set them),
// and are checked with an ordinary user's PATH, which lacks /usr/sbin and
// /sbin. Only `pkexec` is scripted: it does what the setup program does,
// checks the digest it is given and installs the copy.

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/process_exception.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/held_process_runner.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/capability.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

using namespace zarv;
using zarv::test::exited;
using zarv::test::RecordedCall;
using zarv::test::ScriptedProcessRunner;

namespace {

// Compared exactly with the English rendering of a refused TUN request and with
// LinuxCorePermissions::message(true), so a change to the program's wording has to be made here as
// well.
const QString kTunText = "TUN requires system authorization. Allow the request or install the complete DEB package, "
                         "then retry.";
const QString kSharingText = "Network sharing requires system authorization. Allow the request or install the "
                             "complete DEB package, then retry.";
// Text for cap_from_text: "p" puts both capabilities in the file's permitted set and "e" sets the
// effective flag, so they are active as soon as the program starts. The refusal cases below drop
// one capability or the "e".
const char *const kBothCaps = "cap_net_admin,cap_net_raw=ep";
// An ordinary user's login PATH on Debian.
const char *const kUserPath = "/usr/local/bin:/usr/bin:/bin";

// Lower-case hex. The same string names the staging and install folders and is the digest handed
// to the setup program, so every place has to use this one form.
QString sha256(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Builds a small application tree in a temporary folder: a core without capabilities, a setup
// program beside it, and empty places for staged and installed copies. A test changes files,
// `locations` or `pkexec`, then calls ensure() or failureOf(), which run the real
// LinuxCorePermissions against that tree. Commands go through `runner`, which records them and
// hands `pkexec` calls to the scripted function. Afterwards the test looks at the returned path,
// the recorded calls and the files left behind.
class CorePermissionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip returns from SetUp before PATH is saved. TearDown still runs, finds m_path null and
    // leaves PATH alone.
    if (::geteuid() != 0) {
      GTEST_SKIP() << "giving files an owner and capabilities needs root";
    }
    // Has to be read before the next line replaces it, since TearDown restores PATH from this
    // copy.
    m_path = qgetenv("PATH");
    qputenv("PATH", kUserPath);
    ASSERT_TRUE(m_dir.isValid());
    for (const char *folder : {"app", "app/libexec"}) {
      QDir().mkpath(m_dir.filePath(folder));
      // Set explicitly so that the umask has no say: nobody but the owner may write here. A folder
      // others can write to would make the setup program unusable, as a later test shows.
      QFile::setPermissions(m_dir.filePath(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther);
    }
    // An ASSERT inside a helper only returns from that helper. ASSERT_NO_FATAL_FAILURE is what
    // stops the caller too, so a test never goes on with a half-written file.
    ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 1"));
    // The contents never run, because `pkexec` is scripted. Only the file's presence, owner and
    // mode matter; exit 1 would make a real run fail visibly.
    ASSERT_NO_FATAL_FAILURE(writeExecutable(setupPath(), "#!/bin/sh\nexit 1\n"));

    locations.setupProgram = setupPath();
    // Ends in a slash because installedPath() and installAsSetupWould() append the digest
    // directly. stagingRoot has none, and stagingDir() adds it.
    locations.installRoot = m_dir.filePath("cores") + "/";
    locations.stagingRoot = m_dir.filePath("support/core-setup");
    // Makes files created by the test's own user acceptable as the setup program, in addition to
    // those owned by root.
    locations.trustedOwner = ::getuid();

    // Any other command runs for real, as the application would run it.
    runner.setScript([this](const RecordedCall &call) -> std::optional<ProcessResult> {
      if (call.program == "pkexec") {
        // Looks up the `pkexec` member at the time of the call, so a test can replace the function
        // after SetUp and the next request uses the new one.
        return pkexec(call);
      }
      return std::nullopt;
    });
    // By default the request is granted and the installed copy gets both capabilities. Tests of
    // failures replace this.
    pkexec = [this](const RecordedCall &call) { return installAsSetupWould(call, kBothCaps); };
  }
  void TearDown() override {
    if (!m_path.isNull()) {
      qputenv("PATH", m_path);
    }
  }

  QString corePath() const { return m_dir.filePath("app/mihomo"); }
  QString setupPath() const { return m_dir.filePath("app/libexec/zarv-core-setup"); }
  // Installed copies are filed by content: "core build 1" belongs in <installRoot><sha256 of those
  // bytes>/mihomo, and a different build gets a different folder.
  QString installedPath(const QByteArray &contents, const QString &name = "mihomo") const {
    return locations.installRoot + sha256(contents) + "/" + name;
  }
  QString stagingDir(const QByteArray &contents) const { return locations.stagingRoot + "/" + sha256(contents); }

  // Replaces the contents and resets the mode to 755, but a file that already exists keeps its
  // owner. Writing to a file also makes Linux drop its capabilities, so a rewritten core has to go
  // through grant() again.
  static void writeExecutable(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  }
  // What the complete package or the setup program leaves: owned by root,
  // mode 755, with the capabilities in `granted` (cap_from_text form).
  static void grant(const QString &path, const char *granted, uid_t owner = 0, mode_t mode = 0755) {
    // The order matters. On Linux chown clears file capabilities and the set-user-ID bit, so the
    // owner comes first, then the mode, and the capabilities last.
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chown(native.constData(), owner, 0), 0);
    ASSERT_EQ(::chmod(native.constData(), mode), 0);
    // Null means no capabilities; the owner and mode have already been applied by then.
    if (granted == nullptr) {
      return;
    }
    const cap_t caps = ::cap_from_text(granted);
    ASSERT_NE(caps, nullptr) << granted;
    // The result is kept and checked only after cap_free, because a failing ASSERT_EQ returns at
    // once and would leave `caps` allocated.
    const int set = ::cap_set_file(native.constData(), caps);
    ::cap_free(caps);
    ASSERT_EQ(set, 0) << granted << ": " << std::strerror(errno);
  }
  // A file that cannot be opened reads as empty, so comparing the result with non-empty contents
  // also proves that the file exists.
  static QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // What the privileged setup program does: copy the staged program to the
  // install root after checking it against the digest it was given.
  ProcessResult installAsSetupWould(const RecordedCall &call, const char *granted) {
    // Argument 0 is the setup program, 1 the staged file, 2 its digest, and 3 is "sharing" or
    // absent. value() gives an empty string past the end, so a call with three arguments installs
    // under the name "mihomo".
    const QString staged = call.arguments.value(1);
    const QString digest = call.arguments.value(2);
    const QByteArray bytes = readFile(staged);
    // A staged file that is missing reads as empty bytes, whose digest differs from the one given,
    // so that case ends with exit status 1 too.
    if (sha256(bytes) != digest) {
      return exited(1);
    }
    const QString name = call.arguments.value(3) == "sharing" ? "zarv-share" : "mihomo";
    const QString target = locations.installRoot + digest + "/" + name;
    writeExecutable(target, bytes);
    grant(target, granted);
    return exited(0);
  }

  // Each call makes a new LinuxCorePermissions from the current `locations`, so nothing held in an
  // earlier object can answer for it, and changes a test made to `locations` take effect. The
  // object lives until the task has finished.
  QString ensure(bool tun) {
    LinuxCorePermissions permissions(runner, locations);
    return waitForTask(tun ? permissions.ensureTunAccess(corePath()) : permissions.ensureSharingAccess(corePath()));
  }
  // The failure text as an English user reads it, or an empty text when a
  // path was returned.
  QString failureOf(bool tun) {
    // Only CoreAccessException becomes text. A file or process error leaves this function and
    // fails the test, so it cannot pass for a refusal.
    try {
      ensure(tun);
      return QString();
    } catch (const CoreAccessException &error) {
      return userMessage(error.message(), QStringLiteral("en"));
    }
  }
  // A PATH folder holding only the named programs (empty files that may run).
  QString pathWith(const QStringList &programs) {
    // The counter gives every call a folder of its own (path-1, path-2), so pathWith({}) is truly
    // empty and holds nothing from an earlier call.
    const QString folder = m_dir.filePath("path-" + QString::number(++m_paths));
    QDir().mkpath(folder);
    for (const QString &program : programs) {
      writeExecutable(folder + "/" + program, "#!/bin/sh\nexit 0\n");
    }
    return folder;
  }

  QTemporaryDir m_dir{test::scratchDir() + "/caps-XXXXXX"};
  LinuxCorePermissions::Locations locations;
  ScriptedProcessRunner runner;
  QByteArray m_path;
  // Stands for the answer to the authorization request. The runner's script calls it for every
  // `pkexec` command.
  std::function<ProcessResult(const RecordedCall &)> pkexec;
  int m_paths = 0;
};

// %1 is the configured path of the setup program. The tests fill it in with arg(setupPath()).
const QString kSetupUnusable = "The core cannot ask for system authorization: the setup program %1 is missing or can "
                               "be changed by other users. Install the complete DEB package, then retry.";

TEST_F(CorePermissionsTest, ACoreThatAlreadyCarriesTheCapabilitiesIsUsedInPlace) {
  ASSERT_NO_FATAL_FAILURE(grant(corePath(), kBothCaps));
  EXPECT_EQ(ensure(true), corePath());
  EXPECT_EQ(ensure(false), corePath());
  // No command at all, so reading the capabilities does not depend on a tool that an ordinary
  // user's PATH may lack.
  EXPECT_TRUE(runner.calls.empty());
}

// The core in the application folder has no capabilities here, so the path returned can only come
// from the search of the install root.
TEST_F(CorePermissionsTest, AnInstalledCopyOfTheSameBuildIsUsedWithoutSetup) {
  const QString installed = installedPath("core build 1");
  ASSERT_NO_FATAL_FAILURE(writeExecutable(installed, "core build 1"));
  ASSERT_NO_FATAL_FAILURE(grant(installed, kBothCaps));
  EXPECT_EQ(ensure(true), installed);
  EXPECT_TRUE(runner.callsOf("pkexec").empty());
  // Finding a copy must not stage anything: the staging root has not even been created.
  EXPECT_FALSE(QFileInfo::exists(locations.stagingRoot));
}

TEST_F(CorePermissionsTest, SetupInstallsACopyAndTheStagingDirectoryGoes) {
  // Both passes share one install root. In the second, a capable "mihomo" already lies in the
  // folder of the same digest, yet sharing still asks for setup, because it looks for its own
  // "zarv-share".
  for (const bool tun : {true, false}) {
    SCOPED_TRACE(tun ? "TUN" : "sharing");
    runner.calls.clear();
    const QString name = tun ? "mihomo" : "zarv-share";
    const QString installed = installedPath("core build 1", name);
    EXPECT_EQ(ensure(tun), installed);
    EXPECT_EQ(readFile(installed), "core build 1");

    const auto setups = runner.callsOf("pkexec");
    ASSERT_EQ(setups.size(), 1u);
    // The setup program runs in place, never from the user's staging directory.
    QStringList expected = {QFileInfo(setupPath()).canonicalFilePath(), stagingDir("core build 1") + "/" + name,
                            sha256("core build 1")};
    // Only a sharing request carries a fourth argument; a TUN request is recognised by its
    // absence.
    if (!tun) {
      expected << "sharing";
    }
    EXPECT_EQ(setups[0].arguments, expected);
    EXPECT_EQ(setups[0].options.timeout, LinuxCorePermissions::kSetupTimeLimit);
    // The staged copy gets its mode without running a command.
    EXPECT_TRUE(runner.callsOf("chmod").empty());
    // Only the folder of this digest is checked; nothing is said about the staging root above it.
    EXPECT_FALSE(QFileInfo::exists(stagingDir("core build 1")));
  }
}

TEST_F(CorePermissionsTest, PkexecRunsTheCheckedFileNotALinkToItInAWritableFolder) {
  // Anyone may swap the link in this folder for one to another program
  // between the check and the run; only the checked file itself is run.
  const QString shared = m_dir.filePath("shared");
  QDir().mkpath(shared);
  // Mode 0777 without the sticky bit lets any user replace entries in the folder. chmod is used
  // because mkpath is subject to the umask.
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
  const QString link = shared + "/zarv-core-setup";
  ASSERT_TRUE(QFile::link(setupPath(), link));
  locations.setupProgram = link;

  EXPECT_EQ(ensure(true), installedPath("core build 1"));
  const auto setups = runner.callsOf("pkexec");
  ASSERT_EQ(setups.size(), 1u);
  const QString checked = QFileInfo(setupPath()).canonicalFilePath();
  // canonicalFilePath() is empty for a file that does not exist. Without this check the comparison
  // below could rest on an empty path.
  ASSERT_FALSE(checked.isEmpty());
  EXPECT_EQ(setups[0].arguments.value(0), checked);
  EXPECT_NE(setups[0].arguments.value(0), link);
}

// The old copy is still capable and intact, but it sits under the digest of build 1. The search
// uses the digest of the core as it is now, so it is passed over.
TEST_F(CorePermissionsTest, ANewBuildOfTheCoreGetsItsOwnCopy) {
  const QString old = installedPath("core build 1");
  ASSERT_NO_FATAL_FAILURE(writeExecutable(old, "core build 1"));
  ASSERT_NO_FATAL_FAILURE(grant(old, kBothCaps));
  ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 2"));

  EXPECT_EQ(ensure(true), installedPath("core build 2"));
  const auto setups = runner.callsOf("pkexec");
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].arguments.value(2), sha256("core build 2"));

  // A copy whose contents no longer match its digest is not used either.
  ASSERT_NO_FATAL_FAILURE(writeExecutable(installedPath("core build 2"), "tampered"));
  // Forget the first setup, so that the count of 1 below belongs to the second attempt alone.
  runner.calls.clear();
  EXPECT_EQ(ensure(true), installedPath("core build 2"));
  EXPECT_EQ(runner.callsOf("pkexec").size(), 1u);
  // The setup program wrote the right contents over the altered copy under the same path.
  EXPECT_EQ(readFile(installedPath("core build 2")), "core build 2");
}

// The exit status alone does not decide. After a reported success the installed copy is examined
// again, so a setup that installs nothing, or installs a copy lacking what TUN needs, ends in the
// same text as a dismissed dialog.
TEST_F(CorePermissionsTest, ACancelledOrFailedSetupFailsWithTheKindsText) {
  struct Case {
    const char *name;
    std::function<ProcessResult(const RecordedCall &)> pkexec;
  };
  const std::vector<Case> cases = {
      {"user dismissed the dialog", [](const RecordedCall &) { return exited(126); }},
      {"not authorised", [](const RecordedCall &) { return exited(127); }},
      {"timed out",
       [](const RecordedCall &) {
         ProcessResult result = exited(-1);
         result.timedOut = true;
         return result;
       }},
      {"success reported, nothing installed", [](const RecordedCall &) { return exited(0); }},
      {"installed without capabilities",
       [this](const RecordedCall &call) { return installAsSetupWould(call, "cap_net_admin=ep"); }},
      {"installed with the capabilities permitted only",
       [this](const RecordedCall &call) { return installAsSetupWould(call, "cap_net_admin,cap_net_raw=p"); }},
  };
  for (const Case &failure : cases) {
    SCOPED_TRACE(failure.name);
    // A copy installed by the previous case must not be there when the next one starts.
    QDir(m_dir.filePath("cores")).removeRecursively();
    pkexec = failure.pkexec;
    EXPECT_EQ(failureOf(true), kTunText);
    // The staged copy stays for the next try.
    EXPECT_EQ(readFile(stagingDir("core build 1") + "/mihomo"), "core build 1");
  }
  // The last case's `pkexec` is still in place: it installs a sharing copy whose capabilities are
  // permitted but not effective, which is refused as well.
  EXPECT_EQ(failureOf(false), kSharingText);
  EXPECT_EQ(LinuxCorePermissions::message(true), kTunText);
}

// TUN needs both capabilities effective, while sharing needs only cap_net_raw: "cap_net_raw=ep"
// gives false for TUN and true for sharing. Extra capabilities do no harm. Whatever the
// capabilities, the file must belong to root, must not be writable by group or others, and must
// not carry the set-user-ID bit (04755).
TEST_F(CorePermissionsTest, OwnerModeAndCapabilitiesDecideWhetherACoreQualifies) {
  // Without a setup program a core that does not qualify fails at once.
  QFile::remove(setupPath());
  struct Case {
    uid_t owner;
    mode_t mode;
    const char *caps; // nullptr: none set
    bool tun;
    bool sharing;
  };
  const std::vector<Case> cases = {
      {0, 0755, "cap_net_admin,cap_net_raw=ep", true, true},
      {0, 0755, "cap_net_raw=ep", false, true},
      {0, 0755, "cap_net_admin=ep", false, false},
      {0, 0755, "cap_net_admin,cap_net_raw=eip", true, true},
      {0, 0755, "cap_net_admin,cap_net_raw=p", false, false},
      {0, 0755, "cap_net_admin,cap_net_raw=i", false, false},
      {0, 0755, "cap_net_admin,cap_net_raw,cap_sys_time=ep", true, true},
      {0, 0755, nullptr, false, false},
      {1000, 0755, "cap_net_admin,cap_net_raw=ep", false, false},
      {0, 0775, "cap_net_admin,cap_net_raw=ep", false, false},
      {0, 0757, "cap_net_admin,cap_net_raw=ep", false, false},
      {0, 04755, "cap_net_admin,cap_net_raw=ep", false, false},
  };
  for (const Case &check : cases) {
    // The mode appears in decimal in a failure trace: 0755 is shown as 493 and 04755 as 2541. A
    // null `caps` is replaced by text because it cannot be appended to a string.
    SCOPED_TRACE(std::to_string(check.owner) + " " + std::to_string(check.mode) + " " +
                 (check.caps ? check.caps : "(none)"));
    // The rewrite takes away the capabilities of the previous case, so the row with none set
    // really starts without any.
    ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 1"));
    ASSERT_NO_FATAL_FAILURE(grant(corePath(), check.caps, check.owner, check.mode));
    // An empty text means that a path was returned, that is, access was granted.
    EXPECT_EQ(failureOf(true).isEmpty(), check.tun);
    EXPECT_EQ(failureOf(false).isEmpty(), check.sharing);
  }
  // Neither the accepted nor the refused cores caused a command to run.
  EXPECT_TRUE(runner.calls.empty());

  // A link to a capable core qualifies like the core it leads to; a folder
  // or a missing file does not.
  ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 1"));
  ASSERT_NO_FATAL_FAILURE(grant(corePath(), kBothCaps));
  const QString link = m_dir.filePath("app/core-link");
  ASSERT_TRUE(QFile::link(corePath(), link));
  LinuxCorePermissions permissions(runner, locations);
  // The path comes back as it was given: the link is followed for the check but not replaced by
  // its target.
  EXPECT_EQ(waitForTask(permissions.ensureTunAccess(link)), link);
  const QString folder = m_dir.filePath("app/folder");
  ASSERT_TRUE(QDir().mkpath(folder));
  // Gives the folder the same mode as a good core, so the mode is not what rules it out.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  EXPECT_ANY_THROW(waitForTask(permissions.ensureTunAccess(folder)));
}

// Each `refused` step changes one thing about the setup program or its folder, and the change is
// undone before the next kind is tried. The `allowed` steps show that the restored state works, so
// a refusal is not left over from an earlier step.
TEST_F(CorePermissionsTest, ASetupProgramThatOthersCouldReplaceIsNeverRun) {
  // Every check starts with no installed copy, so setup is needed.
  const auto reset = [this] {
    QDir(m_dir.filePath("cores")).removeRecursively();
    runner.calls.clear();
  };
  const auto refused = [this, reset](const char *what) {
    SCOPED_TRACE(what);
    reset();
    EXPECT_EQ(failureOf(true), kSetupUnusable.arg(setupPath()));
    EXPECT_TRUE(runner.callsOf("pkexec").empty());
    // The log is shared by the whole process and holds lines from other tests, so only its last
    // entry is examined.
    const QStringList lines = ConnectionLog::instance().entries();
    EXPECT_TRUE(!lines.isEmpty() && lines.last().contains("Privileged core setup refused"));
  };
  const auto allowed = [this, reset](const char *what) {
    SCOPED_TRACE(what);
    reset();
    EXPECT_EQ(ensure(true), installedPath("core build 1"));
  };
  const QFile::Permissions rwxr_xr_x = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

  QFile::setPermissions(setupPath(), rwxr_xr_x | QFile::WriteGroup);
  refused("setup program writable by its group");
  QFile::setPermissions(setupPath(), rwxr_xr_x | QFile::WriteOther);
  refused("setup program writable by everyone");
  QFile::setPermissions(setupPath(), rwxr_xr_x);
  QFile::setPermissions(m_dir.filePath("app/libexec"), rwxr_xr_x | QFile::WriteOther);
  refused("its directory writable by everyone");
  // Sticky like /tmp: others may add entries but not replace this one.
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir.filePath("app/libexec")).constData(), 01777), 0);
  allowed("sticky directory");
  QFile::setPermissions(m_dir.filePath("app/libexec"), rwxr_xr_x);

  // In the product only root may own it; here the test's own user is trusted too.
  if (::getuid() == 0) {
    // 4242 is neither root nor the trusted owner. Changing the owner needs root, and so does
    // giving the file back two lines below.
    ASSERT_EQ(::chown(QFile::encodeName(setupPath()).constData(), 4242, 4242), 0);
    refused("setup program owned by another user");
    ASSERT_EQ(::chown(QFile::encodeName(setupPath()).constData(), 0, 0), 0);
  }
  allowed("root or the trusted owner, not writable by others");

  QFile::remove(setupPath());
  // Earlier steps may have left a staging root. It is removed first so that the last check proves
  // this refusal staged nothing.
  QDir(locations.stagingRoot).removeRecursively();
  refused("setup program missing");
  EXPECT_FALSE(QFileInfo::exists(locations.stagingRoot));
}

// A pkexec that is on PATH but fails to start is a process error, not a refusal. With no pkexec on
// PATH the outcome is a CoreAccessException instead, as ARefusalSaysWhatIsMissingAndWhatToDo
// shows.
TEST_F(CorePermissionsTest, FileAndCommandErrorsPassThrough) {
  // pkexec is there, yet cannot be started.
  qputenv("PATH", QFile::encodeName(pathWith({"pkexec"})));
  pkexec = [](const RecordedCall &) { return test::notStarted(); };
  LinuxCorePermissions permissions(runner, locations);
  EXPECT_THROW(waitForTask(permissions.ensureTunAccess(corePath())), ProcessException);
  // A core that does not exist is reported as a file error, and the user is not told to authorize
  // anything.
  EXPECT_THROW(waitForTask(permissions.ensureTunAccess(m_dir.filePath("app/missing-core"))), FileSystemException);
}

} // namespace

namespace {

// The permissions go (with their container) while the user answers the
// authorisation dialog. When that command ends nothing more runs; the caller
// learns that access was not granted.
TEST_F(CorePermissionsTest, PermissionsDestroyedDuringTheAuthorisationDialogRunNothingMore) {
  test::HeldProcessRunner held;
  held.next = &runner;
  // Holds back only the authorization command; other commands are not stopped on the way to it.
  held.hold = [](const RecordedCall &call) { return call.program == QLatin1String("pkexec"); };
  auto permissions = std::make_unique<LinuxCorePermissions>(held, locations);
  // Starts the task without waiting for it, so that the test can destroy its owner while it is
  // pending.
  auto access = detail::launch(permissions->ensureTunAccess(corePath()));
  ASSERT_TRUE(QTest::qWaitFor([&held] { return held.held == 1; }, test::kEventWaitMs));
  // Taken once the authorization command is being held. The same number at the end means that
  // nothing was run after it.
  const std::size_t calls = held.calls.size();
  {
    // Has to exist before reset() frees the object and until the task has ended, as the resumed
    // task is what might still touch that memory.
    test::FreedMemoryPoison poison(0xA5);
    // The object goes first and the command ends second. The other way round the task could finish
    // while its owner is still alive.
    permissions.reset();
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&access] { return access->done.isDone(); }, test::kEventWaitMs));
  }
  EXPECT_EQ(held.calls.size(), calls) << held.calls.back().commandLine().toStdString();
  // The destroyed owner shows up as a StateError, not as a CoreAccessException, so it is not
  // mistaken for a refusal by the user.
  EXPECT_THROW(access->take(), StateError);
}

// Hashing the core (tens of megabytes) and copying it to the staging folder
// happen on the program's workers: while they are held, the check is still
// pending and nothing has been run. Permissions gone meanwhile run nothing
// once the work comes back.
TEST_F(CorePermissionsTest, TheCoreIsHashedAndCopiedOnWorkers) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "permissions gone during the hash" : "permissions kept");
    runner.calls.clear();
    // The first pass installs a copy. Left in place, it would make setup unnecessary in the second
    // pass, and the absence of commands there would prove nothing.
    QDir(locations.installRoot).removeRecursively();
    auto permissions = std::make_unique<LinuxCorePermissions>(runner, locations);
    // Closed before the task is launched, so the hash cannot start, let alone finish, before the
    // checks below.
    test::WorkerPoolGate gate;
    auto access = detail::launch(permissions->ensureTunAccess(corePath()));
    // Lets the event loop run for 100 ms, which gives a check done on this thread the chance to
    // finish or start a command and so be noticed.
    QTest::qWait(100);
    EXPECT_FALSE(access->done.isDone());
    EXPECT_TRUE(runner.calls.empty());
    if (destroyed) {
      // Destroyed while the gate is still closed, so the work can only come back to an owner that
      // has gone.
      permissions.reset();
    }
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&access] { return access->done.isDone(); }, test::kEventWaitMs));
    if (destroyed) {
      EXPECT_THROW(access->take(), StateError);
      EXPECT_TRUE(runner.calls.empty());
    } else {
      EXPECT_EQ(access->take(), installedPath("core build 1"));
      EXPECT_EQ(runner.callsOf("pkexec").size(), 1u);
    }
  }
}

// Each way no request for authorisation can be shown says what is missing and
// what to do; a request that was shown and refused keeps the kind's text.
// Each is in the log with its reason, and each is a CoreAccessException, so
// that a flow trying several nodes stops at it. pkexec's answers are its own
// words (polkit 122): the same exit status 127 for a refusal, for no polkit
// service and for no agent without a terminal.
TEST_F(CorePermissionsTest, ARefusalSaysWhatIsMissingAndWhatToDo) {
  const QString pkexecMissing = "The core cannot ask for system authorization: pkexec is not installed. Install the "
                                "pkexec package (polkit), then retry.";
  const QString noAgent = "The system authorization request could not be shown: no polkit authentication agent is "
                          "running. Run Zarv in a desktop session that has one, or start one, then retry.";
  const QString noAuthority = "The core cannot ask for system authorization: the polkit service is not running. "
                              "Install and start it (the polkitd package), then retry.";
  // Contains this test's core path, so the expected text has to be built at run time.
  const QString unowned = "The core " + corePath() +
                          " has the capabilities it needs, but not the owner and mode they require. Make root its "
                          "owner and set its mode to 755, then retry.";
  // Builds a scripted `pkexec` that ends with the given status and error output. Only the pointer
  // to the text is captured, which is enough because the callers pass string literals.
  const auto pkexecSays = [](int code, const char *said) {
    return [code, said](const RecordedCall &) {
      ProcessResult result = exited(code);
      result.standardError = said;
      return result;
    };
  };
  const char *const noAgentFound = "Error executing command as another user: No authentication agent found.\n";
  const char *const noTextualAgent =
      "Error creating textual authentication agent: Error opening current controlling terminal for the process "
      "(`/dev/tty'): No such device or address (polkit-error-quark)\n";
  const char *const noPolkitService =
      "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n";
  const char *const notAuthorized =
      "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n";
  const char *const dismissed = "Error executing command as another user: Request dismissed\n";
  // `arrange` sets the scene for one case, `told` is the full English text the user gets, and
  // `logged` is a fragment that must appear in the log lines the attempt adds.
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QString told;
    QString logged;
  };
  // Status 127 stands for several causes here, so the error output has to tell them apart: "No
  // authentication agent found" leads to the advice about an agent, "Error getting authority" to
  // the advice about the service, and "Not authorized" keeps the general text.
  const std::vector<Case> cases = {
      {"setup program missing", [this] { QFile::remove(setupPath()); }, kSetupUnusable.arg(setupPath()),
       "does not exist"},
      {"pkexec not installed",
       [this] {
         // An empty folder as the whole PATH, so no pkexec can be found.
         qputenv("PATH", QFile::encodeName(pathWith({})));
         pkexec = [](const RecordedCall &) { return test::notStarted(); };
       },
       pkexecMissing, "pkexec cannot be started: No such file or directory"},
      {"no authentication agent", [&] { pkexec = pkexecSays(127, noAgentFound); }, noAgent,
       "No authentication agent found"},
      {"no agent and no terminal", [&] { pkexec = pkexecSays(127, noTextualAgent); }, noAgent,
       "Error creating textual authentication agent"},
      {"no polkit service", [&] { pkexec = pkexecSays(127, noPolkitService); }, noAuthority,
       "Error getting authority"},
      {"not authorised", [&] { pkexec = pkexecSays(127, notAuthorized); }, kTunText, "Not authorized"},
      {"request dismissed", [&] { pkexec = pkexecSays(126, dismissed); }, kTunText, "exit status 126"},
      {"capable core owned by its user, no setup program",
       [this] {
         // A core with the right capabilities but the wrong owner or mode gets advice of its own,
         // because correcting those makes setup unnecessary. That advice also takes the place of
         // the agent and service texts in the cases below.
         grant(corePath(), kBothCaps, 1000, 0755);
         QFile::remove(setupPath());
       },
       unowned, "owner 1000 and mode 755"},
      {"capable core writable by its group, no agent",
       [&] {
         grant(corePath(), kBothCaps, 0, 0775);
         pkexec = pkexecSays(127, noAgentFound);
       },
       unowned, "owner 0 and mode 775"},
      {"capable core owned by its user, no agent and no terminal",
       [&] {
         grant(corePath(), kBothCaps, 1000, 0755);
         pkexec = pkexecSays(127, noTextualAgent);
       },
       unowned, "owner 1000 and mode 755"},
      {"capable core owned by its user, no polkit service",
       [&] {
         grant(corePath(), kBothCaps, 1000, 0755);
         pkexec = pkexecSays(127, noPolkitService);
       },
       unowned, "Error getting authority"},
      {"capable core owned by its user, request dismissed",
       [&] {
         // Here the request was shown and the user declined it, so the general text stays. The
         // owner and mode are still written to the log.
         grant(corePath(), kBothCaps, 1000, 0755);
         pkexec = pkexecSays(126, dismissed);
       },
       kTunText, "owner 1000 and mode 755"},
  };
  // Kept because one case replaces PATH; every case starts by putting it back.
  const QByteArray userPath = qgetenv("PATH");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("PATH", userPath);
    // Undoes what the previous case did: the core loses its capabilities, a removed setup program
    // returns, and installed copies go. The core's owner is not reset, so a case that depends on
    // it sets it through grant().
    ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 1"));
    ASSERT_NO_FATAL_FAILURE(writeExecutable(setupPath(), "#!/bin/sh\nexit 1\n"));
    QDir(m_dir.filePath("cores")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // The log already holds lines from earlier cases. Only those from this index on are searched
    // for the reason.
    const std::size_t logged = ConnectionLog::instance().entries().size();
    QString raw;
    try {
      ensure(true);
      // Records the failure without leaving the loop. `raw` then stays empty and the remaining
      // cases still run.
      ADD_FAILURE() << "access was granted";
    } catch (const CoreAccessException &error) {
      raw = error.message();
    }
    EXPECT_EQ(userMessage(raw, QStringLiteral("en")), c.told);
    // Plain words in every language, none left in another one.
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString shown = userMessage(raw, language.code);
      // A text in another language that equals the English one counts as untranslated. English
      // itself is exempt, and so are the cases with the general text.
      EXPECT_TRUE(language.code == "en" || c.told == kTunText || shown != c.told) << language.code.toStdString();
      EXPECT_FALSE(shown.contains("execvp") || shown.contains("Exception")) << shown.toStdString();
    }
    const QString lines = ConnectionLog::instance().entries().mid(static_cast<qsizetype>(logged)).join('\n');
    EXPECT_TRUE(lines.contains(c.logged)) << lines.toStdString();
  }
}

// Uses no fixture, so it also runs without root.
TEST(CorePermissionsText, FollowsTheInterfaceLanguage) {
  AppI18n::setActiveLanguage("zh");
  EXPECT_EQ(LinuxCorePermissions::message(true), "TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
  EXPECT_EQ(LinuxCorePermissions::message(false), "网络共享需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
  AppI18n::setActiveLanguage("de");
  EXPECT_TRUE(LinuxCorePermissions::message(true).startsWith("TUN erfordert eine Systemautorisierung."));
  EXPECT_TRUE(LinuxCorePermissions::message(false).startsWith("Die Netzwerkfreigabe erfordert"));
  // The active language is shared by the process. It has to return to English because another test
  // compares message(true) with the English text.
  AppI18n::setActiveLanguage("en");
  EXPECT_EQ(LinuxCorePermissions::message(false), kSharingText);
}

} // namespace
