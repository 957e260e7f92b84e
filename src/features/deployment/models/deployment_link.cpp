/*
 * Turns a DeploymentLink into JSON and back. Reading is lenient towards records with few keys:
 * apart from name and uuid, a missing key leaves the link with a usable default. Writing puts out
 * every field, so a link that was saved reads back with the same values. A new field has to be
 * added on both sides, or it is lost at the next save.
 */
#include "features/deployment/models/deployment_link.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>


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
  // A missing protocol leaves VLESS, but an unknown text throws and the whole link is refused.
  if (const auto protocol = json::optString(json, "protocol")) {
    link.protocol = deploymentProtocolFromText(*protocol);
  }
  // Without a port the link gets 0 and so follows the server's port.
  link.port = readPort(json, "port", 0);
  link.clientPrivateKey = json::optString(json, "clientPrivateKey").value_or(QString());
  link.clientPublicKey = json::optString(json, "clientPublicKey").value_or(QString());
  link.username = json::optString(json, "username").value_or(QStringLiteral("zarv"));
  link.clientAddress = json::optString(json, "clientAddress").value_or(QStringLiteral("10.66.0.2"));
  link.remoteId = json::optString(json, "remoteId").value_or(QString());
  link.inboundTag = json::optString(json, "inboundTag").value_or(QString());
  const auto it = json.find("connection");
  // Missing and null both keep the empty object, meaning no overrides; any other type is an error.
  if (it != json.end() && !it->is_null()) {
    if (!it->is_object()) {
      throw FormatException(QStringLiteral("The key \"connection\" must be an object"));
    }
    link.connection = *it;
  }
  const auto unavailable = json.find("shareUnavailable");
  // Only a literal true sets this flag; a missing key or another type counts as false.
  link.shareUnavailable = unavailable != json.end() && unavailable->is_boolean() && unavailable->get<bool>();
  link.egressDeviceId = json::optString(json, "egressDeviceId").value_or(QString());
  link.egressDeviceName = json::optString(json, "egressDeviceName").value_or(QString());
  const auto enabled = json.find("enabled");
  // The other way round: only a literal false switches a link off, so records without the key stay
  // enabled.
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

} // namespace zarv
