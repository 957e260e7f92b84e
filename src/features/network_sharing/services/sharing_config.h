#pragma once

// The two configurations the sharing core runs with: the sharing
// configuration (the reverse tunnel to one server, the probe loop and the
// exit through the physical interface) and the control configuration (a
// local forwarder to the server's SSH port through the same interface).

#include "base/json/json.h"
#include "features/deployment/models/deployment_network_share.h"
#include "features/deployment/models/deployment_server.h"

#include <QString>
#include <QStringList>

namespace zarv {

// The physical network the sharing core is bound to.
struct SharingNetwork {
  QString interfaceName;
  // Changes whenever the interface, its addresses or its default routes do.
  QString networkIdentity;
  bool hasIPv4 = false;
  bool hasIPv6 = false;
  // Every address this computer holds, on any interface: shared traffic
  // never reaches them.
  QStringList ownAddresses;
};

// lanSubnets: the private subnets the user allowed, already validated.
OrderedJson buildSharingClientConfig(const DeploymentServer &server, const DeploymentNetworkShare &share,
                                     const SharingNetwork &network, const QStringList &lanSubnets, int healthPort,
                                     int probePort);
OrderedJson buildSharingControlConfig(const DeploymentServer &server, const SharingNetwork &network, int controlPort);

} // namespace zarv
