#pragma once

// One computer registered on a deployed server as a network-sharing exit, and
// the names its reverse tunnel and probe use in the server's configuration.

#include "base/json/json.h"

#include <QString>

namespace zarv {

struct DeploymentNetworkShare {
  QString deviceId;
  QString deviceName;
  QString uuid;
  int probePort = 0;
  int port = 0;
  QString publicKey;
  QString shortId;
  QString sni;

  static DeploymentNetworkShare fromJson(const OrderedJson &json);
  OrderedJson toJson() const;

  QString outboundTag() const;
  QString probeTag() const;
  QString probeEmail() const;
  QString healthDomain() const;
  QString probeUuid() const;
};

} // namespace zarv
