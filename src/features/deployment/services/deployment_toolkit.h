#pragma once

// What the deployment service and its dialogs need from this computer, as
// one replaceable object: the local certificate check and the installer pin
// the user's settings hold. Tests put a fake in its place.

#include <QString>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppStorage;
struct DeploymentCertificateInfo;

class DeploymentToolkit {
public:
  explicit DeploymentToolkit(AppStorage *storage = nullptr);
  virtual ~DeploymentToolkit() = default;

  virtual QCoro::Task<DeploymentCertificateInfo> validateCertificate(QString certificatePem, QString hostName,
                                                                     QString keyPem);
  // The Xray installation command with the pinned checksum from the settings
  // (the release's value unless changed); throws ArgumentError when unset.
  virtual QString installXrayCommand() const;

private:
  AppStorage *m_storage;
};

} // namespace zarv
