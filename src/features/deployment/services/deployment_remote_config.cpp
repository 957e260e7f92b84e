/*
 * Translates between a DeploymentServer record with its links and the Xray JSON document kept on a
 * server. In the writing direction a full document is built, or one link is added to or removed
 * from an existing text; each edit works on a parsed copy, brings the sharing routes in line with
 * the links and returns new text. In the reading direction a line-based reply is first checked
 * into a snapshot, and restoring that snapshot walks the inbounds and turns their accounts back
 * into links. The restore passes one JSON record and one tally through its helpers, and the
 * server-wide fields must be filled before the inbounds are visited, because the inbounds read and
 * overwrite them. What the server's document does not hold, such as client private keys, is taken
 * over from links already known locally.
 */
#include "features/deployment/services/deployment_remote_config.h"

#include "base/json/json.h"
#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace zarv {

namespace {

QString q(const OrderedJson &value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A parent that is no object, an absent key and a value that is no string all give the empty
// string. Lookups in a foreign configuration therefore need no checks of their own, but callers
// cannot tell these cases apart from a member that is really empty.
QString textMember(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    return QString();
  }
  const auto it = object.find(key);
  return it == object.end() ? QString() : q(*it);
}

// An absent member gives a reference to one shared null value, so calls can be nested: each
// further level then yields null again. Otherwise the reference points into the object passed in
// and lasts only as long as that object stays alive and unchanged.
const OrderedJson &member(const OrderedJson &object, const char *key) {
  static const OrderedJson null;
  if (!object.is_object()) {
    return null;
  }
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// "port" as text, the way two ports are compared: a number in decimal, a text as it is.
QString portText(const OrderedJson &value) {
  if (value.is_number_integer()) {
    return QString::number(value.get<std::int64_t>());
  }
  if (value.is_number_unsigned()) {
    return QString::number(value.get<std::uint64_t>());
  }
  if (value.is_number_float()) {
    return QString::fromStdString(value.dump());
  }
  // A missing port arrives here as null and becomes the text "null", which equals no decimal port.
  // The number 443 and the text "443" compare equal, while a range such as "1000-2000" stays whole
  // and matches no single port.
  return value.is_string() ? q(value) : QString::fromStdString(value.dump());
}

// "port" read as an integer, from a number or a text.
std::optional<qint64> portValue(const OrderedJson &value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_string()) {
    bool ok = false;
    // The whole text must be a number: "443" gives 443, while "443-445" fails and ends as no
    // value, which makes the restore count such an inbound as unmanaged.
    const qint64 number = q(value).toLongLong(&ok);
    if (ok) {
      return number;
    }
  }
  return std::nullopt;
}

// The digits are lowercase and the comparisons are exact, so hashes reported by the server must be
// lowercase and without separators to match.
QString sha256Hex(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Takes both the standard and the URL alphabet, with or without padding, by mapping to the
// standard one and filling up to a multiple of four. A 32-byte key written without padding has 43
// characters, so one "=" is added. The length of the decoded bytes is not checked here;
// deploymentPublicKey does that for itself.
QByteArray decodeAnyBase64(const QString &text) {
  QString normalized = text;
  normalized.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
  while (normalized.size() % 4 != 0) {
    normalized.append(QLatin1Char('='));
  }
  const auto decoded = QByteArray::fromBase64Encoding(normalized.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || normalized.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9+/=]")))) {
    throw FormatException(QStringLiteral("Invalid remote X25519 key"));
  }
  return *decoded;
}

QString base64UrlNoPad(const QByteArray &bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The member of "settings" under which this code writes the accounts of a protocol. Existing
// documents may use "users" instead, so the readers and the add and remove paths look for that
// name too.
const char *accountListKey(DeploymentProtocol kind) {
  switch (kind) {
  case DeploymentProtocol::Socks5:
  case DeploymentProtocol::Http:
  case DeploymentProtocol::Https:
    return "accounts";
  case DeploymentProtocol::Wireguard:
    return "peers";
  default:
    return "clients";
  }
}

// Variants with and without TLS share one name here, so the name alone does not identify a
// protocol. Reading it back needs the stream security as well, which deploymentInboundProtocol
// takes into account.
const char *xrayProtocol(DeploymentProtocol kind) {
  switch (kind) {
  case DeploymentProtocol::Vless:
  case DeploymentProtocol::VlessTls:
    return "vless";
  case DeploymentProtocol::Vmess:
  case DeploymentProtocol::VmessTls:
    return "vmess";
  case DeploymentProtocol::Trojan:
    return "trojan";
  case DeploymentProtocol::Ss:
    return "shadowsocks";
  case DeploymentProtocol::Socks5:
    return "socks";
  case DeploymentProtocol::Http:
  case DeploymentProtocol::Https:
    return "http";
  case DeploymentProtocol::Hysteria2:
    return "hysteria";
  case DeploymentProtocol::Wireguard:
    return "wireguard";
  }
  return "";
}

// The link's uuid serves as the secret under whatever name the protocol uses: id, password, pass
// or auth. WireGuard is the exception and is known by the client's public key.
// deploymentAccountCredential and the comparison in removeDeploymentLinkFromConfig read the same
// members, so a change here has to be made there as well.
OrderedJson accountFor(const DeploymentLink &link) {
  OrderedJson a = OrderedJson::object();
  switch (link.protocol) {
  case DeploymentProtocol::Vless:
    a["id"] = jsonText(link.uuid);
    // Routing rules for shared links select a VLESS client by this email, and
    // synchronizeSharingRoutes builds the same text from the uuid. The prefix also tells the
    // restore that this is a generated value and not a name to show.
    a["email"] = jsonText(QStringLiteral("zarv-") + link.uuid);
    // The restore marks a VLESS account with any other flow, or none, as not shareable.
    a["flow"] = "xtls-rprx-vision";
    break;
  case DeploymentProtocol::VlessTls:
  case DeploymentProtocol::Vmess:
  case DeploymentProtocol::VmessTls:
    a["id"] = jsonText(link.uuid);
    break;
  case DeploymentProtocol::Trojan:
    a["password"] = jsonText(link.uuid);
    break;
  case DeploymentProtocol::Ss:
    a["method"] = "aes-128-gcm";
    a["password"] = jsonText(link.uuid);
    break;
  case DeploymentProtocol::Socks5:
  case DeploymentProtocol::Http:
  case DeploymentProtocol::Https:
    a["user"] = jsonText(link.username);
    a["pass"] = jsonText(link.uuid);
    break;
  case DeploymentProtocol::Hysteria2:
    a["auth"] = jsonText(link.uuid);
    break;
  case DeploymentProtocol::Wireguard:
    a["publicKey"] = jsonText(link.clientPublicKey);
    a["allowedIPs"] = OrderedJson::array({jsonText(link.clientAddress + QStringLiteral("/32"))});
    break;
  }
  return a;
}

// The group must not be empty, and its links must agree in protocol and resolved port, because the
// first link alone decides both. REALITY links do not come through here; buildDeploymentConfig
// gathers them in a listener of their own.
OrderedJson listenerFor(const DeploymentServer &server, const QList<DeploymentLink> &group) {
  const DeploymentLink &first = group.first();
  const DeploymentProtocol kind = first.protocol;
  OrderedJson accounts = OrderedJson::array();
  for (const auto &link : group) {
    accounts.push_back(accountFor(link));
  }
  OrderedJson settings = OrderedJson::object();
  switch (kind) {
  case DeploymentProtocol::VlessTls:
    settings["clients"] = accounts;
    settings["decryption"] = "none";
    break;
  case DeploymentProtocol::Ss:
    settings["method"] = "aes-128-gcm";
    // The listener's own password is that of the group's first link. When that link is removed
    // later, removeDeploymentLinkFromConfig has to erase this copy too.
    settings["password"] = jsonText(first.uuid);
    settings["network"] = "tcp,udp";
    settings["clients"] = accounts;
    break;
  case DeploymentProtocol::Socks5:
    settings["accounts"] = accounts;
    settings["auth"] = "password";
    settings["udp"] = true;
    break;
  case DeploymentProtocol::Http:
  case DeploymentProtocol::Https:
    settings["accounts"] = accounts;
    break;
  case DeploymentProtocol::Hysteria2:
    settings["version"] = 2;
    settings["clients"] = accounts;
    break;
  case DeploymentProtocol::Wireguard:
    // The record may hold the key in either Base64 alphabet; decoding and encoding again writes it
    // in the standard, padded form.
    settings["secretKey"] = decodeAnyBase64(server.privateKey).toBase64().toStdString();
    settings["peers"] = accounts;
    settings["mtu"] = 1420;
    break;
  default:
    settings["clients"] = accounts;
    break;
  }
  OrderedJson listener = OrderedJson::object();
  // The tag comes from the first link but names the listener for the whole group. It stays as it
  // is when that link is removed and others remain, so it must not be taken as proof that the link
  // still exists.
  listener["tag"] = jsonText(QStringLiteral("zarv-") + first.uuid);
  listener["listen"] = "::";
  listener["port"] = deploymentLinkPort(first, server);
  listener["protocol"] = xrayProtocol(kind);
  listener["settings"] = std::move(settings);
  if (deploymentProtocolTls(kind)) {
    const bool hysteria = kind == DeploymentProtocol::Hysteria2;
    OrderedJson stream = OrderedJson::object();
    stream["network"] = hysteria ? "hysteria" : "tcp";
    if (hysteria) {
      stream["hysteriaSettings"] = OrderedJson{{"version", 2}};
    }
    stream["security"] = "tls";
    OrderedJson tls = OrderedJson::object();
    if (hysteria) {
      tls["alpn"] = OrderedJson::array({"h3"});
    } else if (kind == DeploymentProtocol::Https) {
      // Offering only this protocol keeps a TLS client from negotiating HTTP/2 with the proxy
      // listener.
      tls["alpn"] = OrderedJson::array({"http/1.1"});
    }
    // The paths are constants, so each TLS listener of a server uses the same certificate and key
    // files.
    OrderedJson certificate = OrderedJson::object();
    certificate["certificateFile"] = kDeploymentCertFile;
    certificate["keyFile"] = kDeploymentKeyFile;
    tls["certificates"] = OrderedJson::array({certificate});
    stream["tlsSettings"] = std::move(tls);
    listener["streamSettings"] = std::move(stream);
  }
  return listener;
}

QList<DeploymentLink> linksWithout(const QList<DeploymentLink> &links, const QString &identity) {
  QList<DeploymentLink> result;
  for (const auto &link : links) {
    if (link.identity() != identity) {
      result.append(link);
    }
  }
  return result;
}

QString encode(const OrderedJson &config) { return QString::fromStdString(json::dumpCompact(config)); }

} // namespace

// The client list may be empty: a full build writes this listener even when there is no VLESS
// link. The one server name is used twice, so "example.org" gives the destination
// "example.org:443" and the accepted name "example.org". The port is the server's, shared by the
// clients in the list.
OrderedJson deploymentRealityListener(const DeploymentServer &server, const OrderedJson &clients) {
  OrderedJson settings = OrderedJson::object();
  settings["clients"] = clients;
  settings["decryption"] = "none";
  OrderedJson reality = OrderedJson::object();
  reality["show"] = false;
  reality["dest"] = jsonText(server.sni + QStringLiteral(":443"));
  reality["xver"] = 0;
  reality["serverNames"] = OrderedJson::array({jsonText(server.sni)});
  reality["privateKey"] = jsonText(server.privateKey);
  reality["shortIds"] = OrderedJson::array({jsonText(server.shortId)});
  OrderedJson stream = OrderedJson::object();
  stream["network"] = "tcp";
  stream["security"] = "reality";
  stream["realitySettings"] = std::move(reality);
  OrderedJson sniffing = OrderedJson::object();
  sniffing["enabled"] = true;
  sniffing["destOverride"] = OrderedJson::array({"http", "tls", "quic"});
  OrderedJson listener = OrderedJson::object();
  listener["tag"] = kDeploymentRealityTag;
  listener["listen"] = "::";
  listener["port"] = server.port;
  listener["protocol"] = "vless";
  listener["settings"] = std::move(settings);
  listener["streamSettings"] = std::move(stream);
  listener["sniffing"] = std::move(sniffing);
  return listener;
}

// The reply is read by position: 0 header, 1 state, 2 hash of the configuration, 3 configuration
// in Base64, 4 TLS mode, 5 certificate fingerprint, 6 certificate name in Base64, 7 end marker.
// The state "missing" needs only the first two lines. Lines are split at "\n" alone, so a carriage
// return left at the end of a marker makes the reply unreadable.
DeploymentRemoteSnapshot DeploymentRemoteSnapshot::parse(const QString &text) {
  const auto fail = [] { return FormatException(QStringLiteral("Unable to read the remote deployment snapshot")); };
  try {
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines[0] != QLatin1String("ZARV_REMOTE_V1") || lines.size() < 2) {
      throw fail();
    }
    DeploymentRemoteSnapshot snapshot;
    if (lines[1] == QLatin1String("missing")) {
      return snapshot;
    }
    static const QSet<QString> states{QStringLiteral("active"), QStringLiteral("inactive"),
                                      QStringLiteral("invalid")};
    // The end marker shows that the reply was not cut off in the middle. Lines after it are
    // ignored.
    if (!states.contains(lines[1]) || lines.size() < 8 || lines[7] != QLatin1String("ZARV_REMOTE_END")) {
      throw fail();
    }
    const auto bytes = QByteArray::fromBase64Encoding(lines[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The hash covers the decoded bytes, not the Base64 text, and is checked before they are
    // turned into a string.
    if (!bytes || sha256Hex(*bytes) != lines[2]) {
      throw fail();
    }
    const auto name = QByteArray::fromBase64Encoding(lines[6].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!name) {
      throw fail();
    }
    snapshot.state = lines[1];
    snapshot.sha256 = lines[2];
    snapshot.configText = QString::fromUtf8(*bytes);
    snapshot.tlsMode = lines[4];
    snapshot.certFingerprint = lines[5];
    snapshot.certName = QString::fromUtf8(*name);
    return snapshot;
  } catch (const FormatException &) {
    throw;
  } catch (const std::exception &) {
    // Other library errors are turned into the same exception, so a caller has one type to handle
    // for an unreadable reply.
    throw fail();
  }
}

// A syntax error, a document that is no object and an absent or mistyped "inbounds" all end in the
// same exception: the empty handler simply lets control reach the throw. Callers may therefore use
// "inbounds" as an array without testing it again.
OrderedJson decodeDeploymentConfig(const QString &text) {
  try {
    OrderedJson config = json::parse(text);
    if (config.is_object() && config.contains("inbounds") && config["inbounds"].is_array()) {
      return config;
    }
  } catch (const std::exception &) {
  }
  throw FormatException(QStringLiteral("Unable to read the remote Xray configuration"));
}

QString buildDeploymentConfig(const DeploymentServer &server) {
  // Both values are required even without a VLESS link, because the REALITY listener is always
  // part of the document. addDeploymentLinkToConfig inherits this condition, since it builds a
  // document of its own.
  if (server.privateKey.isEmpty() || server.shortId.isEmpty()) {
    throw StateError(QStringLiteral("Reality keys have not been generated"));
  }
  OrderedJson config = OrderedJson::object();
  config["log"] = OrderedJson{{"loglevel", "warning"}};
  OrderedJson clients = OrderedJson::array();
  QList<QList<DeploymentLink>> groups;
  // VLESS links become clients of the REALITY listener; the others are gathered by protocol and
  // resolved port, since two listeners cannot share one. Two VMess links on 8080 and a Trojan link
  // on 8443 give three inbounds: REALITY, VMess with two clients and Trojan with one.
  for (const auto &link : server.links) {
    if (link.protocol == DeploymentProtocol::Vless) {
      clients.push_back(accountFor(link));
      continue;
    }
    bool placed = false;
    for (auto &group : groups) {
      if (group.first().protocol == link.protocol &&
          deploymentLinkPort(group.first(), server) == deploymentLinkPort(link, server)) {
        group.append(link);
        placed = true;
        break;
      }
    }
    if (!placed) {
      groups.append({link});
    }
  }
  OrderedJson inbounds = OrderedJson::array();
  inbounds.push_back(deploymentRealityListener(server, clients));
  for (const auto &group : groups) {
    inbounds.push_back(listenerFor(server, group));
  }
  config["inbounds"] = std::move(inbounds);
  // Xray sends traffic that matches no rule to the first outbound, so "direct" has to stay in
  // front of "block".
  config["outbounds"] = OrderedJson::array({OrderedJson{{"tag", "direct"}, {"protocol", "freedom"}},
                                            OrderedJson{{"tag", "block"}, {"protocol", "blackhole"}}});
  // This must come after the inbounds are in place, because it looks up the listener of each
  // shared link there and throws when there is not exactly one.
  synchronizeSharingRoutes(config, server.links);
  writeDeploymentMetadata(config, server, server.links);
  return encode(config);
}

// Adds the account to the listener that already has this protocol and port, or appends a new
// listener. When the account is already present, the text comes back exactly as given, with
// neither routes nor metadata touched.
QString addDeploymentLinkToConfig(const QString &text, const DeploymentServer &server, const DeploymentLink &link) {
  OrderedJson config = decodeDeploymentConfig(text);
  const int port = deploymentLinkPort(link, server);
  const QString portString = QString::number(port);
  OrderedJson &inbounds = config["inbounds"];
  OrderedJson *match = nullptr;
  for (auto &inbound : inbounds) {
    if (deploymentInboundProtocol(inbound) == link.protocol && portText(member(inbound, "port")) == portString) {
      if (match) {
        throw StateError(QStringLiteral("Multiple listeners use this protocol and port"));
      }
      // This points into the inbounds array, which must not grow while the pointer is in use. The
      // only append below happens when no match was found.
      match = &inbound;
    }
  }
  // A complete document is built for this one link and its listener picked out, so a listener
  // added later has the same shape as one from a full build. The build's checks also apply, even
  // when an existing listener is reused in the end.
  DeploymentServer single = server;
  single.links = {link};
  const OrderedJson fresh = json::parse(buildDeploymentConfig(single));
  OrderedJson freshListener;
  for (const auto &inbound : fresh["inbounds"]) {
    if (deploymentInboundProtocol(inbound) == link.protocol && portText(inbound["port"]) == portString) {
      freshListener = inbound;
      break;
    }
  }
  if (!match) {
    inbounds.push_back(freshListener);
  } else {
    OrderedJson &inbound = *match;
    if (!deploymentInboundSupported(inbound, link.protocol)) {
      throw StateError(QStringLiteral("This listener cannot be managed by Zarv"));
    }
    OrderedJson &settings = inbound.at("settings");
    // An existing listener keeps the list name it already uses; writing the other one would leave
    // two lists side by side.
    const std::string key = settings.contains("users") ? "users" : accountListKey(link.protocol);
    const OrderedJson account = accountFor(link);
    const QString credential = deploymentAccountCredential(account, link.protocol);
    const QString user = textMember(account, "user");
    for (const auto &existing : deploymentInboundAccounts(inbound, link.protocol)) {
      // For protocols without user names both sides give an empty user, so the credential alone
      // decides. For SOCKS and HTTP the same password under another user is a different account.
      if (deploymentAccountCredential(existing, link.protocol) == credential && textMember(existing, "user") == user) {
        return text;
      }
    }
    OrderedJson list = OrderedJson::array();
    if (settings.contains(key) && settings[key].is_array()) {
      list = settings[key];
    } else if (link.protocol == DeploymentProtocol::Ss) {
      // A Shadowsocks listener with only one top-level password has no list yet. Its present user
      // becomes the first entry, or that user would lose access once a list exists: password A
      // plus new link B gives the entries A and B.
      list.push_back(OrderedJson{{"method", settings.at("method")}, {"password", settings.at("password")}});
    }
    list.push_back(account);
    settings[key] = std::move(list);
  }
  // Dropping an entry of the same identity first keeps the metadata free of duplicates, whether or
  // not the caller's record already holds the link.
  QList<DeploymentLink> links = linksWithout(server.links, link.identity());
  links.append(link);
  synchronizeSharingRoutes(config, links);
  writeDeploymentMetadata(config, server, links);
  return encode(config);
}

// Takes the link's account out of each listener that fits its protocol, port and, if known, tag.
// Unlike adding, it accepts a document without "inbounds" and still cleans up the routes and
// metadata. Parse errors are passed on as they are.
QString removeDeploymentLinkFromConfig(const QString &text, const DeploymentServer &server,
                                       const DeploymentLink &link) {
  OrderedJson config;
  try {
    config = json::parse(text);
  } catch (const FormatException &error) {
    throw;
  }
  if (!config.is_object()) {
    throw FormatException(QStringLiteral("Unable to read the remote Xray configuration"));
  }
  const QString protocol = QString::fromLatin1(xrayProtocol(link.protocol));
  const QString portString = QString::number(deploymentLinkPort(link, server));
  if (config.contains("inbounds") && config["inbounds"].is_array()) {
    OrderedJson kept = OrderedJson::array();
    for (const auto &original : config["inbounds"]) {
      // The comparison uses Xray's protocol name, so TLS and plain variants are not told apart
      // here; port and tag have to do that. A link without a tag accepts any tag.
      if (textMember(original, "protocol") != protocol ||
          (!link.inboundTag.isEmpty() && textMember(original, "tag") != link.inboundTag) ||
          portText(member(original, "port")) != portString) {
        kept.push_back(original);
        continue;
      }
      OrderedJson inbound = original;
      OrderedJson &settings = inbound.at("settings");
      // Here the listener itself is the only account, so a matching password removes the whole
      // inbound and any other password leaves it as it was.
      if (protocol == QLatin1String("shadowsocks") && !settings.contains("clients") && !settings.contains("users")) {
        if (textMember(settings, "password") != link.uuid) {
          kept.push_back(original);
        }
        continue;
      }
      std::string key;
      if (protocol == QLatin1String("http") || protocol == QLatin1String("socks")) {
        key = "accounts";
      } else if (protocol == QLatin1String("wireguard")) {
        key = "peers";
      } else {
        key = settings.contains("clients") ? "clients" : "users";
      }
      const OrderedJson &accounts = settings.at(key);
      OrderedJson left = OrderedJson::array();
      bool matched = false;
      for (const auto &account : accounts) {
        bool same = false;
        if (protocol == QLatin1String("http") || protocol == QLatin1String("socks")) {
          // User and password must both agree, since two accounts may share one of them. The other
          // protocols are compared by their single credential.
          same = textMember(account, "user") == link.username && textMember(account, "pass") == link.uuid;
        } else if (protocol == QLatin1String("wireguard")) {
          same = textMember(account, "publicKey") == link.clientPublicKey;
        } else if (protocol == QLatin1String("hysteria")) {
          same = textMember(account, "auth") == link.uuid;
        } else if (protocol == QLatin1String("trojan") || protocol == QLatin1String("shadowsocks")) {
          same = textMember(account, "password") == link.uuid;
        } else {
          same = textMember(account, "id") == link.uuid;
        }
        if (same) {
          matched = true;
        } else {
          left.push_back(account);
        }
      }
      if (!matched) {
        // An empty account list on an HTTP or SOCKS listener means that it asks for no login.
        // There is nothing to take away that would end the access, so this is reported as an error
        // instead of passing as a successful removal.
        if (accounts.empty() && (protocol == QLatin1String("http") || protocol == QLatin1String("socks"))) {
          throw FormatException(QStringLiteral("Cannot revoke an account from an unauthenticated listener"));
        }
        kept.push_back(original);
        continue;
      }
      // A listener that lost its last account is dropped altogether. For HTTP and SOCKS an empty
      // list would otherwise open the proxy to everyone. The REALITY listener goes the same way
      // with its last client.
      if (left.empty()) {
        continue;
      }
      settings[key] = std::move(left);
      // Removes the copy that listenerFor made from the first link. With password A and clients A
      // and B, removing A leaves client B and no top-level password.
      if (protocol == QLatin1String("shadowsocks") && textMember(settings, "password") == link.uuid) {
        settings.erase("password");
      }
      kept.push_back(std::move(inbound));
    }
    config["inbounds"] = std::move(kept);
  }
  // Runs on the reduced inbounds and must leave out the removed link, whose listener may be gone
  // by now and would make the lookup throw.
  synchronizeSharingRoutes(config, linksWithout(server.links, link.identity()));
  // Only the link list is edited here; the rest of the metadata stays as it was. An entry that
  // cannot be read counts as a different link and is kept.
  if (config.contains("zarv") && config["zarv"].is_object() && config["zarv"].contains("links") &&
      config["zarv"]["links"].is_array()) {
    OrderedJson left = OrderedJson::array();
    for (const auto &entry : config["zarv"]["links"]) {
      bool same = false;
      try {
        same = DeploymentLink::fromJson(entry).identity() == link.identity();
      } catch (const ZarvException &) {
      }
      if (!same) {
        left.push_back(entry);
      }
    }
    config["zarv"]["links"] = std::move(left);
  }
  return encode(config);
}

void ensureSharingBlockOutbound(OrderedJson &config) {
  if (!config.contains("outbounds") || !config["outbounds"].is_array()) {
    config["outbounds"] = OrderedJson::array();
  }
  OrderedJson &outbounds = config["outbounds"];
  // The first outbound is Xray's default. Without this entry the blocking outbound added below
  // would come first and swallow all traffic that no rule matches.
  if (outbounds.empty()) {
    outbounds.push_back(OrderedJson{{"tag", "direct"}, {"protocol", "freedom"}});
  }
  bool hasBlock = false;
  for (const auto &outbound : outbounds) {
    hasBlock = hasBlock || textMember(outbound, "tag") == QLatin1String("zarv-sharing-block");
  }
  if (!hasBlock) {
    outbounds.push_back(OrderedJson{{"tag", "zarv-sharing-block"}, {"protocol", "blackhole"}});
  }
}

// Rebuilds the sharing rules from scratch: rules with this code's tag prefix are dropped, one is
// made for each link with an egress device, and the foreign rules follow in their old order. When
// it throws, some client emails in the configuration may already be changed, so callers must
// discard the document, as those here do by encoding it only at the end.
void synchronizeSharingRoutes(OrderedJson &config, const QList<DeploymentLink> &links) {
  OrderedJson routing = config.contains("routing") && config["routing"].is_object() ? config["routing"]
                                                                                     : OrderedJson::object();
  const OrderedJson rules =
      routing.contains("rules") && routing["rules"].is_array() ? routing["rules"] : OrderedJson::array();
  OrderedJson kept = OrderedJson::array();
  // Remembers that old rules were dropped, so the shortened list is written back even when no new
  // rule replaces them.
  bool removed = false;
  for (const auto &rule : rules) {
    if (rule.is_object() && rule.contains("ruleTag") &&
        portText(rule["ruleTag"]).startsWith(QLatin1String("zarv-sharing-link-"))) {
      removed = true;
      continue;
    }
    kept.push_back(rule);
  }
  OrderedJson made = OrderedJson::array();
  for (const auto &link : links) {
    if (link.egressDeviceId.isEmpty()) {
      continue;
    }
    OrderedJson *found = nullptr;
    int count = 0;
    if (config.contains("inbounds") && config["inbounds"].is_array()) {
      for (auto &inbound : config["inbounds"]) {
        if (deploymentInboundProtocol(inbound) != link.protocol ||
            portValue(member(inbound, "port")) != std::optional<qint64>(link.port) ||
            (!link.inboundTag.isEmpty() && textMember(inbound, "tag") != link.inboundTag)) {
          continue;
        }
        found = &inbound;
        ++count;
      }
    }
    // A rule needs exactly one target: none means that the listener is gone, and two would leave
    // it open whose traffic is meant. A known inbound tag can settle the second case.
    if (count != 1) {
      throw StateError(QStringLiteral("Shared-network link listener is missing or ambiguous"));
    }
    const QString email = QStringLiteral("zarv-") + link.uuid;
    OrderedJson rule = OrderedJson::object();
    rule["type"] = "field";
    rule["ruleTag"] = jsonText(QStringLiteral("zarv-sharing-link-") + link.uuid);
    // VLESS clients share one listener, so the rule has to select the user. Xray matches "user"
    // against the client's email, which is therefore set on the client as well, whatever it was
    // before.
    if (link.protocol == DeploymentProtocol::Vless) {
      OrderedJson &clients = found->at("settings").at("clients");
      OrderedJson *client = nullptr;
      int matches = 0;
      for (auto &entry : clients) {
        if (textMember(entry, "id") == link.uuid) {
          client = &entry;
          ++matches;
        }
      }
      if (matches != 1) {
        throw StateError(QStringLiteral("Shared-network link listener is missing or ambiguous"));
      }
      (*client)["email"] = jsonText(email);
      rule["user"] = OrderedJson::array({jsonText(email)});
    } else {
      // These protocols are routed by inbound tag, which catches everyone on the listener. A
      // second account there would be sent through the shared network too, so exactly one is
      // required.
      if (deploymentInboundAccounts(*found, link.protocol).size() != 1) {
        throw StateError(QStringLiteral("Shared-network links require a dedicated port"));
      }
      rule["inboundTag"] = OrderedJson::array({member(*found, "tag")});
    }
    // A disabled link keeps its rule but points to the blackhole. Without a rule its traffic would
    // fall through to later rules or the default outbound. The outbound of an enabled link is only
    // named here, not created.
    rule["outboundTag"] =
        link.enabled ? jsonText(QStringLiteral("zarv-share-out-") + link.egressDeviceId) : std::string("zarv-sharing-block");
    made.push_back(std::move(rule));
  }
  // With nothing to add and nothing dropped, the document stays untouched and gets neither a
  // routing section nor a blocking outbound.
  if (made.empty() && !removed) {
    return;
  }
  ensureSharingBlockOutbound(config);
  // Xray uses the first rule that matches, so the sharing rules have to stand before the foreign
  // ones, which could otherwise claim the same traffic.
  for (auto &rule : kept) {
    made.push_back(std::move(rule));
  }
  routing["rules"] = std::move(made);
  config["routing"] = std::move(routing);
}

// Replaces the version, TLS details and link list, while other members of an existing section,
// such as the network shares the restore reads, stay in place. The restore relies on these links
// for names and settings that the inbounds do not carry.
void writeDeploymentMetadata(OrderedJson &config, const DeploymentServer &server, const QList<DeploymentLink> &links) {
  OrderedJson metadata =
      config.contains("zarv") && config["zarv"].is_object() ? config["zarv"] : OrderedJson::object();
  // deploymentRestoreMetadata accepts this number only, so the two have to change together.
  metadata["version"] = 1;
  OrderedJson tls = OrderedJson::object();
  tls["name"] = jsonText(server.certificateName());
  tls["mode"] = jsonText(deploymentTlsModeName(server.certificateMode()));
  tls["email"] = jsonText(server.tlsEmail);
  tls["fingerprint"] = jsonText(server.tlsFingerprint);
  metadata["tls"] = std::move(tls);
  OrderedJson list = OrderedJson::array();
  for (const auto &link : links) {
    list.push_back(link.toJson());
  }
  metadata["links"] = std::move(list);
  config["zarv"] = std::move(metadata);
}

// The counterpart of xrayProtocol, with the stream security separating the variants. VLESS with
// neither REALITY nor TLS has no kind here and ends as unmanaged. Trojan is recognised even
// without TLS; whether it can be managed is decided by deploymentInboundSupported.
std::optional<DeploymentProtocol> deploymentInboundProtocol(const OrderedJson &inbound) {
  const QString protocol = textMember(inbound, "protocol");
  const QString security = textMember(member(inbound, "streamSettings"), "security");
  const bool tls = security == QLatin1String("tls");
  if (protocol == QLatin1String("vless")) {
    if (security == QLatin1String("reality")) {
      return DeploymentProtocol::Vless;
    }
    return tls ? std::optional(DeploymentProtocol::VlessTls) : std::nullopt;
  }
  if (protocol == QLatin1String("vmess")) {
    return tls ? DeploymentProtocol::VmessTls : DeploymentProtocol::Vmess;
  }
  if (protocol == QLatin1String("trojan")) {
    return DeploymentProtocol::Trojan;
  }
  if (protocol == QLatin1String("shadowsocks")) {
    return DeploymentProtocol::Ss;
  }
  if (protocol == QLatin1String("socks")) {
    return DeploymentProtocol::Socks5;
  }
  if (protocol == QLatin1String("http")) {
    return tls ? DeploymentProtocol::Https : DeploymentProtocol::Http;
  }
  if (protocol == QLatin1String("hysteria")) {
    return DeploymentProtocol::Hysteria2;
  }
  if (protocol == QLatin1String("wireguard")) {
    return DeploymentProtocol::Wireguard;
  }
  return std::nullopt;
}

bool deploymentInboundSupported(const OrderedJson &inbound, DeploymentProtocol kind) {
  const OrderedJson &stream = member(inbound, "streamSettings");
  QString network = textMember(stream, "network");
  // Xray uses TCP when no network is given, so an absent value is not a reason for refusal. "raw"
  // is accepted further down as its other name for the same transport.
  if (!member(stream, "network").is_string()) {
    network = QStringLiteral("tcp");
  }
  if (kind == DeploymentProtocol::Hysteria2) {
    const OrderedJson &version = member(member(inbound, "settings"), "version");
    return network == QLatin1String("hysteria") && version.is_number() && version.get<double>() == 2;
  }
  if (kind == DeploymentProtocol::Wireguard) {
    return true;
  }
  if (network != QLatin1String("tcp") && network != QLatin1String("raw")) {
    return false;
  }
  if (deploymentProtocolTls(kind) && textMember(stream, "security") != QLatin1String("tls")) {
    return false;
  }
  // accountFor writes this cipher only, so a listener with another one cannot take its accounts.
  if (kind == DeploymentProtocol::Ss &&
      textMember(member(inbound, "settings"), "method") != QLatin1String("aes-128-gcm")) {
    return false;
  }
  return true;
}

// Looks for the protocol's usual list, then "users", then a Shadowsocks listener's single
// password. An existing but empty list ends the search. The result is a copy, so changing it does
// not change the configuration.
OrderedJson deploymentInboundAccounts(const OrderedJson &inbound, DeploymentProtocol kind) {
  const OrderedJson &settings = member(inbound, "settings");
  const OrderedJson &list = member(settings, accountListKey(kind));
  if (list.is_array()) {
    return list;
  }
  const OrderedJson &users = member(settings, "users");
  if (users.is_array()) {
    return users;
  }
  if (kind == DeploymentProtocol::Ss && member(settings, "password").is_string()) {
    // The settings object stands in for the account, since it has the same "method" and "password"
    // members an account would have.
    return OrderedJson::array({settings});
  }
  return OrderedJson::array();
}

// Reads the member in which accountFor put the secret. An absent or non-text value gives an empty
// string, which the restore counts as unmanaged.
QString deploymentAccountCredential(const OrderedJson &account, DeploymentProtocol kind) {
  switch (kind) {
  case DeploymentProtocol::Socks5:
  case DeploymentProtocol::Http:
  case DeploymentProtocol::Https:
    return textMember(account, "pass");
  case DeploymentProtocol::Wireguard:
    return textMember(account, "publicKey");
  case DeploymentProtocol::Hysteria2:
    return textMember(account, "auth");
  case DeploymentProtocol::Ss:
  case DeploymentProtocol::Trojan:
    return textMember(account, "password");
  default:
    return textMember(account, "id");
  }
}

// Derives the X25519 public key and returns it as unpadded URL-safe Base64, 43 characters for 32
// bytes. An empty, undecodable or wrongly sized key throws, so callers that can go on without the
// key must catch that.
QString deploymentPublicKey(const QString &privateKey) {
  const QByteArray raw = decodeAnyBase64(privateKey);
  if (raw.size() != 32) {
    throw FormatException(QStringLiteral("Invalid remote X25519 key"));
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()),
                                   static_cast<size_t>(raw.size())),
      &EVP_PKEY_free);
  unsigned char out[32];
  // OpenSSL reads this as the size of the buffer and writes back the number of bytes it used,
  // which is why it is compared again after the call.
  size_t length = sizeof out;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out, &length) != 1 || length != 32) {
    throw FormatException(QStringLiteral("Invalid remote X25519 key"));
  }
  return base64UrlNoPad(QByteArray(reinterpret_cast<const char *>(out), 32));
}

