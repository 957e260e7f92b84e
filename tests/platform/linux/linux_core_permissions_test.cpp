// Finding or installing a capability-enabled copy of a core. `stat`, `getcap`
// and `pkexec` are scripted; the scripted pkexec does what the setup program
// does: checks the digest it is given and installs the copy.

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/process_exception.h"
#include "support/freed_memory_poison.h"
#include "support/held_process_runner.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <unistd.h>

using namespace zarv;
using zarv::test::exited;
using zarv::test::RecordedCall;
using zarv::test::ScriptedProcessRunner;

namespace {

const QString kTunText = "TUN requires system authorization. Allow the request or install the complete DEB package, "
                         "then retry.";
const QString kSharingText = "Network sharing requires system authorization. Allow the request or install the "
                             "complete DEB package, then retry.";
const QString kBothCaps = " cap_net_admin,cap_net_raw=ep\n";

QString sha256(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class CorePermissionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    for (const char *folder : {"app", "app/libexec"}) {
      QDir().mkpath(m_dir.filePath(folder));
      QFile::setPermissions(m_dir.filePath(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther);
    }
    ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 1"));
    ASSERT_NO_FATAL_FAILURE(writeExecutable(setupPath(), "#!/bin/sh\nexit 1\n"));

    locations.setupProgram = setupPath();
    locations.installRoot = m_dir.filePath("cores") + "/";
    locations.stagingRoot = m_dir.filePath("support/core-setup");
    locations.trustedOwner = ::getuid();

    runner.setScript([this](const RecordedCall &call) -> std::optional<ProcessResult> {
      const QString path = call.arguments.value(call.arguments.size() - 1);
      if (call.program == "stat") {
        if (!statWorks) {
          return test::notStarted();
        }
        return exited(0, (owner.count(path) ? owner[path] : (capabilities.count(path) ? "0 755" : "1000 755")).toUtf8() +
                             "\n");
      }
      if (call.program == "getcap") {
        return capabilities.count(path) ? exited(0, (path + capabilities[path]).toUtf8()) : exited(0);
      }
      if (call.program == "pkexec") {
        return pkexec(call);
      }
      return exited(127);
    });
    pkexec = [this](const RecordedCall &call) { return installAsSetupWould(call, kBothCaps); };
  }

  QString corePath() const { return m_dir.filePath("app/mihomo"); }
  QString setupPath() const { return m_dir.filePath("app/libexec/zarv-core-setup"); }
  QString installedPath(const QByteArray &contents, const QString &name = "mihomo") const {
    return locations.installRoot + sha256(contents) + "/" + name;
  }
  QString stagingDir(const QByteArray &contents) const { return locations.stagingRoot + "/" + sha256(contents); }

  static void writeExecutable(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  }
  static QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // What the privileged setup program does: copy the staged program to the
  // install root after checking it against the digest it was given.
  ProcessResult installAsSetupWould(const RecordedCall &call, const QString &granted) {
    const QString staged = call.arguments.value(1);
    const QString digest = call.arguments.value(2);
    const QByteArray bytes = readFile(staged);
    if (sha256(bytes) != digest) {
      return exited(1);
    }
    const QString name = call.arguments.value(3) == "sharing" ? "zarv-share" : "mihomo";
    const QString target = locations.installRoot + digest + "/" + name;
    writeExecutable(target, bytes);
    capabilities[target] = granted;
    return exited(0);
  }

  QString ensure(bool tun) {
    LinuxCorePermissions permissions(runner, locations);
    return waitForTask(tun ? permissions.ensureTunAccess(corePath()) : permissions.ensureSharingAccess(corePath()));
  }
  // The failure text, or an empty text when a path was returned.
  QString failureOf(bool tun) {
    try {
      ensure(tun);
      return QString();
    } catch (const StateError &error) {
      return error.message();
    }
  }

  QTemporaryDir m_dir{test::scratchDir() + "/caps-XXXXXX"};
  LinuxCorePermissions::Locations locations;
  ScriptedProcessRunner runner;
  // Paths that `getcap` reports, with what follows the path; they also pass `stat`.
  std::map<QString, QString> capabilities;
  std::map<QString, QString> owner;
  bool statWorks = true;
  std::function<ProcessResult(const RecordedCall &)> pkexec;
};

TEST_F(CorePermissionsTest, ACoreThatAlreadyCarriesTheCapabilitiesIsUsedInPlace) {
  capabilities[corePath()] = kBothCaps;
  EXPECT_EQ(ensure(true), corePath());
  ASSERT_EQ(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[0].commandLine(), "stat -c %u %a " + corePath());
  EXPECT_EQ(runner.calls[1].commandLine(), "getcap " + corePath());
  for (const auto &call : runner.calls) {
    EXPECT_EQ(call.options.timeout, LinuxCorePermissions::kInspectTimeLimit);
  }
}

TEST_F(CorePermissionsTest, AnInstalledCopyOfTheSameBuildIsUsedWithoutSetup) {
  const QString installed = installedPath("core build 1");
  ASSERT_NO_FATAL_FAILURE(writeExecutable(installed, "core build 1"));
  capabilities[installed] = kBothCaps;
  EXPECT_EQ(ensure(true), installed);
  EXPECT_TRUE(runner.callsOf("pkexec").empty());
  EXPECT_FALSE(QFileInfo::exists(locations.stagingRoot));
}

TEST_F(CorePermissionsTest, SetupInstallsACopyAndTheStagingDirectoryGoes) {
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
    if (!tun) {
      expected << "sharing";
    }
    EXPECT_EQ(setups[0].arguments, expected);
    EXPECT_EQ(setups[0].options.timeout, LinuxCorePermissions::kSetupTimeLimit);
    EXPECT_TRUE(runner.callsOf("chmod").empty());
    EXPECT_FALSE(QFileInfo::exists(stagingDir("core build 1")));
  }
}

