#pragma once

// One client account on a deployed server's Xray listener, shown as a "link".

#include "base/json/json.h"
#include "features/deployment/models/deployment_protocol.h"

#include <nlohmann/json.hpp>

#include <QString>

namespace zarv {

struct DeploymentLink {
  QString name;
  QString uuid;
  DeploymentProtocol protocol = DeploymentProtocol::Vless;
  int port = 0; // 0: the server's port
  QString clientPrivateKey;
  QString clientPublicKey;
  QString username = QStringLiteral("zarv");
  QString clientAddress = QStringLiteral("10.66.0.2");
  QString remoteId;
  QString inboundTag;
  OrderedJson connection = OrderedJson::object(); // server keys overridden for this link's share link
  bool shareUnavailable = false;
  QString egressDeviceId;
  QString egressDeviceName;
  bool enabled = true;

  static DeploymentLink fromJson(const OrderedJson &json);
  OrderedJson toJson() const;

  // Accounts found on a server are known by their remote id, links made here
  // by their uuid; every comparison of links uses this.
  QString identity() const { return remoteId.isEmpty() ? uuid : remoteId; }
  bool usesLocalNetwork() const { return !egressDeviceId.isEmpty(); }
};

} // namespace zarv
