// The remote scripts run under the real bash in a temporary root, with stub
// commands that record their arguments in place of systemd, Xray and the
// network tools.

#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "deployment_fixture.h"
#include "support/deployment_remote_root.h"
#include "support/test_certificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::DeploymentRemoteRoot;

// Paths are given as the scripts name them on the server; root.path() turns such a path into its
// real place under the temporary root, which Qt file classes need.
const QString kConfig = QStringLiteral("/usr/local/etc/xray/config.json");
const QString kBackup = QStringLiteral("/usr/local/etc/xray/config.json.quab4-backup");
const QString kTlsRoot = QStringLiteral("/usr/local/etc/xray/zarv-tls");

// Gives 64 lower-case hex digits. Pass the exact bytes that were written to the root: the tests
// use the result as the digest the apply scripts compare with the file on disk, so any re-encoding
// would end in exit code 33.
QString sha256(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One matching call is enough, so a command the script runs several times with different arguments
// still counts. A command that was never called gives false.
bool calledWith(const DeploymentRemoteRoot &root, const QString &name, const QString &argument) {
  for (const auto &call : root.callsOf(name)) {
    if (call.contains(argument)) {
      return true;
    }
  }
  return false;
}

TEST(DeploymentScriptsTest, PreflightAndKeys) {
  DeploymentRemoteRoot root;
  const auto preflight = root.run(DeploymentCommands::preflight());
  EXPECT_EQ(preflight.exitCode, 0) << preflight.out.toStdString();
  EXPECT_TRUE(preflight.out.startsWith(QLatin1String("Linux")));
  // With this directory gone preflight takes systemd as stopped. The passing run has to come
  // first, since both runs share the root.
  QDir(root.path(QStringLiteral("/run/systemd/system"))).removeRecursively();
  const auto stopped = root.run(DeploymentCommands::preflight());
  EXPECT_EQ(stopped.exitCode, 13);
  // The message is read from standard output, as for the snapshot and apply scripts; errors of the
  // certificate script are read from standard error instead.
  EXPECT_EQ(stopped.out.trimmed(), "systemd is not running");

  const auto keys = root.run(DeploymentCommands::keys());
  // The inner parentheses are needed: braces do not protect a comma from the preprocessor, which
  // would split the pair into two macro arguments.
  EXPECT_EQ(parseDeploymentKeys(keys.out), (std::pair{QStringLiteral("aGVsbG8"), QStringLiteral("d29ybGQ")}));
}

TEST(DeploymentScriptsTest, SnapshotMissingTooLargeAndInvalid) {
  DeploymentRemoteRoot root;
  const auto missing = root.run(DeploymentCommands::snapshot());
  EXPECT_EQ(missing.exitCode, 0);
  // A server without a configuration is a normal answer with exit code 0, not an error: the header
  // line, then the word "missing".
  EXPECT_EQ(missing.out, "ZARV_REMOTE_V1\nmissing\n");

  // The limit is 2 MiB, 2 * 1024 * 1024 = 2097152 bytes; this file is one byte over it.
  root.writeFile(kConfig, QByteArray(2097153, 'a'));
  const auto large = root.run(DeploymentCommands::snapshot());
  EXPECT_EQ(large.exitCode, 32);
  EXPECT_EQ(large.out.trimmed(), "Deployment configuration is too large");

  // Exactly at the limit is still accepted. The content is plain ASCII, so the QString length
  // equals the byte count and shows that nothing was cut off.
  root.writeFile(kConfig, QByteArray(2097152, 'a'));
  const auto limit = root.run(DeploymentCommands::snapshot());
  EXPECT_EQ(limit.exitCode, 0);
  EXPECT_EQ(DeploymentRemoteSnapshot::parse(limit.out).configText.size(), 2097152);

  // The accented letter takes two bytes in UTF-8, so the text and digest checks below would notice
  // a snapshot that damages non-ASCII bytes on the way.
  const QByteArray config = R"({"inbounds":[],"note":"é"})";
  root.writeFile(kConfig, config);
  root.setServiceActive(true);
  const auto active = DeploymentRemoteSnapshot::parse(root.run(DeploymentCommands::snapshot()).out);
  EXPECT_EQ(active.state, "active");
  EXPECT_EQ(active.configText, QString::fromUtf8(config));
  EXPECT_EQ(active.sha256, sha256(config));
  // No certificate script has run in this root, so there is no TLS mode to report.
  EXPECT_EQ(active.tlsMode, "");
  // The service is still active here: a configuration that fails the Xray test is reported as
  // "invalid" whatever the service state.
  root.setXrayTestFails(true);
  EXPECT_EQ(DeploymentRemoteSnapshot::parse(root.run(DeploymentCommands::snapshot()).out).state, "invalid");
  root.setServiceActive(false);
  // The test failure must be cleared too, or the state would stay "invalid" and hide the stopped
  // service.
  root.setXrayTestFails(false);
  EXPECT_EQ(DeploymentRemoteSnapshot::parse(root.run(DeploymentCommands::snapshot()).out).state, "inactive");
}

// The caller passes the digest of the configuration it last saw, or "missing" if there was none.
// The script compares that with the file now on disk and ends with 33 before changing anything if
// they differ, so a change made in between is not lost. The steps build on each other: v0 is
// replaced by v1, then v1 by v2.
TEST(DeploymentScriptsTest, ApplyChecksTheDigestAndKeepsTheFirstBackup) {
  DeploymentRemoteRoot root;
  root.setServiceActive(true);
  const QByteArray v0 = R"({"v":0})";
  const QByteArray v1 = R"({"v":1})";
  const QByteArray v2 = R"({"v":2})";

  // Nothing on the server yet: only "missing" is accepted.
  EXPECT_EQ(root.run(DeploymentCommands::applyExpected(sha256(v0)), v1).exitCode, 33);
  // A refused apply must not create the file either.
  EXPECT_FALSE(root.exists(kConfig));
  root.writeFile(kConfig, v0);
  // The opposite mismatch: the caller believes there is no configuration, but v0 has appeared.
  const auto stale = root.run(DeploymentCommands::applyExpected(QStringLiteral("missing")), v1);
  EXPECT_EQ(stale.exitCode, 33);
  EXPECT_EQ(stale.out.trimmed(), "Server configuration changed; test the connection and retry");
  EXPECT_EQ(root.readFile(kConfig), v0);

  // The digest describes the old content, v0; the new content, v1, goes in on standard input.
  const auto first = root.run(DeploymentCommands::applyExpected(sha256(v0)), v1);
  EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
  EXPECT_EQ(first.out.trimmed(), "active");
  EXPECT_EQ(root.readFile(kConfig), v1);
  // The comparison is exact, so a group or other bit would fail it. Qt reports the owner bits a
  // second time as User bits when the current user owns the file, hence four flags for mode 0600.
  EXPECT_EQ(QFileInfo(root.configPath()).permissions(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_TRUE(calledWith(root, QStringLiteral("chown"), QStringLiteral("root:zarvgroup")));
  EXPECT_EQ(root.readFile(kBackup), v0);

  // The expected digest has moved on to v1; passing that of v0 again would end with 33.
  EXPECT_EQ(root.run(DeploymentCommands::applyExpected(sha256(v1)), v2).exitCode, 0);
  EXPECT_EQ(root.readFile(kConfig), v2);
  EXPECT_EQ(root.readFile(kBackup), v0); // written once, never replaced
  // No temporary file is left behind.
  EXPECT_EQ(QDir(root.path(QStringLiteral("/usr/local/etc/xray"))).entryList({QStringLiteral(".zarv-*")}, QDir::Files | QDir::Hidden),
            QStringList());
}

// Rolling back means returning to the state before the apply. Without an earlier file that is no
// file at all; with one it is the same bytes again.
TEST(DeploymentScriptsTest, ApplyRollsBackWhenXrayDoesNotStart) {
  DeploymentRemoteRoot root;
  const QByteArray v0 = R"({"v":0})";
  const QByteArray v1 = R"({"v":1})";
  root.setRestartFails(true);
  const auto fresh = root.run(DeploymentCommands::applyExpected(QStringLiteral("missing")), v1);
  EXPECT_EQ(fresh.exitCode, 30);
  EXPECT_EQ(fresh.out.trimmed(), "Xray failed to start; previous configuration restored");
  // There was nothing to restore, so the new file has to be gone; leaving v1 behind would make the
  // next "missing" apply fail with 33.
  EXPECT_FALSE(root.exists(kConfig));

  root.writeFile(kConfig, v0);
  // Restarts still fail here; only the starting point differs, now with v0 in place.
  EXPECT_EQ(root.run(DeploymentCommands::applyExpected(sha256(v0)), v1).exitCode, 30);
  EXPECT_EQ(root.readFile(kConfig), v0);

  // A configuration Xray rejects is never put in place.
  root.setRestartFails(false);
  // Restarts work again by now, so exit code 23 can only come from the configuration test. The
  // digest of v0 is still right because the rollback above brought v0 back.
  root.setXrayTestFails(true);
  const auto rejected = root.run(DeploymentCommands::applyExpected(sha256(v0)), v1);
  EXPECT_EQ(rejected.exitCode, 23);
  EXPECT_TRUE(rejected.out.contains(QLatin1String("invalid configuration")));
  EXPECT_EQ(root.readFile(kConfig), v0);
}

// The new content differs from the old only by the added "zarv" object. This variant takes the
// same kind of digest as applyExpected() but must leave the running service alone.
TEST(DeploymentScriptsTest, MetadataOnlyApplyDoesNotRestart) {
  DeploymentRemoteRoot root;
  const QByteArray v0 = R"({"v":0})";
  const QByteArray v1 = R"({"v":0,"zarv":{}})";
  root.writeFile(kConfig, v0);
  const auto result = root.run(DeploymentCommands::applyMetadataOnly(sha256(v0)), v1);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.trimmed(), "metadata-updated");
  EXPECT_EQ(root.readFile(kConfig), v1);
  // Other systemctl calls are allowed; only restart and enable would disturb the service.
  for (const auto &call : root.callsOf(QStringLiteral("systemctl"))) {
    EXPECT_FALSE(call.contains(QStringLiteral("restart")));
    EXPECT_FALSE(call.contains(QStringLiteral("enable")));
  }
}

// An empty pin stands for a first deployment with no saved fingerprint; a filled one means a
// certificate made earlier is expected to be there.
DeploymentServer selfSignedServer(const QString &name, const QString &pin = QString()) {
  DeploymentServer server = test::fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  server.tlsName = name;
  server.tlsFingerprint = pin;
  return server;
}

// Only the last line is examined, so other output may precede it. The prefix "ZARV_TLS_SHA256=" is
// 16 characters long, which is why mid(16) leaves just the digest. Without the prefix the result
// is empty, and a check for 64 characters fails.
QString tlsPin(const QString &out) {
  const QString last = out.trimmed().section(QLatin1Char('\n'), -1);
  return last.startsWith(QLatin1String("ZARV_TLS_SHA256=")) ? last.mid(16) : QString();
}

// All runs share one root, and each builds on the certificate the first one made: reuse with the
// right pin, refusal with a wrong pin, refusal when the name has no saved certificate, then a new
// certificate for an address.
TEST(DeploymentScriptsTest, SelfSignedCertificateKeepsItsFingerprint) {
  DeploymentRemoteRoot root;
  const auto first = root.run(DeploymentCommands::certificates(selfSignedServer(QStringLiteral("vpn.example.test"))));
  ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
  const QString pin = tlsPin(first.out);
  ASSERT_EQ(pin.size(), 64);

  // Same name and the pin from the first run: the saved certificate has to be reused, since a
  // newly generated one would have another fingerprint.
  const auto second =
      root.run(DeploymentCommands::certificates(selfSignedServer(QStringLiteral("vpn.example.test"), pin)));
  ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
  EXPECT_EQ(tlsPin(second.out), pin);
  EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/mode")), "selfsigned\n");

  // The snapshot reports the published certificate.
  root.writeFile(kConfig, R"({"inbounds":[]})");
  const auto snapshot = DeploymentRemoteSnapshot::parse(root.run(DeploymentCommands::snapshot()).out);
  EXPECT_EQ(snapshot.tlsMode, "selfsigned");
  EXPECT_EQ(snapshot.certFingerprint, pin);
  EXPECT_EQ(snapshot.certName, "vpn.example.test");
  // The fingerprint is worked out a third way, by the C++ code from the published PEM, so script,
  // snapshot and application must agree on one value.
  EXPECT_EQ(deploymentCertificateFingerprint(QString::fromLatin1(root.readFile(kTlsRoot + QStringLiteral("/current/cert.pem")))),
            pin);

  // This pin has the right form but does not belong to the certificate saved for the name. The
  // script stops instead of publishing a certificate that contradicts the pin.
  const auto changed = root.run(
      DeploymentCommands::certificates(selfSignedServer(QStringLiteral("vpn.example.test"), QString(64, QLatin1Char('0')))));
  EXPECT_EQ(changed.exitCode, 31);
  EXPECT_EQ(changed.err.trimmed(), "Self-signed certificate fingerprint changed; restore the original certificate");
  // Saved certificates are kept per name, so the new name finds none, while the pin says one
  // should exist. Generating a replacement would silently change the fingerprint, so this is
  // refused.
  const auto lost = root.run(
      DeploymentCommands::certificates(selfSignedServer(QStringLiteral("other.example.test"), pin)));
  EXPECT_EQ(lost.exitCode, 31);
  EXPECT_TRUE(lost.err.startsWith(QLatin1String("Saved self-signed certificate is missing")));

  // An IP address gets an IP entry and the IP check.
  const auto ip = root.run(DeploymentCommands::certificates(selfSignedServer(QStringLiteral("203.0.113.7"))));
  EXPECT_EQ(ip.exitCode, 0) << ip.err.toStdString();
  // Without a pin a new certificate may be made, and it becomes the published one in place of the
  // hostname's.
  EXPECT_EQ(DeploymentRemoteSnapshot::parse(root.run(DeploymentCommands::snapshot()).out).certName, "203.0.113.7");
}

TEST(DeploymentScriptsTest, CertificateFilesFoundOnTheServerAreNeverOverwritten) {
  const QString name = QStringLiteral("vpn.example.test");
  // The self-signed directory is named after the SHA-256 of the TLS name, so the test can work out
  // the path in advance.
  const QString hash = sha256(name.toUtf8());
  {
    // A half-made self-signed directory is refused, not replaced.
    DeploymentRemoteRoot root;
    const QString saved = kTlsRoot + QStringLiteral("/selfsigned-") + hash + QStringLiteral("/cert.pem");
    // Only the certificate is written, with no key beside it; that makes the directory incomplete.
    root.writeFile(saved, "operator's certificate");
    const auto result = root.run(DeploymentCommands::certificates(selfSignedServer(name)));
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_EQ(result.err.trimmed(), "Incomplete self-signed certificate directory; restore or remove it before retrying");
    EXPECT_EQ(root.readFile(saved), "operator's certificate");
  }
  {
    // Files at the published path that were not put there as our link stay.
    DeploymentRemoteRoot root;
    const QString current = kTlsRoot + QStringLiteral("/current/cert.pem");
    // Writing a file below "current" makes it a real directory, where the script would otherwise
    // keep a symbolic link.
    root.writeFile(current, "older certificate");
    root.writeFile(kTlsRoot + QStringLiteral("/current/key.pem"), "older key");
    const auto result = root.run(DeploymentCommands::certificates(selfSignedServer(name)));
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_EQ(root.readFile(current), "older certificate");
    EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/current/key.pem")), "older key");
  }
  {
    // A file of that name is not replaced by the link either.
    DeploymentRemoteRoot root;
    root.writeFile(kTlsRoot + QStringLiteral("/current"), "bundle");
    const auto result = root.run(DeploymentCommands::certificates(selfSignedServer(name)));
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/current")), "bundle");
  }
  {
    // An existing certificate is copied into a new generation; its own files stay as they were.
    DeploymentRemoteRoot root;
    const auto certificate = test::makeTestCertificate({name});
    const QString certPath = QStringLiteral("/usr/local/etc/ssl/site.pem");
    const QString keyPath = QStringLiteral("/usr/local/etc/ssl/site.key");
    root.writeFile(certPath, certificate.certificatePem.toUtf8());
    root.writeFile(keyPath, certificate.ecKeyPem.toUtf8());
    // Taken before the script runs, so that rewriting the file with identical bytes would show up
    // too.
    const QDateTime modified = QFileInfo(root.path(certPath)).lastModified();
    DeploymentServer server = test::fixtureServer();
    server.tlsMode = QStringLiteral("existing");
    server.tlsName = name;
    server.tlsCert = certPath;
    server.tlsKey = keyPath;
    const auto first = root.run(DeploymentCommands::certificates(server));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    // Must be read before the second run, which points the link elsewhere.
    const QString firstTarget = QFileInfo(root.path(kTlsRoot + QStringLiteral("/current"))).symLinkTarget();
    // Nothing in the input has changed, yet the run makes a new generation rather than reusing the
    // first.
    const auto second = root.run(DeploymentCommands::certificates(server));
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(tlsPin(second.out), deploymentCertificateFingerprint(certificate.certificatePem));
    EXPECT_EQ(root.readFile(certPath), certificate.certificatePem.toUtf8());
    EXPECT_EQ(root.readFile(keyPath), certificate.ecKeyPem.toUtf8());
    EXPECT_EQ(QFileInfo(root.path(certPath)).lastModified(), modified);
    // The earlier generation is left in place; only the link moved.
    EXPECT_NE(QFileInfo(root.path(kTlsRoot + QStringLiteral("/current"))).symLinkTarget(), firstTarget);
    EXPECT_EQ(QFile(firstTarget + QStringLiteral("/cert.pem")).exists(), true);

    // Certificate and key are the same valid pair as before, so the name is the only possible
    // reason for the refusal.
    server.tlsName = QStringLiteral("other.example.test");
    const auto uncovered = root.run(DeploymentCommands::certificates(server));
    EXPECT_EQ(uncovered.exitCode, 31);
    EXPECT_EQ(uncovered.err.trimmed(), "Certificate does not cover the TLS hostname");
  }
}

TEST(DeploymentScriptsTest, UploadedCertificateArrivesOnStandardInput) {
  DeploymentRemoteRoot root;
  const auto certificate = test::makeTestCertificate({QStringLiteral("vpn.example.test")});
  // Made for the same name as the first, so pairing its key with the first certificate fails on
  // the key match and not on the hostname.
  const auto other = test::makeTestCertificate({QStringLiteral("vpn.example.test")});
  DeploymentServer server = test::fixtureServer();
  server.tlsMode = QStringLiteral("existing");
  server.tlsSource = QStringLiteral("local");
  server.tlsName = QStringLiteral("vpn.example.test");
  server.tlsCertPem = certificate.certificatePem;
  server.tlsKeyPem = certificate.keyPem;
  // The command and its standard input must be built from the same server value: one holds the
  // script, the other the PEM data it reads.
  const auto result =
      root.run(DeploymentCommands::certificates(server), DeploymentCommands::certificateInput(server)->toUtf8());
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
  EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/current/key.pem")), certificate.keyPem.toUtf8());
  EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/mode")), "existing\n");

  server.tlsKeyPem = other.keyPem;
  const auto mismatch =
      root.run(DeploymentCommands::certificates(server), DeploymentCommands::certificateInput(server)->toUtf8());
  EXPECT_EQ(mismatch.exitCode, 31);
  EXPECT_EQ(mismatch.err.trimmed(), "TLS certificate and key do not match");
  // A failed upload leaves the previously published key in use.
  EXPECT_EQ(root.readFile(kTlsRoot + QStringLiteral("/current/key.pem")), certificate.keyPem.toUtf8());
  // The input ends after its first line, so the key is absent. The script goes by what arrives on
  // standard input, even though server.tlsKeyPem is still set.
  const auto noKey = root.run(DeploymentCommands::certificates(server), "Q0VSVA==\n");
  EXPECT_EQ(noKey.err.trimmed(), "Missing uploaded TLS private key");
}

// Quotes, command substitutions, backticks, a line break and a leading "-":
// run by a shell, any of them would create a file in the working directory.
const QString kHostile = QStringLiteral("-x'\"$(touch pwned1)`touch pwned2`;touch pwned3\ntouch pwned4 #'");

// The names must match the touch commands in kHostile. They are relative, so a command that did
// run would leave its file directly in the root.
void expectNothingRan(const DeploymentRemoteRoot &root) {
  for (const char *marker : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(QFileInfo::exists(root.root() + QLatin1Char('/') + QLatin1String(marker))) << marker;
  }
}

// Each case puts the hostile text in one field and leaves the rest ordinary. Two things are
// checked: no embedded command ran, and where a stub is named, it received the text unchanged,
// line break included.
TEST(DeploymentScriptsTest, HostileValuesReachCommandsAsSingleArguments) {
  struct Case {
    const char *field;
    const char *mode;
    const char *stub;
    QString expectedArgument;
  };
  // The mode is chosen so that the field under test is used. The fingerprint row names no stub, so
  // it rests on the exit code and the absent marker files alone.
  const Case cases[] = {
      {"tlsName", "acme", "certbot", QStringLiteral("--domains=") + kHostile},
      {"tlsEmail", "acme", "certbot", QStringLiteral("--email=") + kHostile},
      {"tlsCert", "existing", "openssl", kHostile},
      {"tlsKey", "existing", "openssl", kHostile},
      {"tlsFingerprint", "selfsigned", "", QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // A new root for each case keeps recorded calls and marker files of one field from affecting
    // the next.
    DeploymentRemoteRoot root(true);
    DeploymentServer server = test::fixtureServer();
    server.tlsMode = QString::fromLatin1(c.mode);
    server.tlsName = QStringLiteral("vpn.example.test");
    server.tlsEmail = QStringLiteral("ops@example.test");
    server.tlsCert = QStringLiteral("/srv/cert.pem");
    server.tlsKey = QStringLiteral("/srv/key.pem");
    // Going through JSON lets the table pick the field by name; each name in the table must
    // therefore be a key that DeploymentServer reads.
    OrderedJson json = server.toJson();
    json[c.field] = kHostile.toStdString();
    server = DeploymentServer::fromJson(json);
    const auto result = root.run(DeploymentCommands::certificates(server));
    // These runs are expected to fail even when the argument arrived correctly, so the exit code
    // alone says nothing about quoting.
    EXPECT_EQ(result.exitCode, 31) << result.err.toStdString();
    expectNothingRan(root);
    if (!c.expectedArgument.isEmpty()) {
      EXPECT_TRUE(calledWith(root, QString::fromLatin1(c.stub), c.expectedArgument));
    }
  }
}

TEST(DeploymentScriptsTest, InstallerRunsOnlyWithItsPinnedChecksum) {
  DeploymentRemoteRoot root;
  // The script leaves its marker only when its first argument is "install", so the marker proves
  // both that it ran and how it was called.
  const QByteArray installer = "#!/bin/bash\n[ \"$1\" = install ] && touch installer-ran\n";
  root.setInstaller(installer);

  // The digest belongs to other text, so the downloaded script must be rejected before it is
  // executed.
  const auto tampered = root.run(DeploymentCommands::installXray(sha256("another script")));
  EXPECT_EQ(tampered.exitCode, 21);
  EXPECT_TRUE(tampered.out.contains(QLatin1String("Xray installer checksum mismatch")));
  EXPECT_FALSE(QFileInfo::exists(root.root() + QStringLiteral("/installer-ran")));

  // Same root and same script; only the digest is now the right one, so the checksum alone decides
  // between the two outcomes.
  const auto installed = root.run(DeploymentCommands::installXray(sha256(installer)));
  EXPECT_EQ(installed.exitCode, 0) << installed.out.toStdString() << installed.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(root.root() + QStringLiteral("/installer-ran")));
  EXPECT_TRUE(installed.out.contains(QLatin1String("Xray 26.3.27")));
  EXPECT_TRUE(calledWith(root, QStringLiteral("curl"), QString::fromLatin1(kXrayInstallerUrl)));
  // The downloaded file is gone afterwards.
  EXPECT_EQ(QDir(root.root()).entryList({QStringLiteral("tmp.*")}), QStringList());
}

} // namespace
} // namespace zarv