TEST_F(CorePermissionsTest, PkexecRunsTheCheckedFileNotALinkToItInAWritableFolder) {
  // Anyone may swap the link in this folder for one to another program
  // between the check and the run; only the checked file itself is run.
  const QString shared = m_dir.filePath("shared");
  QDir().mkpath(shared);
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
  const QString link = shared + "/zarv-core-setup";
  ASSERT_TRUE(QFile::link(setupPath(), link));
  locations.setupProgram = link;

  EXPECT_EQ(ensure(true), installedPath("core build 1"));
  const auto setups = runner.callsOf("pkexec");
  ASSERT_EQ(setups.size(), 1u);
  const QString checked = QFileInfo(setupPath()).canonicalFilePath();
  ASSERT_FALSE(checked.isEmpty());
  EXPECT_EQ(setups[0].arguments.value(0), checked);
  EXPECT_NE(setups[0].arguments.value(0), link);
}

TEST_F(CorePermissionsTest, ANewBuildOfTheCoreGetsItsOwnCopy) {
  const QString old = installedPath("core build 1");
  ASSERT_NO_FATAL_FAILURE(writeExecutable(old, "core build 1"));
  capabilities[old] = kBothCaps;
  ASSERT_NO_FATAL_FAILURE(writeExecutable(corePath(), "core build 2"));

  EXPECT_EQ(ensure(true), installedPath("core build 2"));
  const auto setups = runner.callsOf("pkexec");
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].arguments.value(2), sha256("core build 2"));

  // A copy whose contents no longer match its digest is not used either.
  ASSERT_NO_FATAL_FAILURE(writeExecutable(installedPath("core build 2"), "tampered"));
  runner.calls.clear();
  EXPECT_EQ(ensure(true), installedPath("core build 2"));
  EXPECT_EQ(runner.callsOf("pkexec").size(), 1u);
  EXPECT_EQ(readFile(installedPath("core build 2")), "core build 2");
}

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
       [this](const RecordedCall &call) { return installAsSetupWould(call, " cap_net_admin=ep\n"); }},
  };
  for (const Case &failure : cases) {
    SCOPED_TRACE(failure.name);
    QDir(m_dir.filePath("cores")).removeRecursively();
    capabilities.clear();
    pkexec = failure.pkexec;
    EXPECT_EQ(failureOf(true), kTunText);
    // The staged copy stays for the next try.
    EXPECT_EQ(readFile(stagingDir("core build 1") + "/mihomo"), "core build 1");
  }
  EXPECT_EQ(failureOf(false), kSharingText);
  EXPECT_EQ(LinuxCorePermissions::message(true), kTunText);
}

TEST_F(CorePermissionsTest, OwnerModeAndCapabilitiesDecideWhetherACoreQualifies) {
  // Without a setup program a core that does not qualify fails at once.
  QFile::remove(setupPath());
  struct Case {
    const char *owner;
    const char *getcap; // nullptr: getcap prints nothing
    bool tun;
    bool sharing;
  };
  const std::vector<Case> cases = {
      {"0 755", " cap_net_admin,cap_net_raw=ep\n", true, true},
      {"0 755", " cap_net_raw=ep\n", false, true},
      {"0 755", " cap_net_admin=ep\n", false, false},
      {"0 755", " cap_net_admin,cap_net_raw=eip\n", false, false},
      {"0 755", nullptr, false, false},
      {"1000 755", " cap_net_admin,cap_net_raw=ep\n", false, false},
      {"0 775", " cap_net_admin,cap_net_raw=ep\n", false, false},
  };
  for (const Case &check : cases) {
    SCOPED_TRACE(std::string(check.owner) + (check.getcap ? check.getcap : " (none)"));
    capabilities.clear();
    owner[corePath()] = check.owner;
    if (check.getcap) {
      capabilities[corePath()] = check.getcap;
    }
    EXPECT_EQ(failureOf(true).isEmpty(), check.tun);
    EXPECT_EQ(failureOf(false).isEmpty(), check.sharing);
  }
  // `stat` that cannot run counts as lacking the capabilities.
  owner.clear();
  capabilities[corePath()] = kBothCaps;
  statWorks = false;
  EXPECT_EQ(failureOf(true), kTunText);
  EXPECT_TRUE(runner.callsOf("pkexec").empty());
}

