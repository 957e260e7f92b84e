#pragma once

// The commands sent to a deployed server and the reading of their output.
// Every value that reaches the remote shell either is checked against a
// fixed pattern or travels as one shell-quoted word.

#include "base/storage/setting_key.h"
#include "features/deployment/models/deployment_server.h"

#include <QString>

#include <optional>
#include <utility>

namespace zarv {

// The Xray project's installation script, pinned to one revision, and the
// SHA-256 of that revision. Both are kept with the release (the build option
// ZARV_XRAY_INSTALLER_SHA256): a new installer revision means a new pair. The
// pin is also a setting, whose default is the release's value, so a changed
// installer can be accepted without a new release, but never run unchecked.
extern const char *const kXrayInstallerUrl;
extern const char *const kXrayInstallerSha256;

namespace setting {
extern const SettingKey<QString> deploymentXrayInstallerSha256;
} // namespace setting

// One single-quoted shell word for any text.
QString deploymentShellQuote(const QString &text);

// The private and public key from Xray's x25519 output; throws FormatException.
std::pair<QString, QString> parseDeploymentKeys(const QString &output);

class DeploymentCommands {
public:
  DeploymentCommands() = delete;

  static QString preflight();
  static QString snapshot();
  static QString dependencies();
  // Throws ArgumentError unless the pin is 64 lower-case hex digits and the
  // address an https URL.
  static QString installXray(const QString &installerSha256 = QString::fromLatin1(kXrayInstallerSha256),
                             const QString &installerUrl = QString::fromLatin1(kXrayInstallerUrl));
  static QString keys();
  static QString version();

  // The apply command for a configuration whose digest was read as `expected`
  // ("missing" or 64 lower-case hex digits); throws ArgumentError otherwise.
  static QString applyExpected(const QString &expected);
  static QString applyMetadataOnly(const QString &expected);
  static QString firewall(int port, bool tcp = true, bool udp = false);
  static QString certificates(const DeploymentServer &server);
  static std::optional<QString> certificateInput(const DeploymentServer &server);
};

} // namespace zarv
