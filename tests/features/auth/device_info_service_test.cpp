/*
 * Checks the device payload, the architecture mapping and the os-release parser. The payload tests
 * put a fake keyring under a SecureStorage, hand that to a DeviceInfoService and run
 * buildPayload() to its end with waitForTask, so an exception inside the task surfaces in the
 * test. Sources are fixed where exact text is compared; the last test leaves them at their
 * defaults and compares with what the running machine reports.
 */
#include "features/auth/services/device_info_service.h"

#include "base/async/async.h"
#include "support/keyring_test_support.h"
#include "base/storage/keyring_exception.h"
#include "base/storage/secure_storage.h"
#include "platform/linux/linux_device_info.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zarv;
using zarv::test::FakeKeyring;

namespace {

// Constants replace what differs between machines, so the whole payload can be compared as text. A
// test that needs a missing value takes this set and replaces single members.
DeviceInfoSources fixedSources() {
  DeviceInfoSources sources;
  sources.hostName = [] { return QStringLiteral("desk-01"); };
  sources.prettyName = [] { return std::optional<QString>(QStringLiteral("Debian GNU/Linux 12 (bookworm)")); };
  sources.operatingSystemVersion = [] { return QStringLiteral("Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC"); };
  sources.runtimeVersion = [] { return QStringLiteral("x86_64-little_endian-lp64"); };
  sources.packageInfo = [] {
    return std::optional<PackageInfo>(PackageInfo{QStringLiteral("1.0.461"), QStringLiteral("461")});
  };
  return sources;
}

// Truncation lets one name be reused for several texts. The QFile closes when the function
// returns, which flushes the text before the caller hands the path to the parser.
QString writeFile(const QString &name, const QByteArray &text) {
  const QString path = QDir(zarv::test::scratchDir()).filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(text);
  return path;
}

} // namespace

TEST(DeviceInfoService, PayloadHoldsExactlyTheReportKeysInOrder) {
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->entries[QStringLiteral("device_id")] = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f");
  SecureStorage storage(keyring);
  DeviceInfoService service(storage, fixedSources());
  const OrderedJson payload = waitForTask(service.buildPayload());
  // Comparing the dumped text pins the order of the keys as well as their values. The j delimiter
  // is needed because the model ends in a parenthesis followed by a quote, which would close a
  // plain raw string early.
  EXPECT_EQ(json::dumpCompact(payload),
            R"j({"platform":"linux","device_id":"5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f",)j"
            R"j("install_id":"5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f","device_name":"desk-01",)j"
            R"j("model":"Debian GNU/Linux 12 (bookworm)","os_version":"Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC",)j"
            R"j("arch":"x86_64","app_version":"1.0.461","build_number":"461"})j");
}

TEST(DeviceInfoService, FallsBackWhenPlatformInformationIsMissing) {
  auto keyring = std::make_shared<FakeKeyring>();
  SecureStorage storage(keyring);
  DeviceInfoSources sources = fixedSources();
  sources.prettyName = [] { return std::optional<QString>(); };
  // A package source that throws must not fail the payload: the version becomes 0.0.0 and the
  // build number empty. The return type is spelled out because a body that only throws would
  // deduce void.
  sources.packageInfo = []() -> std::optional<PackageInfo> { throw std::runtime_error("no package"); };
  DeviceInfoService service(storage, sources);
  const OrderedJson payload = waitForTask(service.buildPayload());
  EXPECT_EQ(payload["model"], "linux");
  EXPECT_EQ(payload["app_version"], "0.0.0");
  EXPECT_EQ(payload["build_number"], "");
  // The id was created on first use, stored, and sent under both keys.
  const QString created = keyring->entries.at(QStringLiteral("device_id"));
  EXPECT_TRUE(zarv::test::isDeviceId(created));
  EXPECT_EQ(payload["device_id"], created.toStdString());
  EXPECT_EQ(payload["install_id"], created.toStdString());
}

TEST(DeviceInfoService, AKeyringFailureFailsTheReport) {
  auto keyring = std::make_shared<FakeKeyring>();
  // Unlike missing platform information, an unreadable id has no fallback: the error passes
  // through the payload task to the caller.
  keyring->failReads.push_back(QStringLiteral("locked"));
  SecureStorage storage(keyring);
  DeviceInfoService service(storage, fixedSources());
  EXPECT_THROW(waitForTask(service.buildPayload()), KeyringException);
}