TEST_F(CorePermissionsTest, ASetupProgramThatOthersCouldReplaceIsNeverRun) {
  // Every check starts with no installed copy, so setup is needed.
  const auto reset = [this] {
    QDir(m_dir.filePath("cores")).removeRecursively();
    capabilities.clear();
    runner.calls.clear();
  };
  const auto refused = [this, reset](const char *what) {
    SCOPED_TRACE(what);
    reset();
    EXPECT_EQ(failureOf(true), kTunText);
    EXPECT_TRUE(runner.callsOf("pkexec").empty());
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
    ASSERT_EQ(::chown(QFile::encodeName(setupPath()).constData(), 4242, 4242), 0);
    refused("setup program owned by another user");
    ASSERT_EQ(::chown(QFile::encodeName(setupPath()).constData(), 0, 0), 0);
  }
  allowed("root or the trusted owner, not writable by others");

  QFile::remove(setupPath());
  QDir(locations.stagingRoot).removeRecursively();
  refused("setup program missing");
  EXPECT_FALSE(QFileInfo::exists(locations.stagingRoot));
}

TEST_F(CorePermissionsTest, FileAndCommandErrorsPassThrough) {
  pkexec = [](const RecordedCall &) { return test::notStarted(); };
  LinuxCorePermissions permissions(runner, locations);
  EXPECT_THROW(waitForTask(permissions.ensureTunAccess(corePath())), ProcessException);
  EXPECT_THROW(waitForTask(permissions.ensureTunAccess(m_dir.filePath("app/missing-core"))), FileSystemException);
}

} // namespace

namespace {

// The permissions go (with their container) while the user answers the
// authorisation dialog or a check runs. When that command ends nothing more
// runs; the caller learns that access was not granted, or gets the copy the
// setup installed when only the last check was left.
TEST_F(CorePermissionsTest, PermissionsDestroyedDuringACommandRunNothingMore) {
  struct Case {
    const char *name;
    const char *program;
    bool granted;
  };
  for (const Case &c : {Case{"the authorisation dialog", "pkexec", false}, Case{"the owner check", "stat", false},
                        Case{"the check of the installed copy", "getcap", true}}) {
    SCOPED_TRACE(c.name);
    QDir(locations.installRoot).removeRecursively();
    test::HeldProcessRunner held;
    held.next = &runner;
    held.hold = [&c](const RecordedCall &call) { return call.program == QLatin1String(c.program); };
    auto permissions = std::make_unique<LinuxCorePermissions>(held, locations);
    auto access = detail::launch(permissions->ensureTunAccess(corePath()));
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held.held == 1; }, 5000));
    const std::size_t calls = held.calls.size();
    {
      test::FreedMemoryPoison poison(0xA5);
      permissions.reset();
      held.release();
      ASSERT_TRUE(QTest::qWaitFor([&access] { return access->done.isDone(); }, 5000));
    }
    EXPECT_EQ(held.calls.size(), calls) << held.calls.back().commandLine().toStdString();
    if (c.granted) {
      EXPECT_EQ(access->take(), installedPath("core build 1"));
    } else {
      EXPECT_THROW(access->take(), StateError);
    }
  }
}

TEST(CorePermissionsText, FollowsTheInterfaceLanguage) {
  AppI18n::setActiveLanguage("zh");
  EXPECT_EQ(LinuxCorePermissions::message(true), "TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
  EXPECT_EQ(LinuxCorePermissions::message(false), "网络共享需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。");
  AppI18n::setActiveLanguage("de");
  EXPECT_TRUE(LinuxCorePermissions::message(true).startsWith("TUN erfordert eine Systemautorisierung."));
  EXPECT_TRUE(LinuxCorePermissions::message(false).startsWith("Die Netzwerkfreigabe erfordert"));
  AppI18n::setActiveLanguage("en");
  EXPECT_EQ(LinuxCorePermissions::message(false), kSharingText);
}

} // namespace
