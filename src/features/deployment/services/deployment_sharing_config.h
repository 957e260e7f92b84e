#pragma once

// The server's side of network sharing: the reverse account this computer
// connects as, a probe account and listener that prove the tunnel works, the
// probe's routing rules and the registration in the document's metadata.

#include "features/deployment/models/deployment_server.h"

#include <QString>

#include <utility>

namespace zarv {

// The document with this computer registered, and the registration. A device
// already registered on an unchanged document gets the input text back.
std::pair<QString, DeploymentNetworkShare> prepareNetworkShare(const QString &text, const DeploymentServer &server,
                                                               const QString &deviceId, const QString &deviceName,
                                                               const QString &uuid);

// Whether `xray version` names a release new enough for reverse tunnels.
bool supportsNetworkSharing(const QString &versionOutput);

} // namespace zarv