// Hashes the decoded bytes of the first certificate in the text; further ones in a chain are
// ignored. An empty result means that no readable certificate was found, not that an error is
// thrown.
QString deploymentCertificateFingerprint(const QString &pem) {
  static const QString begin = QStringLiteral("-----BEGIN CERTIFICATE-----");
  static const QString end = QStringLiteral("-----END CERTIFICATE-----");
  const qsizetype start = pem.indexOf(begin);
  if (start < 0) {
    return QString();
  }
  const qsizetype stop = pem.indexOf(end, start + begin.size());
  if (stop < 0) {
    return QString();
  }
  QString body = pem.mid(start + begin.size(), stop - start - begin.size());
  // The decoder stops at characters outside its alphabet, so the line breaks of the PEM body have
  // to go first.
  body.remove(QRegularExpression(QStringLiteral("\\s")));
  const auto der = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!der || (*der).isEmpty()) {
    return QString();
  }
  return sha256Hex(*der);
}

namespace {

// The record of a server on which nothing was found: back to pending, with
// nothing of an earlier deployment kept.
DeploymentServer deploymentRestoreUndeployed(const DeploymentServer &server) {
  // Going through JSON carries over whatever is not overwritten below, such as the server name and
  // TLS settings, without listing it here.
  OrderedJson r = server.toJson();
  r["status"] = "pending";
  r["remoteDetected"] = false;
  r["links"] = OrderedJson::array();
  r["privateKey"] = "";
  r["publicKey"] = "";
  r["shortId"] = "";
  r["unsupportedInbounds"] = 0;
  r["reservedPorts"] = OrderedJson::array();
  return DeploymentServer::fromJson(r);
}

// The document's own metadata, or an empty object; a version this build does
// not know is refused.
OrderedJson deploymentRestoreMetadata(const OrderedJson &config) {
  const OrderedJson metadata = member(config, "zarv").is_object() ? member(config, "zarv") : OrderedJson::object();
  if (!metadata.empty()) {
    const OrderedJson &version = member(metadata, "version");
    // Only the integer 1 passes: the text "1" and the floating-point 1.0 are refused, as is a
    // non-empty section without a version.
    if (!(version.is_number_integer() || version.is_number_unsigned()) || version.get<std::int64_t>() != 1) {
      throw FormatException(QStringLiteral("Unsupported deployment metadata version"));
    }
  }
  return metadata;
}

// The record's server-wide fields: detection, status, network shares and the
// certificate, whose local files are kept only while they are the one the
// server uses.
OrderedJson deploymentRestoreServerFields(const DeploymentRemoteSnapshot &snapshot, const DeploymentServer &server,
                                          const OrderedJson &metadata) {
  const OrderedJson tlsMeta = member(metadata, "tls").is_object() ? member(metadata, "tls") : OrderedJson::object();
  const QString serverMode = deploymentTlsModeName(server.certificateMode());
  // The server's own report comes first, then the metadata in its configuration, then the local
  // record. An empty text counts as absent at each step; the certificate name below follows the
  // same order.
  const QString mode = !snapshot.tlsMode.isEmpty()              ? snapshot.tlsMode
                       : !textMember(tlsMeta, "mode").isEmpty() ? textMember(tlsMeta, "mode")
                                                                : serverMode;
  const QString name = !snapshot.certName.isEmpty()             ? snapshot.certName
                       : !textMember(tlsMeta, "name").isEmpty() ? textMember(tlsMeta, "name")
                                                                : server.tlsName;
  // The local certificate and key stay only if mode and name agree and the fingerprints match.
  // When the server reported no fingerprint, mode and name have to suffice.
  const bool keepLocal = server.usesLocalCertificate() && mode == serverMode && name == server.certificateName() &&
                         (snapshot.certFingerprint.isEmpty() ||
                          snapshot.certFingerprint == deploymentCertificateFingerprint(server.tlsCertPem));
  OrderedJson r = server.toJson();
  r["remoteDetected"] = true;
  r["networkShares"] =
      member(metadata, "networkShares").is_array() ? member(metadata, "networkShares") : OrderedJson::array();
  // The first REALITY inbound fills these three fields again. Without one they stay empty, so that
  // keys of an earlier deployment do not outlive it.
  r["privateKey"] = "";
  r["publicKey"] = "";
  r["shortId"] = "";
  r["status"] = snapshot.state == QLatin1String("active") ? "ready" : "unverified";
  r["tlsSource"] = keepLocal ? "local" : "remote";
  if (!keepLocal) {
    r["tlsCertPem"] = "";
    r["tlsKeyPem"] = "";
    r["tlsCertFileName"] = "";
    r["tlsKeyFileName"] = "";
  }
  r["tlsMode"] = jsonText(mode);
  r["tlsName"] = jsonText(name);
  const QString email = textMember(tlsMeta, "email");
  // Any text in the metadata wins here, even an empty one, so an email that was cleared remotely
  // is not brought back from the local record.
  r["tlsEmail"] = jsonText(member(tlsMeta, "email").is_string() ? email : server.tlsEmail);
  const QString fingerprint =
      !snapshot.certFingerprint.isEmpty() ? snapshot.certFingerprint : textMember(tlsMeta, "fingerprint");
  r["tlsFingerprint"] = jsonText(fingerprint);
  r["tlsCert"] = kDeploymentCertFile;
  r["tlsKey"] = kDeploymentKeyFile;
  return r;
}

// The links an account may be recognised as: those the document lists, then
// the local record's own and its pending one.
QList<DeploymentLink> deploymentRestoreCandidates(const OrderedJson &metadata, const DeploymentServer &server) {
  // The order matters because deploymentRestoreMatch takes the first fit, so the document's own
  // entries win over local ones. Unlike removal, which keeps an unreadable entry, an entry that
  // cannot be read here ends the whole restore.
  QList<DeploymentLink> candidates;
  if (member(metadata, "links").is_array()) {
    for (const auto &entry : member(metadata, "links")) {
      candidates.append(DeploymentLink::fromJson(entry));
    }
  }
  candidates += server.links;
  if (server.pendingLink) {
    candidates.append(*server.pendingLink);
  }
  return candidates;
}

// What the inbounds gave so far.
struct DeploymentRestoreTally {
  // Counts inbounds that are unknown or unsupported and also single accounts without a credential,
  // so it can exceed the number of inbounds.
  int unmanaged = 0;
  // Entries have the form "tcp:443" or "udp:443", each held once in the order found.
  QStringList reserved;
  bool realityTaken = false;
  QList<DeploymentLink> restored;

