#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_toolkit.h"
#include "support/test_environment.h"
#include "deployment_fixture.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace zarv {
namespace {

TEST(DeploymentShellQuoteTest, ApostrophesEndAndReopenTheWord) {
  EXPECT_EQ(deploymentShellQuote(QStringLiteral("plain $(x) `y`")), "'plain $(x) `y`'");
  EXPECT_EQ(deploymentShellQuote(QStringLiteral("it's")), "'it'\"'\"'s'");
  EXPECT_EQ(deploymentShellQuote(QString()), "''");
  // The shell reads every quoted text back as exactly one word.
  for (const QString &text : {QStringLiteral("a'b\"c"), QStringLiteral("-x\n$(id)`id`;|&"), QStringLiteral("''")}) {
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + deploymentShellQuote(text)});
    shell.waitForFinished();
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), text + QLatin1Char('|'));
  }
}

TEST(DeploymentKeysTest, ReadsBothLabelStyles) {
  EXPECT_EQ(parseDeploymentKeys(QStringLiteral("Private key: AAA\nPublic key: BBB\n")),
            (std::pair{QStringLiteral("AAA"), QStringLiteral("BBB")}));
  EXPECT_EQ(parseDeploymentKeys(QStringLiteral("PrivateKey: CCC\nPassword: DDD\nHash32: EEE")),
            (std::pair{QStringLiteral("CCC"), QStringLiteral("DDD")}));
  EXPECT_THROW(parseDeploymentKeys(QStringLiteral("PrivateKey: CCC")), FormatException);
}

TEST(DeploymentCommandsTest, ApplyDigestAndFirewallArguments) {
  EXPECT_TRUE(DeploymentCommands::applyExpected(QStringLiteral("missing")).startsWith(
      QLatin1String("ZARV_EXPECTED_SHA256=missing\nset -eu\n")));
  EXPECT_TRUE(DeploymentCommands::applyMetadataOnly(QString(64, QLatin1Char('a')))
                  .startsWith(QLatin1String("ZARV_METADATA_ONLY=1\nZARV_EXPECTED_SHA256=aaaa")));
  for (const QString &bad : {QStringLiteral("MISSING"), QString(63, QLatin1Char('a')), QString(64, QLatin1Char('A')),
                             QString(63, QLatin1Char('a')) + QStringLiteral("\n")}) {
    EXPECT_THROW(DeploymentCommands::applyExpected(bad), ArgumentError);
  }
  EXPECT_EQ(DeploymentCommands::firewall(443).count(QLatin1Char('\n')), 0);
  const QStringList both = DeploymentCommands::firewall(443, true, true).split(QLatin1Char('\n'));
  ASSERT_EQ(both.size(), 2);
  EXPECT_TRUE(both[0].contains(QLatin1String("443/tcp")));
  EXPECT_TRUE(both[1].contains(QLatin1String("443/udp")));
  EXPECT_TRUE(DeploymentCommands::firewall(443, false, false).isEmpty());
  EXPECT_THROW(DeploymentCommands::firewall(0), ArgumentError);
  EXPECT_THROW(DeploymentCommands::firewall(65536), ArgumentError);
}

TEST(DeploymentCommandsTest, CertificateCommandAndInput) {
  DeploymentServer server = test::fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  server.tlsFingerprint = QString(64, QLatin1Char('f'));
  EXPECT_TRUE(DeploymentCommands::certificates(server).endsWith(
      QStringLiteral(" -- 'selfsigned' 'vpn.example.com' '' '' '' '") + server.tlsFingerprint + QLatin1Char('\'')));
  EXPECT_FALSE(DeploymentCommands::certificateInput(server).has_value());

  server.tlsMode = QStringLiteral("existing");
  server.tlsSource = QStringLiteral("local");
  server.tlsCertPem = QStringLiteral("CERT");
  server.tlsKeyPem = QStringLiteral("KEY");
  const QString command = DeploymentCommands::certificates(server);
  EXPECT_TRUE(command.endsWith(QStringLiteral(" -- 'upload' 'vpn.example.com' '' '' '' ''")));
  // The private key travels on standard input only.
  EXPECT_FALSE(command.contains(QLatin1String("S0VZ")));
  EXPECT_EQ(DeploymentCommands::certificateInput(server).value(), "Q0VSVA==\nS0VZ\n");
}

TEST(DeploymentCommandsTest, InstallerNeedsAPinnedChecksum) {
  EXPECT_THROW(DeploymentCommands::installXray(QString()), ArgumentError);
  EXPECT_THROW(DeploymentCommands::installXray(QStringLiteral("abc")), ArgumentError);
  EXPECT_THROW(DeploymentCommands::installXray(QString(64, QLatin1Char('a')), QStringLiteral("http://x/i.sh")),
               ArgumentError);
  const QString command = DeploymentCommands::installXray(QString(64, QLatin1Char('a')));
  EXPECT_TRUE(command.startsWith(QStringLiteral("ZARV_INSTALLER_URL='") + QLatin1String(kXrayInstallerUrl) +
                                 QStringLiteral("'\nZARV_INSTALLER_SHA256=") + QString(64, QLatin1Char('a'))));
  EXPECT_EQ(setting::deploymentXrayInstallerSha256.fallback, QLatin1String(kXrayInstallerSha256));
}

// The checksum this build was configured with is the one the real command
// carries (the test program gets it straight from the configuration, not
// through the way the library does).
TEST(DeploymentCommandsTest, TheConfiguredChecksumIsTheProgramsPin) {
  const QString configured = QStringLiteral(ZARV_CONFIGURED_XRAY_INSTALLER_SHA256).trimmed().toLower();
  EXPECT_EQ(QString::fromLatin1(kXrayInstallerSha256), QStringLiteral(ZARV_CONFIGURED_XRAY_INSTALLER_SHA256));
  const DeploymentToolkit toolkit;
  if (configured.size() == 64) {
    EXPECT_TRUE(DeploymentCommands::installXray().contains(QStringLiteral("\nZARV_INSTALLER_SHA256=") + configured));
    EXPECT_TRUE(toolkit.installXrayCommand().contains(QStringLiteral("\nZARV_INSTALLER_SHA256=") + configured));
  } else {
    EXPECT_THROW(toolkit.installXrayCommand(), ArgumentError);
  }
}

TEST(DeploymentToolkitTest, InstallCommandUsesThePinFromTheSettings) {
  BoxStore store(QDir(test::scratchDir()).filePath(QStringLiteral("deployment-boxes")));
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  DeploymentToolkit toolkit(&storage);
  const QString pin(64, QLatin1Char('b'));
  storage.write(setting::deploymentXrayInstallerSha256, QString(pin).toUpper() + QLatin1Char(' '));
  EXPECT_TRUE(toolkit.installXrayCommand().contains(QStringLiteral("\nZARV_INSTALLER_SHA256=") + pin + QLatin1Char('\n')));
  // A pin that is not a SHA-256 value stops the installation before anything is sent.
  storage.write(setting::deploymentXrayInstallerSha256, QStringLiteral("skip"));
  EXPECT_THROW(toolkit.installXrayCommand(), ArgumentError);
}

} // namespace
} // namespace zarv
