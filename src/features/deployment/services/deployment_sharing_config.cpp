#include "features/deployment/services/deployment_sharing_config.h"

#include "base/json/json.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/deployment/services/deployment_remote_config.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace zarv {

namespace {

QString textOf(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    return QString();
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A listener's "port" as the registration reads it: a number, or a text of
// decimal digits ("443"); nothing for any other value.
// The first text of one of the entry listener's Reality lists, which the
// computer needs to connect: a missing or empty list, or a first value that is
// not text, is refused with words, before anything is changed.
QString firstRealityText(const OrderedJson &reality, const char *key, const char *en, const char *zh) {
  const OrderedJson *list = reality.is_object() && reality.contains(key) ? &reality[key] : nullptr;
  if (list && list->is_array() && !list->empty() && list->front().is_string()) {
    return QString::fromStdString(list->front().get<std::string>());
  }
  const QString shown = list ? QString::fromStdString(list->dump()) : QStringLiteral("-");
  throw StateError(pickCurrentUtf8(en, zh).arg(shown.left(64)));
}

std::optional<qint64> sharingListenerPort(const OrderedJson &inbound) {
  if (!inbound.is_object()) {
    return std::nullopt;
  }
  const auto it = inbound.find("port");
  if (it == inbound.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const std::uint64_t value = it->get<std::uint64_t>();
    return value <= 65535 ? std::optional<qint64>(qint64(value)) : std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  if (it->is_string()) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const QString text = QString::fromStdString(it->get<std::string>());
    if (digits.match(text).hasMatch()) {
      return text.toLongLong();
    }
  }
  return std::nullopt;
}

int firstFree(int from, const QSet<qint64> &used) {
  for (int port = from; port <= 65535; ++port) {
    if (!used.contains(port)) {
      return port;
    }
  }
  throw StateError(QStringLiteral("No free sharing port"));
}

} // namespace

std::pair<QString, DeploymentNetworkShare> prepareNetworkShare(const QString &text, const DeploymentServer &server,
                                                               const QString &deviceId, const QString &deviceName,
                                                               const QString &uuid) {
  static const QRegularExpression identity(QStringLiteral("^[a-zA-Z0-9-]{1,64}$"));
  if (!identity.match(deviceId).hasMatch()) {
    throw FormatException(QStringLiteral("Invalid sharing device identity"));
  }
  OrderedJson config = decodeDeploymentConfig(text);
  OrderedJson metadata = config.contains("zarv") && config["zarv"].is_object() ? config["zarv"] : OrderedJson::object();
  QList<DeploymentNetworkShare> shares;
  if (metadata.contains("networkShares") && metadata["networkShares"].is_array()) {
    for (const auto &entry : metadata["networkShares"]) {
      shares.append(DeploymentNetworkShare::fromJson(entry));
    }
  }
  for (const auto &share : shares) {
    if (share.deviceId != deviceId) {
      continue;
    }
    for (const auto &inbound : config["inbounds"]) {
      if (!inbound.is_object() || !inbound.contains("settings") || !inbound["settings"].is_object()) {
        continue;
      }
      const auto &settings = inbound["settings"];
      if (!settings.contains("clients") || !settings["clients"].is_array()) {
        continue;
      }
      for (const auto &client : settings["clients"]) {
        if (textOf(client, "id") == share.uuid && client.is_object() && client.contains("reverse") &&
            textOf(client["reverse"], "tag") == share.outboundTag()) {
          return {text, share};
        }
      }
    }
    throw StateError(QStringLiteral("Remote sharing account was changed; reconnect this device"));
  }

  QSet<qint64> used{server.sshPort};
  for (const auto &inbound : config["inbounds"]) {
    if (const std::optional<qint64> port = sharingListenerPort(inbound)) {
      used.insert(*port);
    }
  }
  OrderedJson &inbounds = config["inbounds"];
  qsizetype entryIndex = -1;
  for (qsizetype i = 0; i < static_cast<qsizetype>(inbounds.size()); ++i) {
    const auto &inbound = inbounds[static_cast<std::size_t>(i)];
    if (deploymentInboundProtocol(inbound) == DeploymentProtocol::Vless &&
        deploymentInboundSupported(inbound, DeploymentProtocol::Vless)) {
      entryIndex = i;
      break;
    }
  }
  if (entryIndex < 0) {
    if (server.privateKey.isEmpty() || server.shortId.isEmpty()) {
      throw StateError(QStringLiteral("Reality keys have not been generated"));
    }
    OrderedJson entry = deploymentRealityListener(server, OrderedJson::array());
    const int port = firstFree(24443, used);
    used.insert(port);
    entry["port"] = port;
    entry["tag"] = jsonText(QStringLiteral("zarv-share-entry-") + deviceId);
    inbounds.push_back(std::move(entry));
    entryIndex = static_cast<qsizetype>(inbounds.size()) - 1;
  }
  const int probePort = firstFree(42000, used);

  OrderedJson &entry = inbounds[static_cast<std::size_t>(entryIndex)];
  const OrderedJson &reality = entry["streamSettings"]["realitySettings"];
  DeploymentNetworkShare share;
  share.deviceId = deviceId;
  share.deviceName = deviceName;
  share.uuid = uuid;
  share.probePort = probePort;
  // The computer connects to this port: anything but a port number is refused
  // with words, before anything is changed.
  const std::optional<qint64> entryPort = sharingListenerPort(entry);
  if (!entryPort || *entryPort < 1 || *entryPort > 65535) {
    const QString shown = entry.is_object() && entry.contains("port") ? QString::fromStdString(entry["port"].dump())
                                                                       : QStringLiteral("-");
    throw StateError(AppI18n::pickCurrent(QStringLiteral("The port of the remote sharing listener is not a port number: %1"),
                                          QStringLiteral("远端共享入口的端口不是有效的端口号：%1"))
                         .arg(shown.left(64)));
  }
  share.port = static_cast<int>(*entryPort);
  share.publicKey = deploymentPublicKey(textOf(reality, "privateKey"));
  share.shortId = firstRealityText(reality, "shortIds", "The remote sharing listener has no usable short ID: %1",
                                   "远端共享入口没有可用的短 ID：%1");
  share.sni = firstRealityText(reality, "serverNames", "The remote sharing listener has no usable server name: %1",
                               "远端共享入口没有可用的服务器名称：%1");

  OrderedJson reverse = OrderedJson::object();
  reverse["id"] = jsonText(uuid);
  reverse["email"] = jsonText(QStringLiteral("zarv-share-device-") + deviceId);
  reverse["flow"] = "xtls-rprx-vision";
  reverse["reverse"] = OrderedJson{{"tag", jsonText(share.outboundTag())}};
  OrderedJson probe = OrderedJson::object();
  probe["id"] = jsonText(share.probeUuid());
  probe["email"] = jsonText(share.probeEmail());
  probe["flow"] = "xtls-rprx-vision";
  OrderedJson &clients = entry["settings"]["clients"];
  clients.push_back(std::move(reverse));
  clients.push_back(std::move(probe));

  OrderedJson probeListener = OrderedJson::object();
  probeListener["tag"] = jsonText(share.probeTag());
  probeListener["listen"] = "127.0.0.1";
  probeListener["port"] = probePort;
  probeListener["protocol"] = "dokodemo-door";
  OrderedJson probeSettings = OrderedJson::object();
  probeSettings["address"] = jsonText(share.healthDomain());
  probeSettings["port"] = 80;
  probeSettings["network"] = "tcp";
  probeListener["settings"] = std::move(probeSettings);
  inbounds.push_back(std::move(probeListener));

  ensureSharingBlockOutbound(config);

  if (!config.contains("routing") || !config["routing"].is_object()) {
    config["routing"] = OrderedJson::object();
  }
  OrderedJson &routing = config["routing"];
  OrderedJson rules = OrderedJson::array();
  OrderedJson client = OrderedJson::object();
  client["type"] = "field";
  client["ruleTag"] = jsonText(share.probeTag() + QStringLiteral("-client"));
  client["user"] = OrderedJson::array({jsonText(share.probeEmail())});
  client["domain"] = OrderedJson::array({jsonText(QStringLiteral("full:") + share.healthDomain())});
  client["network"] = "tcp";
  client["port"] = "80";
  client["outboundTag"] = jsonText(share.outboundTag());
  rules.push_back(std::move(client));
  OrderedJson deny = OrderedJson::object();
  deny["type"] = "field";
  deny["ruleTag"] = jsonText(share.probeTag() + QStringLiteral("-deny"));
  deny["user"] = OrderedJson::array({jsonText(share.probeEmail())});
  deny["outboundTag"] = "zarv-sharing-block";
  rules.push_back(std::move(deny));
  OrderedJson inboundRule = OrderedJson::object();
  inboundRule["type"] = "field";
  inboundRule["ruleTag"] = jsonText(share.probeTag());
  inboundRule["inboundTag"] = OrderedJson::array({jsonText(share.probeTag())});
  inboundRule["outboundTag"] = jsonText(share.outboundTag());
  rules.push_back(std::move(inboundRule));
  if (routing.contains("rules") && routing["rules"].is_array()) {
    for (const auto &rule : routing["rules"]) {
      rules.push_back(rule);
    }
  }
  routing["rules"] = std::move(rules);

  OrderedJson shareList = OrderedJson::array();
  for (const auto &existing : shares) {
    shareList.push_back(existing.toJson());
  }
  shareList.push_back(share.toJson());
  metadata["networkShares"] = std::move(shareList);
  config["zarv"] = std::move(metadata);
  writeDeploymentMetadata(config, server, server.links);
  return {QString::fromStdString(json::dumpCompact(config)), share};
}

bool supportsNetworkSharing(const QString &versionOutput) {
  static const QRegularExpression pattern(QStringLiteral("Xray (\\d+)\\.(\\d+)\\.(\\d+)"));
  const auto match = pattern.match(versionOutput);
  if (!match.hasMatch()) {
    return false;
  }
  const qint64 value = match.captured(1).toLongLong() * 10000 + match.captured(2).toLongLong() * 100 +
                       match.captured(3).toLongLong();
  return value > 260326;
}

} // namespace zarv
