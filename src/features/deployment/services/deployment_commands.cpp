/*
 * Builds the shell text for a deployment server and reads the key pair back from command output.
 * Nothing is run here and no state is kept: each call returns text for the caller to send. The
 * script bodies are used unchanged; values reach them as variable assignments placed in front or
 * as quoted arguments behind. A value that fails its check throws before any text is returned.
 */
#include "features/deployment/services/deployment_commands.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/deployment/services/deployment_scripts.h"

#include <QRegularExpression>
#include <QStringList>

// Given by the build (empty unless the release sets it): a build whose
// definition went astray stops here instead of shipping without the pin.
#ifndef ZARV_XRAY_INSTALLER_SHA256
#error "ZARV_XRAY_INSTALLER_SHA256 is not defined for this file: see src/features/deployment/CMakeLists.txt"
#endif

namespace zarv {

const char *const kXrayInstallerUrl =
    "https://raw.githubusercontent.com/XTLS/Xray-install/db99a5caa92dbb5f2e0e6dfab96ddc91761761e0/install-release.sh";
// The macro must expand to a string literal. This pointer is set at compile time, so the setting
// below can read it during start-up.
const char *const kXrayInstallerSha256 = ZARV_XRAY_INSTALLER_SHA256;

namespace setting {
const SettingKey<QString> deploymentXrayInstallerSha256{"deployment_xray_installer_sha256",
                                                        QString::fromLatin1(kXrayInstallerSha256)};
} // namespace setting

namespace {

// Upper-case digits and an empty string both fail.
bool isSha256(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
  return pattern.match(text).hasMatch();
}

} // namespace

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the word, adds a double-quoted quote and reopens it: it's becomes 'it'"'"'s'. Empty text
// gives '', which still counts as one argument.
QString deploymentShellQuote(const QString &text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::pair<QString, QString> parseDeploymentKeys(const QString &output) {
  QString privateKey;
  QString publicKey;
  for (const auto &line : output.split(QLatin1Char('\n'))) {
    // Only the first colon separates, so a value may contain more of them. "Public key: abc" gives
    // the label "public key" and the value "abc"; lines without a colon are skipped, and a
    // repeated label overwrites the earlier value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
      continue;
    }
    const QString label = line.left(colon).trimmed().toLower();
    const QString value = line.mid(colon + 1).trimmed();
    if (label.contains(QLatin1String("private"))) {
      privateKey = value;
    } else if (label.contains(QLatin1String("public")) || label.startsWith(QLatin1String("password"))) {
      publicKey = value;
    }
  }
  // Both halves are required, so a caller never receives an incomplete pair.
  if (privateKey.isEmpty() || publicKey.isEmpty()) {
    throw FormatException(
        AppI18n::pickCurrent(QStringLiteral("Cannot parse Xray keys"), QStringLiteral("无法解析 Xray 密钥")));
  }
  return {privateKey, publicKey};
}

QString DeploymentCommands::preflight() { return deployment_scripts::preflight(); }

QString DeploymentCommands::snapshot() { return deployment_scripts::snapshot(); }

QString DeploymentCommands::dependencies() { return deployment_scripts::dependencies(); }

QString DeploymentCommands::installXray(const QString &installerSha256, const QString &installerUrl) {
  if (!isSha256(installerSha256)) {
    // An empty or malformed pin stops here, before anything is downloaded.
    throw ArgumentError(QStringLiteral("The Xray installer checksum is not set or not a SHA-256 value"));
  }
  if (!installerUrl.startsWith(QLatin1String("https://"))) {
    throw ArgumentError(QStringLiteral("The Xray installer must be fetched over HTTPS"));
  }
  // The assignments must come before the script that follows them. The address is quoted because
  // only its prefix was checked; the checksum needs no quoting after the pattern check.
  return QStringLiteral("ZARV_INSTALLER_URL=") + deploymentShellQuote(installerUrl) +
         QStringLiteral("\nZARV_INSTALLER_SHA256=") + installerSha256 + QLatin1Char('\n') +
         deployment_scripts::installXray();
}

QString DeploymentCommands::keys() { return deployment_scripts::keys(); }

QString DeploymentCommands::version() { return QStringLiteral("xray version"); }

QString DeploymentCommands::applyExpected(const QString &expected) {
  if (expected != QLatin1String("missing") && !isSha256(expected)) {
    throw ArgumentError(QStringLiteral("Invalid configuration digest"));
  }
  // Written without quotes, since both accepted forms consist of letters and digits alone.
  return QStringLiteral("ZARV_EXPECTED_SHA256=") + expected + QLatin1Char('\n') + deployment_scripts::apply();
}

// Adds one more assignment in front and leaves the digest check, with its exception, to
// applyExpected().
QString DeploymentCommands::applyMetadataOnly(const QString &expected) {
  return QStringLiteral("ZARV_METADATA_ONLY=1\n") + applyExpected(expected);
}

QString DeploymentCommands::firewall(int port, bool tcp, bool udp) {
  if (port < 1 || port > 65535) {
    throw ArgumentError(QStringLiteral("Invalid port: %1").arg(port));
  }
  QStringList lines;
  // Port 443 with both protocols wanted gives two lines, for 443/tcp and 443/udp. With neither
  // wanted the result is an empty string.
  for (const auto &[wanted, proto] : {std::pair{tcp, "tcp"}, std::pair{udp, "udp"}}) {
    if (!wanted) {
      continue;
    }
    const QString rule = QStringLiteral("%1/%2").arg(port).arg(QLatin1String(proto));
    // A running firewalld is preferred and ufw is tried otherwise; with neither, the line does
    // nothing and still succeeds. The reload is needed because --permanent changes only the stored
    // rules, not the active ones.
    lines.append(QStringLiteral("if command -v firewall-cmd >/dev/null 2>&1 && firewall-cmd --state >/dev/null 2>&1; "
                                "then firewall-cmd --permanent --add-port=%1 && firewall-cmd --reload; "
                                "elif command -v ufw >/dev/null 2>&1; then ufw allow %1; fi")
                     .arg(rule));
  }
  return lines.join(QLatin1Char('\n'));
}

QString DeploymentCommands::certificates(const DeploymentServer &server) {
  const DeploymentTLSMode mode = server.certificateMode();
  const QString modeText = server.usesLocalCertificate() ? QStringLiteral("upload") : deploymentTlsModeName(mode);
  // The order is fixed, as the script receives these by position. Values that do not apply stay in
  // the list as empty strings so that later ones do not move up.
  const QStringList arguments{
      modeText,
      server.certificateName(),
      server.tlsEmail,
      server.tlsCert,
      server.tlsKey,
      mode == DeploymentTLSMode::Selfsigned ? server.tlsFingerprint : QString(),
  };
  // After bash -c and its script, the next word becomes $0. The "--" fills that place, so the mode
  // arrives as $1 and the fingerprint as $6.
  QString command = QStringLiteral("bash -c ") + deploymentShellQuote(deployment_scripts::tls()) + QStringLiteral(" --");
  for (const auto &argument : arguments) {
    command += QLatin1Char(' ') + deploymentShellQuote(argument);
  }
  return command;
}

std::optional<QString> DeploymentCommands::certificateInput(const DeploymentServer &server) {
  if (!server.usesLocalCertificate()) {
    return std::nullopt;
  }
  // Two lines, certificate first and key second. Base64 puts each multi-line PEM on a single line,
  // so the newline can separate them. The PEM texts travel only here and are not part of the
  // command from certificates().
  return QString::fromLatin1(server.tlsCertPem.toUtf8().toBase64()) + QLatin1Char('\n') +
         QString::fromLatin1(server.tlsKeyPem.toUtf8().toBase64()) + QLatin1Char('\n');
}

} // namespace zarv
