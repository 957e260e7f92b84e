/*
 * Hands certificates to the local check unchanged and builds the Xray install command around the
 * checksum to be enforced. The storage pointer is not owned: it may be null, otherwise it has to
 * outlive this object.
 */
#include "features/deployment/services/deployment_toolkit.h"

#include "base/storage/app_storage.h"
#include "features/deployment/services/deployment_certificate_check.h"
#include "features/deployment/services/deployment_commands.h"

#include <QCoro/QCoroTask>

namespace zarv {

DeploymentToolkit::DeploymentToolkit(AppStorage *storage) : m_storage(storage) {}

QCoro::Task<DeploymentCertificateInfo> DeploymentToolkit::validateCertificate(QString certificatePem,
                                                                              QString hostName, QString keyPem) {
  co_return co_await validateLocalDeploymentCertificate(std::move(certificatePem), std::move(hostName),
                                                        std::move(keyPem));
}

QString DeploymentToolkit::installXrayCommand() const {
  const QString pin = m_storage ? m_storage->read(setting::deploymentXrayInstallerSha256)
                                : QString::fromLatin1(kXrayInstallerSha256);
  // Normalised first, so a pasted " AB12 " is used as "ab12".
  return DeploymentCommands::installXray(pin.trimmed().toLower());
}

} // namespace zarv