TEST(DeviceInfoService, ArchitectureFromTheRuntimeVersion) {
  // Matching ignores case (AArch64 gives arm64) and finds a name inside longer text (the quoted
  // linux_x64 gives x86_64). A 64 alone is not enough: riscv64 stays unknown, as does empty text.
  const std::pair<const char *, const char *> cases[] = {
      {"arm64-little_endian-lp64", "arm64"},     {"AArch64 build", "arm64"},
      {"x86_64-little_endian-lp64", "x86_64"},   {"on \"linux_x64\"", "x86_64"},
      {"riscv64-little_endian-lp64", "unknown"}, {"", "unknown"},
  };
  for (const auto &[text, arch] : cases) {
    EXPECT_EQ(DeviceInfoService::archOf(QString::fromLatin1(text)), QString::fromLatin1(arch)) << text;
  }
}

TEST(LinuxDeviceInfo, PrettyNameFromOsRelease) {
  struct Case {
    const char *name;
    QByteArray text;
    QString expected;
  };
  // Quotes are stripped and backslash escapes undone, so an escaped dollar sign stays as a plain
  // one. A commented line is passed over. A readable file without the key gives "Linux", unlike
  // the missing file below.
  const std::vector<Case> cases = {
      {"double quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       QStringLiteral("Debian GNU/Linux 12 (bookworm)")},
      {"single quoted", "PRETTY_NAME='Arch Linux'\n", QStringLiteral("Arch Linux")},
      {"unquoted", "PRETTY_NAME=Gentoo\n", QStringLiteral("Gentoo")},
      {"escapes", "PRETTY_NAME=\"My \\\"Box\\\" \\\\ \\$HOME\"\n", QStringLiteral("My \"Box\" \\ $HOME")},
      {"utf-8 and comments", "# PRETTY_NAME=\"no\"\nPRETTY_NAME=\"Système\"\n", QStringLiteral("Système")},
      {"no pretty name", "NAME=Something\n", QStringLiteral("Linux")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile(QStringLiteral("os-release"), c.text);
    EXPECT_EQ(LinuxDeviceInfo::prettyName({path}), c.expected);
  }
  const QString missing = QDir(zarv::test::scratchDir()).filePath(QStringLiteral("missing-os-release"));
  // With no file to read the result is empty rather than a default text, which leaves room for the
  // service's own "linux".
  EXPECT_EQ(LinuxDeviceInfo::prettyName({missing}), std::nullopt);
  const QString fallback = writeFile(QStringLiteral("usr-lib-os-release"), "PRETTY_NAME=\"Fallback\"\n");
  EXPECT_EQ(LinuxDeviceInfo::prettyName({missing, fallback}), QStringLiteral("Fallback"));
}

// The platform's own sources on this machine.
TEST(DeviceInfoService, DescribesThisMachine) {
  auto keyring = std::make_shared<FakeKeyring>();
  SecureStorage storage(keyring);
  DeviceInfoService service(storage);
  const OrderedJson payload = waitForTask(service.buildPayload());
  EXPECT_EQ(payload.size(), 9u);
  EXPECT_EQ(payload["device_name"], QSysInfo::machineHostName().toStdString());
  EXPECT_EQ(QString::fromStdString(payload["os_version"].get<std::string>()),
            LinuxDeviceInfo::operatingSystemVersion());
  EXPECT_TRUE(QString::fromStdString(payload["os_version"].get<std::string>()).startsWith(QStringLiteral("Linux ")));
  EXPECT_EQ(payload["arch"], DeviceInfoService::archOf(QSysInfo::buildAbi()).toStdString());
  const auto expectedModel = LinuxDeviceInfo::prettyName();
  EXPECT_EQ(payload["model"], expectedModel.value_or(QStringLiteral("linux")).toStdString());
  // The literal name is checked only where the file holds exactly that line; on other systems the
  // comparison with prettyName() above has to do.
  if (QFile::exists(QStringLiteral("/etc/os-release"))) {
    QFile osRelease(QStringLiteral("/etc/os-release"));
    ASSERT_TRUE(osRelease.open(QIODevice::ReadOnly));
    const QByteArray text = osRelease.readAll();
    if (text.contains("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"")) {
      EXPECT_EQ(payload["model"], "Debian GNU/Linux 12 (bookworm)");
    }
  }
  EXPECT_FALSE(payload["app_version"].get<std::string>().empty());
}
