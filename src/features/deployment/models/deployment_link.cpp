#include "features/deployment/models/deployment_link.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <QUuid>

namespace zarv {

namespace {

int readPort(const OrderedJson &json, const char *key, int fallback) {
  const auto value = json::optInt(json, key);
  return value ? static_cast<int>(*value) : fallback;
}

} // namespace

DeploymentLink DeploymentLink::fromJson(const OrderedJson &json) {
  if (!json.is_object()) {
    throw FormatException(QStringLiteral("A deployment link must be an object"));
  }
  DeploymentLink link;
  link.name = json::requireString(json, "name");
  link.uuid = json::requireString(json, "uuid");
  if (const auto protocol = json::optString(json, "protocol")) {
    link.protocol = deploymentProtocolFromText(*protocol);
  }
  link.port = readPort(json, "port", 0);
  link.clientPrivateKey = json::optString(json, "clientPrivateKey").value_or(QString());
  link.clientPublicKey = json::optString(json, "clientPublicKey").value_or(QString());
  link.username = json::optString(json, "username").value_or(QStringLiteral("zarv"));
  link.clientAddress = json::optString(json, "clientAddress").value_or(QStringLiteral("10.66.0.2"));
  link.remoteId = json::optString(json, "remoteId").value_or(QString());
  link.inboundTag = json::optString(json, "inboundTag").value_or(QString());
  const auto it = json.find("connection");
  if (it != json.end() && !it->is_null()) {
    if (!it->is_object()) {
      throw FormatException(QStringLiteral("The key \"connection\" must be an object"));
    }
    link.connection = *it;
  }
  const auto unavailable = json.find("shareUnavailable");
  link.shareUnavailable = unavailable != json.end() && unavailable->is_boolean() && unavailable->get<bool>();
  link.egressDeviceId = json::optString(json, "egressDeviceId").value_or(QString());
  link.egressDeviceName = json::optString(json, "egressDeviceName").value_or(QString());
  const auto enabled = json.find("enabled");
  link.enabled = !(enabled != json.end() && enabled->is_boolean() && !enabled->get<bool>());
  return link;
}

OrderedJson DeploymentLink::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["name"] = name.toStdString();
  json["uuid"] = uuid.toStdString();
  json["protocol"] = deploymentProtocolText(protocol).toStdString();
  json["port"] = port;
  json["clientPrivateKey"] = clientPrivateKey.toStdString();
  json["clientPublicKey"] = clientPublicKey.toStdString();
  json["username"] = username.toStdString();
  json["clientAddress"] = clientAddress.toStdString();
  json["remoteId"] = remoteId.toStdString();
  json["inboundTag"] = inboundTag.toStdString();
  json["connection"] = connection;
  json["shareUnavailable"] = shareUnavailable;
  json["egressDeviceId"] = egressDeviceId.toStdString();
  json["egressDeviceName"] = egressDeviceName.toStdString();
  json["enabled"] = enabled;
  return json;
}

DeploymentNetworkShare DeploymentNetworkShare::fromJson(const OrderedJson &json) {
  if (!json.is_object()) {
    throw FormatException(QStringLiteral("A network share must be an object"));
  }
  DeploymentNetworkShare share;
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

QString DeploymentNetworkShare::outboundTag() const { return QStringLiteral("zarv-share-out-") + deviceId; }

QString DeploymentNetworkShare::probeTag() const { return QStringLiteral("zarv-share-probe-") + deviceId; }

QString DeploymentNetworkShare::probeEmail() const { return QStringLiteral("zarv-share-probeuser-") + deviceId; }

// A name under ".invalid" can never resolve, so the probe reaches nothing but
// the sharing computer's own tunnel.
QString DeploymentNetworkShare::healthDomain() const { return deviceId + QStringLiteral(".health.zarv.invalid"); }

QString DeploymentNetworkShare::probeUuid() const {
  static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
  return QUuid::createUuidV5(urlNamespace, QStringLiteral("zarv-share-probe:") + uuid)
      .toString(QUuid::WithoutBraces)
      .toLower();
}

} // namespace zarv