  void reserve(const QString &entry) {
    if (!reserved.contains(entry)) {
      reserved.append(entry);
    }
  }
  bool hasIdentity(const QString &identity) const {
    for (const auto &link : restored) {
      if (link.identity() == identity) {
        return true;
      }
    }
    return false;
  }
};

// The connection details an inbound's links share. The first REALITY inbound
// also gives the record its own REALITY fields.
OrderedJson deploymentRestoreConnectionView(const OrderedJson &inbound, DeploymentProtocol kind, qint64 port,
                                            OrderedJson &r, DeploymentRestoreTally &tally) {
  // Protocols with neither REALITY, WireGuard nor TLS keep this empty object, as they have no
  // details beyond the account itself.
  OrderedJson view = OrderedJson::object();
  if (kind == DeploymentProtocol::Vless) {
    const OrderedJson &reality = member(member(inbound, "streamSettings"), "realitySettings");
    const OrderedJson &names = member(reality, "serverNames");
    const OrderedJson &shortIds = member(reality, "shortIds");
    const QString realityKey = textMember(reality, "privateKey");
    view["sni"] = names.is_array() && !names.empty() ? names[0] : OrderedJson("");
    view["shortId"] = shortIds.is_array() && !shortIds.empty() ? shortIds[0] : OrderedJson("");
    // A missing or malformed private key throws here and ends the whole restore, not just this
    // inbound.
    view["publicKey"] = jsonText(deploymentPublicKey(realityKey));
    if (!tally.realityTaken) {
      tally.realityTaken = true;
      r["sni"] = view["sni"];
      r["shortId"] = view["shortId"];
      r["publicKey"] = view["publicKey"];
      r["privateKey"] = jsonText(realityKey);
      r["port"] = port;
    }
  } else if (kind == DeploymentProtocol::Wireguard) {
    view["publicKey"] = jsonText(deploymentPublicKey(textMember(member(inbound, "settings"), "secretKey")));
  } else if (deploymentProtocolTls(kind)) {
    const QString serverName = textMember(member(member(inbound, "streamSettings"), "tlsSettings"), "serverName");
    // The inbound's own server name goes before the record's. The record's TLS fields must already
    // be filled in at this point.
    view["tlsName"] = serverName.isEmpty() ? r["tlsName"] : OrderedJson(jsonText(serverName));
    view["tlsMode"] = r["tlsMode"];
    view["tlsFingerprint"] = r["tlsFingerprint"];
  }
  return view;
}

// One inbound as the restore sees it.
struct DeploymentRestoreInbound {
  DeploymentProtocol kind;
  qint64 port;
  QString tag;
  // An unsupported inbound still yields links, but they are marked as not shareable.
  bool supported;
  OrderedJson view;
};

// The local link an account was made for, if any.
const DeploymentLink *deploymentRestoreMatch(const QList<DeploymentLink> &candidates, const DeploymentServer &server,
                                             const DeploymentRestoreInbound &in, const QString &credential,
                                             bool userKinds, const QString &user) {
  // The result points into the candidate list and lasts only as long as that list is unchanged. A
  // candidate without an inbound tag fits any tag, and the user name counts only for SOCKS and
  // HTTP.
  for (const auto &candidate : candidates) {
    const QString candidateCredential =
        in.kind == DeploymentProtocol::Wireguard ? candidate.clientPublicKey : candidate.uuid;
    if (candidate.protocol == in.kind && deploymentLinkPort(candidate, server) == in.port &&
        (candidate.inboundTag.isEmpty() || candidate.inboundTag == in.tag) && candidateCredential == credential &&
        (!userKinds || candidate.username == user)) {
      return &candidate;
    }
  }
  return nullptr;
}

// The link of one account (the number-th of its inbound), named and keyed as
// its local link was where there is one.
DeploymentLink deploymentRestoreLink(const OrderedJson &account, int number, const QString &credential,
                                     const DeploymentRestoreInbound &in, const QList<DeploymentLink> &candidates,
                                     const DeploymentServer &server, const DeploymentRestoreTally &tally) {
  const DeploymentProtocol kind = in.kind;
  const qint64 port = in.port;
  const QString &tag = in.tag;
  const bool hasUser = member(account, "user").is_string();
  const QString user = hasUser ? textMember(account, "user") : QStringLiteral("zarv");
  const bool userKinds =
      kind == DeploymentProtocol::Socks5 || kind == DeploymentProtocol::Http || kind == DeploymentProtocol::Https;
  const DeploymentLink *match = deploymentRestoreMatch(candidates, server, in, credential, userKinds, user);
  DeploymentLink link;
  const QString email = textMember(account, "email");
  // A known link keeps its name. Otherwise the account's email is used, unless its prefix marks it
  // as generated; failing that, the name is put together, ending in "8443 · 2" for the second
  // account on port 8443.
  if (match) {
    link.name = match->name;
  } else if (!email.isEmpty() && !email.startsWith(QLatin1String("zarv-")) &&
             !email.startsWith(QLatin1String("vmq-"))) {
    link.name = email;
  } else {
    link.name = deploymentProtocolLabel(kind) + QStringLiteral(" · ") + QString::number(port) +
                QStringLiteral(" · ") + QString::number(number);
  }
  const QString base = tag + QLatin1Char('|') + QString::number(port) + QLatin1Char('|') + credential;
  // Without a match the identity depends only on what the server holds, so repeated restores of
  // the same document give the same value. A WireGuard public key is hashed together with tag and
  // port; other credentials are used directly.
  QString remoteId = match                                 ? match->identity()
                     : kind == DeploymentProtocol::Wireguard ? sha256Hex(base.toUtf8())
                                                             : credential;
  // The same credential may occur on two listeners. With password p on tag a, port 443 and again
  // on tag b, port 8443, the first link is identified by p and the second by the hash of
  // "b|8443|p|zarv", as "zarv" stands in for the absent user.
  if (tally.hasIdentity(remoteId)) {
    remoteId = sha256Hex((base + QLatin1Char('|') + user).toUtf8());
  }
  link.remoteId = remoteId;
  link.protocol = kind;
  link.uuid = kind == DeploymentProtocol::Wireguard ? (match ? match->uuid : remoteId) : credential;
  // The server's configuration holds only the client's public key, so the private one can come
  // from a matching local link alone.
  link.clientPrivateKey = match ? match->clientPrivateKey : QString();
  if (kind == DeploymentProtocol::Wireguard && !link.clientPrivateKey.isEmpty()) {
    bool keep = false;
    try {
      // The private key is kept only if it really yields this peer's public key. Both sides are
      // brought to the same Base64 form, since the server may use the other alphabet. A key that
      // cannot be read is dropped like one that does not fit.
      keep = deploymentPublicKey(link.clientPrivateKey) == base64UrlNoPad(decodeAnyBase64(credential));
    } catch (const ZarvException &) {
    }
    if (!keep) {
      link.clientPrivateKey.clear();
    }
  }
  link.clientPublicKey = kind == DeploymentProtocol::Wireguard ? credential : QString();
  link.username = (!hasUser && match) ? match->username : user;
  link.clientAddress = QStringLiteral("10.66.0.2");
  if (kind == DeploymentProtocol::Wireguard) {
    const OrderedJson &allowed = member(account, "allowedIPs");
    link.clientAddress = allowed.is_array() && !allowed.empty() && allowed[0].is_string()
                             ? q(allowed[0]).section(QLatin1Char('/'), 0, 0)
                             : QString();
  }
  link.port = static_cast<int>(port);
  link.inboundTag = tag;
  link.connection = in.view;
  if (match) {
    link.egressDeviceId = match->egressDeviceId;
    link.egressDeviceName = match->egressDeviceName;
    link.enabled = match->enabled;
  }
  const OrderedJson &alterId = member(account, "alterId");
  // For VMess an absent or zero alterId passes, while 64 or the text "0" blocks sharing.
  link.shareUnavailable =
      !in.supported ||
      (kind == DeploymentProtocol::Vless && textMember(account, "flow") != QLatin1String("xtls-rprx-vision")) ||
      ((kind == DeploymentProtocol::Vmess || kind == DeploymentProtocol::VmessTls) && !alterId.is_null() &&
       !(alterId.is_number() && alterId.get<double>() == 0));
  return link;
}

// One inbound: its accounts become links; what cannot be managed is counted
// and its ports kept from new links.
void deploymentRestoreInbound(const OrderedJson &inbound, const QList<DeploymentLink> &candidates,
                              const DeploymentServer &server, OrderedJson &r, DeploymentRestoreTally &tally) {
  if (!inbound.is_object()) {
    throw FormatException(QStringLiteral("An inbound is not an object"));
  }
  const auto port = portValue(member(inbound, "port"));
  const QString tag = textMember(inbound, "tag");
  // Probe listeners are neither links nor unmanaged; only their TCP port is kept from new links.
  if (tag.startsWith(QLatin1String("zarv-share-probe-"))) {
    if (port) {
      tally.reserve(QStringLiteral("tcp:%1").arg(*port));
    }
    return;
  }
  const auto kind = deploymentInboundProtocol(inbound);
  if (!kind || !port || *port < 1 || *port > 65535) {
    // It is not known which transport such an inbound uses, so both are reserved. A port that is
    // no single number, such as a range, cannot be reserved and is only counted.
    if (port) {
      tally.reserve(QStringLiteral("tcp:%1").arg(*port));
      tally.reserve(QStringLiteral("udp:%1").arg(*port));
    }
    ++tally.unmanaged;
    return;
  }
  const bool supported = deploymentInboundSupported(inbound, *kind);
  const DeploymentRestoreInbound in{*kind, *port, tag, supported,
                                    deploymentRestoreConnectionView(inbound, *kind, *port, r, tally)};

  const OrderedJson accounts = deploymentInboundAccounts(inbound, *kind);
  int number = 0;
  for (const auto &account : accounts) {
    // Counted before anything is skipped, so the number in a generated name is the account's
    // position in the list.
    ++number;
    // Reverse and probe accounts are passed over without being counted as unmanaged.
    if (member(account, "reverse").is_object() ||
        textMember(account, "email").startsWith(QLatin1String("zarv-share-probeuser-"))) {
      continue;
    }
    const QString credential = deploymentAccountCredential(account, *kind);
    if (credential.isEmpty()) {
      ++tally.unmanaged;
      continue;
    }
    tally.restored.append(deploymentRestoreLink(account, number, credential, in, candidates, server, tally));
  }
  // The protocol is known here, so only the transports it uses are reserved. Links from this
  // inbound have already been added above.
  if (!supported) {
    if (deploymentProtocolUsesTcp(*kind)) {
      tally.reserve(QStringLiteral("tcp:%1").arg(*port));
    }
    if (deploymentProtocolUsesUdp(*kind)) {
      tally.reserve(QStringLiteral("udp:%1").arg(*port));
    }
    ++tally.unmanaged;
  }
}

void deploymentRestoreWriteTally(OrderedJson &r, const DeploymentRestoreTally &tally) {
  OrderedJson linkList = OrderedJson::array();
  for (const auto &link : tally.restored) {
    linkList.push_back(link.toJson());
  }
  r["links"] = std::move(linkList);
  r["unsupportedInbounds"] = tally.unmanaged;
  OrderedJson reservedList = OrderedJson::array();
  for (const auto &entry : tally.reserved) {
    reservedList.push_back(jsonText(entry));
  }
  r["reservedPorts"] = std::move(reservedList);
}

} // namespace

// The given record is not changed. A failure anywhere in reading the configuration gives one
// exception and no partly restored record.
DeploymentServer DeploymentRemoteSnapshot::restore(const DeploymentServer &server) const {
  if (!exists()) {
    return deploymentRestoreUndeployed(server);
  }
  try {
    const OrderedJson config = decodeDeploymentConfig(configText);
    const OrderedJson metadata = deploymentRestoreMetadata(config);
    OrderedJson r = deploymentRestoreServerFields(*this, server, metadata);
    const QList<DeploymentLink> candidates = deploymentRestoreCandidates(metadata, server);
    DeploymentRestoreTally tally;
    // The order of the inbounds decides which REALITY listener supplies the record's own fields
    // and which of two equal credentials keeps the plain identity.
    for (const auto &inbound : config.at("inbounds")) {
      deploymentRestoreInbound(inbound, candidates, server, r, tally);
    }
    deploymentRestoreWriteTally(r, tally);
    return DeploymentServer::fromJson(r);
  } catch (const std::exception &) {
    throw FormatException(QStringLiteral("Unable to restore the remote deployment configuration"));
  }
}

} // namespace zarv
