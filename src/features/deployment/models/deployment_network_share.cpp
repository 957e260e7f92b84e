/*
 * Converts a network share to and from JSON and derives the names it goes by in the server's
 * configuration. Tags, the probe's user and the health domain come from deviceId, and the probe's
 * UUID from the share's uuid. None of these is stored, so the same record gives the same names
 * each time.
 */
#include "features/deployment/models/deployment_network_share.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <QUuid>

namespace zarv {

DeploymentNetworkShare DeploymentNetworkShare::fromJson(const OrderedJson &json) {
  if (!json.is_object()) {
    throw FormatException(QStringLiteral("A network share must be an object"));
  }
  DeploymentNetworkShare share;
  // No key has a fallback here, unlike in a deployment link.
  share.deviceId = json::requireString(json, "deviceId");
  share.deviceName = json::requireString(json, "deviceName");
  share.uuid = json::requireString(json, "uuid");
  share.probePort = static_cast<int>(json::requireInt(json, "probePort"));
  share.port = static_cast<int>(json::requireInt(json, "port"));
  share.publicKey = json::requireString(json, "publicKey");
  share.shortId = json::requireString(json, "shortId");
  share.sni = json::requireString(json, "sni");
  return share;
}

OrderedJson DeploymentNetworkShare::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["deviceId"] = deviceId.toStdString();
  json["deviceName"] = deviceName.toStdString();
  json["uuid"] = uuid.toStdString();
  json["probePort"] = probePort;
  json["port"] = port;
  json["publicKey"] = publicKey.toStdString();
  json["shortId"] = shortId.toStdString();
  json["sni"] = sni.toStdString();
  return json;
}

// The prefixes are part of what a server's configuration contains: after a change, entries written
// under the old prefix would no longer match.
QString DeploymentNetworkShare::outboundTag() const { return QStringLiteral("zarv-share-out-") + deviceId; }

QString DeploymentNetworkShare::probeTag() const { return QStringLiteral("zarv-share-probe-") + deviceId; }

QString DeploymentNetworkShare::probeEmail() const { return QStringLiteral("zarv-share-probeuser-") + deviceId; }

// A name under ".invalid" can never resolve, so the probe reaches nothing but
// the sharing computer's own tunnel.
QString DeploymentNetworkShare::healthDomain() const { return deviceId + QStringLiteral(".health.zarv.invalid"); }

QString DeploymentNetworkShare::probeUuid() const {
  // This is the standard namespace for URLs from RFC 4122. A version 5 UUID is a hash of namespace
  // and name, so the probe keeps its own account, distinct from the share's, without another
  // stored field.
  static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
  return QUuid::createUuidV5(urlNamespace, QStringLiteral("zarv-share-probe:") + uuid)
      .toString(QUuid::WithoutBraces)
      .toLower();
}

} // namespace zarv
