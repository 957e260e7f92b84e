/*
 * Converts the server record to and from JSON, answers which operations its state allows, and
 * writes its links as share URIs. fromJson and toJson must stay mirror images: copyWith and
 * linkServer change a record by editing its JSON and reading it back, so a field missing from
 * either would be lost on the first change. The answers about ports, deleting and sharing depend
 * on status, pendingLink and pendingDeletionId. linkFor first lays the link's own connection
 * settings over the record, then encodes each part of the URI by that part's own rules. The
 * functions at the end check host names and whole records.
 */
#include "features/deployment/models/deployment_server.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QRegularExpression>

namespace zarv {

namespace {

// The fallback stands in only when optString returns no value. A string that is returned empty
// stays empty, so an empty tlsSource does not become "remote".
QString optText(const OrderedJson &json, const char *key, const QString &fallback = QString()) {
  return json::optString(json, key).value_or(fallback);
}

// The match is strict about form: 64 lowercase hex digits, so uppercase digits or colons between
// bytes make it fail.
bool isPin(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
  return pattern.match(text).hasMatch();
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) { return QByteArrayView("!$&'()*+,;=").contains(c); }

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both digits must lie inside the array. For "%4" with the percent sign at index 0, 0 + 2 is not
// below the size 2, so the text is no escape and the digits are never read.
bool isValidEscape(const QByteArray &bytes, qsizetype at) {
  return at + 2 < bytes.size() && isHexDigit(bytes[at + 1]) && isHexDigit(bytes[at + 2]);
}

// The byte is unsigned so that values above 0x7F give indexes from 0 to 15. For 0xE4 the digits
// are 14 and 4, which writes "%E4".
void appendEscape(QByteArray &out, unsigned char byte) {
  static const char digits[] = "0123456789ABCDEF";
  out.append('%');
  out.append(digits[byte >> 4]);
  out.append(digits[byte & 0xF]);
}

// Credentials read from a server may already hold percent escapes; those stay.
// A general delimiter would change where the userinfo ends, so it fails.
QString encodeUserInfo(const QString &text) {
  // Escapes stand for UTF-8 bytes, so one character can give several: "é" becomes "%C3%A9".
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // The colon stays because linkFor joins the user name and the password with it before calling
    // this.
    if (isUnreserved(c) || isSubDelimiter(c) || c == ':') {
      out.append(c);
    } else if (c == '%' && isValidEscape(bytes, i)) {
      out.append(c);
    } else if (QByteArrayView("/?#[]@").contains(c)) {
      throw FormatException(QStringLiteral("The account credential cannot be written in a link: %1")
                                .arg(QLatin1Char(c)));
    } else {
      // A percent sign that starts no valid escape also lands here: "50%" becomes "50%25", while
      // "%2F" passes through unchanged.
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return QString::fromLatin1(out);
}

// Form encoding: a space becomes "+", so a real "+" has to become "%2B". A percent sign is escaped
// too, which means that values must arrive unencoded; "%41" would turn into "%2541".
QString encodeQueryPart(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  for (const char c : bytes) {
    if (isUnreserved(c)) {
      out.append(c);
    } else if (c == ' ') {
      out.append('+');
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return QString::fromLatin1(out);
}

// Nothing follows the fragment, so characters that delimit earlier parts, such as "/" and "?", may
// stay. "#" is still escaped. A name that already holds a valid escape keeps it: "%41" stays, but
// "100%" becomes "100%25".
QString encodeFragmentPart(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?' ||
        (c == '%' && isValidEscape(bytes, i))) {
      out.append(c);
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return QString::fromLatin1(out);
}

// encodeURIComponent: only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay.
QString encodeComponent(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  for (const char c : bytes) {
    if (isUnreserved(c) || QByteArrayView("!*'()").contains(c)) {
      out.append(c);
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return QString::fromLatin1(out);
}

// An IPv6 address needs brackets, or its colons would run into the port: "::1" gives "[::1]". IPv4
// addresses pass unchanged, and a text that is no address is treated as a host name and
// lowercased.
QString uriHost(const QString &host) {
  QHostAddress address;
  if (address.setAddress(host)) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host + QLatin1Char(']')
                                                               : host;
  }
  return host.toLower();
}

QByteArray decodeBase64Url(const QString &text) {
  auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding);
  if (!result) {
    result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding);
  }
  return result ? *result : QByteArray();
}

QString wrongTypeText(const char *key) {
  return QStringLiteral("The key \"%1\" has the wrong type").arg(QLatin1String(key));
}

} // namespace

// Throws when the value is not an object or when one of the lists has the wrong shape. A new field
// must be read here and written in toJson under the same key.
DeploymentServer DeploymentServer::fromJson(const OrderedJson &json) {
  if (!json.is_object()) {
    throw FormatException(QStringLiteral("A deployment server must be an object"));
  }
  DeploymentServer s;
  s.id = json::requireString(json, "id");
  s.name = json::requireString(json, "name");
  s.host = json::requireString(json, "host");
  s.username = json::requireString(json, "username");
  s.password = optText(json, "password");
  // Without this key the record keeps its default, password login.
  if (const auto method = json::optString(json, "authMethod")) {
    s.authMethod = deploymentAuthMethodFromText(*method);
  }
  s.sshPrivateKey = optText(json, "sshPrivateKey");
  s.sshKeyPassphrase = optText(json, "sshKeyPassphrase");
  s.sshPort = static_cast<int>(json::requireInt(json, "sshPort"));
  s.port = static_cast<int>(json::requireInt(json, "port"));
  s.sni = json::requireString(json, "sni");
  s.tlsName = optText(json, "tlsName");
  s.tlsCert = optText(json, "tlsCert");
  s.tlsKey = optText(json, "tlsKey");
  s.tlsSource = optText(json, "tlsSource", QStringLiteral("remote"));
  s.tlsCertPem = optText(json, "tlsCertPem");
  s.tlsKeyPem = optText(json, "tlsKeyPem");
  s.tlsCertFileName = optText(json, "tlsCertFileName");
  s.tlsKeyFileName = optText(json, "tlsKeyFileName");
  s.tlsMode = optText(json, "tlsMode");
  s.tlsEmail = optText(json, "tlsEmail");
  s.tlsFingerprint = optText(json, "tlsFingerprint");
  s.fingerprint = optText(json, "fingerprint");
  s.privateKey = optText(json, "privateKey");
  s.publicKey = optText(json, "publicKey");
  s.shortId = optText(json, "shortId");
  s.status = optText(json, "status", QStringLiteral("pending"));
  s.log = optText(json, "log");
  s.lastError = optText(json, "lastError");
  // A missing key and a null both mean no links. Any other value that is not an array is an error,
  // so damaged data is not mistaken for an empty list.
  if (const auto it = json.find("links"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) {
      throw FormatException(wrongTypeText("links"));
    }
    for (const auto &entry : *it) {
      s.links.append(DeploymentLink::fromJson(entry));
    }
  }
  // toJson writes null when there is no pending link, and that null has to read back as none.
  if (const auto it = json.find("pendingLink"); it != json.end() && !it->is_null()) {
    s.pendingLink = DeploymentLink::fromJson(*it);
  }
  s.generationStatus = optText(json, "generationStatus");
  s.pendingDeletionId = optText(json, "pendingDeletionId");
  s.deletionStatus = optText(json, "deletionStatus");
  const auto detected = json.find("remoteDetected");
  // Only a JSON boolean true counts. A missing key, a null or a text such as "true" gives false
  // without an error.
  s.remoteDetected = detected != json.end() && detected->is_boolean() && detected->get<bool>();
  s.unsupportedInbounds = static_cast<int>(json::optInt(json, "unsupportedInbounds").value_or(0));
  if (const auto it = json.find("reservedPorts"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) {
      throw FormatException(wrongTypeText("reservedPorts"));
    }
    for (const auto &entry : *it) {
      if (!entry.is_string()) {
        throw FormatException(wrongTypeText("reservedPorts"));
      }
      s.reservedPorts.append(QString::fromStdString(entry.get<std::string>()));
    }
  }
  if (const auto it = json.find("networkShares"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) {
      throw FormatException(wrongTypeText("networkShares"));
    }
    for (const auto &entry : *it) {
      s.networkShares.append(DeploymentNetworkShare::fromJson(entry));
    }
  }
  return s;
}

// The result holds passwords and private keys as well, because copyWith and linkServer rebuild a
// complete record from it. Keep that in mind before passing it to a log or a message.
OrderedJson DeploymentServer::toJson() const {
  OrderedJson j = OrderedJson::object();
  const auto text = [&j](const char *key, const QString &value) { j[key] = value.toStdString(); };
  text("id", id);
  text("name", name);
  text("host", host);
  text("username", username);
  text("password", password);
  text("authMethod", deploymentAuthMethodText(authMethod));
  text("sshPrivateKey", sshPrivateKey);
  text("sshKeyPassphrase", sshKeyPassphrase);
  j["sshPort"] = sshPort;
  j["port"] = port;
  text("sni", sni);
  text("tlsName", tlsName);
  text("tlsCert", tlsCert);
  text("tlsKey", tlsKey);
  text("tlsSource", tlsSource);
  text("tlsCertPem", tlsCertPem);
  text("tlsKeyPem", tlsKeyPem);
  text("tlsCertFileName", tlsCertFileName);
  text("tlsKeyFileName", tlsKeyFileName);
  text("tlsMode", tlsMode);
  text("tlsEmail", tlsEmail);
  text("tlsFingerprint", tlsFingerprint);
  text("fingerprint", fingerprint);
  text("privateKey", privateKey);
  text("publicKey", publicKey);
  text("shortId", shortId);
  text("status", status);
  text("log", log);
  text("lastError", lastError);
  text("generationStatus", generationStatus);
  text("pendingDeletionId", pendingDeletionId);
  text("deletionStatus", deletionStatus);
  j["remoteDetected"] = remoteDetected;
  j["unsupportedInbounds"] = unsupportedInbounds;
  OrderedJson reserved = OrderedJson::array();
  for (const auto &entry : reservedPorts) {
    reserved.push_back(entry.toStdString());
  }
  j["reservedPorts"] = std::move(reserved);
  OrderedJson shares = OrderedJson::array();
  for (const auto &share : networkShares) {
    shares.push_back(share.toJson());
  }
  j["networkShares"] = std::move(shares);
  // The key is written even when there is no pending link, as an explicit null.
  j["pendingLink"] = pendingLink ? pendingLink->toJson() : OrderedJson(nullptr);
  OrderedJson linkList = OrderedJson::array();
  for (const auto &link : links) {
    linkList.push_back(link.toJson());
  }
  j["links"] = std::move(linkList);
  return j;
}

// An unset optional keeps the current value, while an optional that holds an empty string
// overwrites it. Passing an empty pendingDeletionId therefore ends a deletion, and leaving it
// unset lets the deletion stand.
DeploymentServer DeploymentServer::copyWith(const DeploymentServerChanges &c) const {
  OrderedJson j = toJson();
  const auto text = [&j](const char *key, const std::optional<QString> &value) {
    if (value) {
      j[key] = value->toStdString();
    }
  };
  text("deletionStatus", c.deletionStatus);
  text("fingerprint", c.fingerprint);
  text("generationStatus", c.generationStatus);
  text("lastError", c.lastError);
  if (c.links) {
    OrderedJson list = OrderedJson::array();
    for (const auto &link : *c.links) {
      list.push_back(link.toJson());
    }
    j["links"] = std::move(list);
  }
  text("log", c.log);
  text("pendingDeletionId", c.pendingDeletionId);
  if (c.pendingLink) {
    j["pendingLink"] = c.pendingLink->toJson();
  }
  text("privateKey", c.privateKey);
  text("publicKey", c.publicKey);
  text("shortId", c.shortId);
  text("status", c.status);
  text("tlsFingerprint", c.tlsFingerprint);
  // This runs after pendingLink was written, so the flag wins when both are given.
  if (c.clearPendingLink) {
    j["pendingLink"] = nullptr;
  }
  return fromJson(j);
}

// The status alone is not enough: either the deployment was detected on the server or a public key
// must be known.
bool DeploymentServer::isReady() const {
  return status == QLatin1String("ready") && (remoteDetected || !publicKey.isEmpty());
}

// A retry needs a link that is still pending and no deletion under way.
bool DeploymentServer::canRetryGeneration() const {
  return pendingDeletionId.isEmpty() && pendingLink.has_value() &&
         (isReady() || status == QLatin1String("unverified"));
}

// The pending link comes last. canUsePort relies on this list, so a link being deleted no longer
// holds its port, while a link still being generated already does.
QList<DeploymentLink> DeploymentServer::configurationLinks() const {
  QList<DeploymentLink> result;
  for (const auto &link : links) {
    if (link.identity() != pendingDeletionId) {
      result.append(link);
    }
  }
  if (pendingLink) {
    result.append(*pendingLink);
  }
  return result;
}

// A stored mode wins. Without one the mode is inferred: one certificate or key path is enough for
// Existing, and with both empty the server counts as Selfsigned.
DeploymentTLSMode DeploymentServer::certificateMode() const {
  if (!tlsMode.isEmpty()) {
    return deploymentTlsModeFromName(tlsMode);
  }
  return (!tlsCert.isEmpty() || !tlsKey.isEmpty()) ? DeploymentTLSMode::Existing : DeploymentTLSMode::Selfsigned;
}

// The host stands in for a missing name only in Selfsigned mode. In the other modes the result can
// be empty.
QString DeploymentServer::certificateName() const {
  if (!tlsName.isEmpty() || certificateMode() != DeploymentTLSMode::Selfsigned) {
    return tlsName;
  }
  return host;
}

bool DeploymentServer::usesLocalCertificate() const {
  return certificateMode() == DeploymentTLSMode::Existing && tlsSource == QLatin1String("local");
}

// Checks the range first, then reserved ports, the server's own ports and finally the links. For
// sshPort 22 and port 443, a protocol that uses TCP is refused on both numbers, but one that uses
// only UDP gets past that step, as TCP and UDP ports are separate.
bool DeploymentServer::canUsePort(DeploymentProtocol protocol, int candidate, bool useLocalNetwork,
                                  const QString &excludingLinkId) const {
  if (candidate < 1 || candidate > 65535) {
    return false;
  }
  const bool tcp = deploymentProtocolUsesTcp(protocol);
  const bool udp = deploymentProtocolUsesUdp(protocol);
  if (tcp && reservedPorts.contains(QStringLiteral("tcp:%1").arg(candidate))) {
    return false;
  }
  if (udp && reservedPorts.contains(QStringLiteral("udp:%1").arg(candidate))) {
    return false;
  }
  // Vless is tied to the server's port. It must be answered before the next check, which refuses
  // that very port to other TCP protocols.
  if (protocol == DeploymentProtocol::Vless) {
    return candidate == port;
  }
  if (tcp && (candidate == sshPort || candidate == port)) {
    return false;
  }
  for (const auto &link : configurationLinks()) {
    // Leaves out the link being edited, which would otherwise collide with its own port. The
    // default argument is null and leaves out nothing.
    if (!excludingLinkId.isNull() && link.identity() == excludingLinkId) {
      continue;
    }
    // A link with port 0 listens on the server's port.
    const int effective = link.port == 0 ? port : link.port;
    if (effective != candidate) {
      continue;
    }
    // Links of one protocol may share a port as long as neither is bound to a sharing device.
    // Asking for the local network, or meeting a link with an egress device, requires a port of
    // its own.
    if (link.protocol == protocol && !useLocalNetwork && link.egressDeviceId.isEmpty()) {
      continue;
    }
    // The same number clashes only within one transport. With a TCP-only link on 8443, a UDP-only
    // protocol may still take 8443, but a different protocol that uses TCP may not.
    const bool bothTcp = tcp && deploymentProtocolUsesTcp(link.protocol);
    const bool bothUdp = udp && deploymentProtocolUsesUdp(link.protocol);
    if (!bothTcp && !bothUdp) {
      continue;
    }
    return false;
  }
  return true;
}

namespace {

bool hasLinkOfIdentity(const QList<DeploymentLink> &links, const QString &identity) {
  for (const auto &link : links) {
    if (link.identity() == identity) {
      return true;
    }
  }
  return false;
}

// The client's private key becomes the userinfo of a WireGuard link, so without it there is
// nothing to write. deploymentLinkMissingExport in the page model tests the same condition; change
// both together.
bool exportable(const DeploymentLink &link) {
  return !link.shareUnavailable &&
         !(link.protocol == DeploymentProtocol::Wireguard && link.clientPrivateKey.isEmpty());
}

} // namespace

// A link already marked for deletion can be deleted again, which allows a retry after a failure.
// While it is marked, other links must wait. The link must also be in the saved list, so an
// outdated copy of a removed link is refused.
bool DeploymentServer::canDeleteLink(const DeploymentLink &link) const {
  return (isReady() || status == QLatin1String("unverified")) && !pendingLink &&
         (pendingDeletionId.isEmpty() || pendingDeletionId == link.identity()) &&
         hasLinkOfIdentity(links, link.identity());
}

// Repeats the conditions under which linkFor throws StateError, and adds the server's state. It
// does not try the encoding, so callers of linkFor still have to handle FormatException for a
// credential with a character such as "@".
bool DeploymentServer::canShareLink(const DeploymentLink &link) const {
  if (!(isReady() || status == QLatin1String("unverified")) || link.identity() == pendingDeletionId ||
      !exportable(link) || !hasLinkOfIdentity(links, link.identity())) {
    return false;
  }
  if (deploymentProtocolTls(link.protocol)) {
    try {
      // The link's connection may change the mode or the fingerprint, so the test runs on the
      // overlaid record. A ZarvException while building it means the link cannot be shared.
      const DeploymentServer view = linkServer(link);
      if (view.certificateMode() == DeploymentTLSMode::Selfsigned && !isPin(view.tlsFingerprint)) {
        return false;
      }
    } catch (const ZarvException &) {
      return false;
    }
  }
  return true;
}

// Each connection entry replaces the record's value under the same key, and the result goes
// through fromJson again, so an entry of the wrong type can throw here. With no entries the result
// is a plain copy.
DeploymentServer DeploymentServer::linkServer(const DeploymentLink &link) const {
  if (link.connection.empty()) {
    return *this;
  }
  OrderedJson j = toJson();
  for (auto it = link.connection.begin(); it != link.connection.end(); ++it) {
    j[it.key()] = it.value();
  }
  return fromJson(j);
}

QString DeploymentServer::linkFor(const DeploymentLink &link) const {
  if (!exportable(link)) {
    throw StateError(QStringLiteral("This remote account does not contain enough information to export a link"));
  }
  // From here on, server values are read from s and not from this record, or the link's own host,
  // port or keys would be ignored.
  const DeploymentServer s = linkServer(link);
  const int effectivePort = link.port == 0 ? s.port : link.port;
  const bool tls = deploymentProtocolTls(link.protocol);
  // A self-signed certificate has no authority to vouch for it, so the link must carry its
  // fingerprint. Other modes write no pin.
  const bool pin = tls && s.certificateMode() == DeploymentTLSMode::Selfsigned;
  if (pin && !isPin(s.tlsFingerprint)) {
    throw StateError(
        AppI18n::pickCurrent(QStringLiteral("Deploy the TLS certificate first"), QStringLiteral("请先完成证书部署")));
  }

  // VMess links are a JSON object in Base64 instead of a URI with a query, so they return early.
  // The port is written as a string.
  if (link.protocol == DeploymentProtocol::Vmess || link.protocol == DeploymentProtocol::VmessTls) {
    OrderedJson v = OrderedJson::object();
    v["v"] = "2";
    v["ps"] = link.name.toStdString();
    v["add"] = s.host.toStdString();
    v["port"] = QString::number(effectivePort).toStdString();
    v["id"] = link.uuid.toStdString();
    v["aid"] = "0";
    v["scy"] = "auto";
    v["net"] = "tcp";
    v["type"] = "none";
    v["tls"] = tls ? "tls" : "";
    v["sni"] = tls ? s.certificateName().toStdString() : std::string();
    if (pin) {
      v["pinSHA256"] = s.tlsFingerprint.toStdString();
    }
    return QStringLiteral("vmess://") + QString::fromLatin1(json::toBytes(v).toBase64());
  }

  QString scheme = deploymentProtocolText(link.protocol);
  QString userInfo;
  QList<QPair<QString, QString>> query;
  const auto add = [&query](const char *key, const QString &value) {
    query.append({QString::fromLatin1(key), value});
  };
  switch (link.protocol) {
  case DeploymentProtocol::Vless:
    userInfo = encodeUserInfo(link.uuid);
    add("encryption", QStringLiteral("none"));
    add("type", QStringLiteral("tcp"));
    add("security", QStringLiteral("reality"));
    add("fp", QStringLiteral("chrome"));
    add("sni", s.sni);
    add("flow", QStringLiteral("xtls-rprx-vision"));
    add("pbk", s.publicKey);
    add("sid", s.shortId);
    break;
  // Shares the vless scheme with the Reality form; security=tls tells the two apart.
  case DeploymentProtocol::VlessTls:
    scheme = QStringLiteral("vless");
    userInfo = encodeUserInfo(link.uuid);
    add("encryption", QStringLiteral("none"));
    add("type", QStringLiteral("tcp"));
    add("security", QStringLiteral("tls"));
    add("fp", QStringLiteral("chrome"));
    add("sni", s.certificateName());
    break;
  case DeploymentProtocol::Trojan:
  case DeploymentProtocol::Hysteria2:
    userInfo = encodeUserInfo(link.uuid);
    add("sni", s.certificateName());
    break;
  case DeploymentProtocol::Https:
    // The two parts are joined before encoding. encodeUserInfo leaves colons alone, so the
    // separator survives.
    userInfo = encodeUserInfo(link.username + QLatin1Char(':') + link.uuid);
    add("sni", s.certificateName());
    break;
  case DeploymentProtocol::Socks5:
  case DeploymentProtocol::Http:
    userInfo = encodeUserInfo(link.username + QLatin1Char(':') + link.uuid);
    break;
  case DeploymentProtocol::Ss:
    // The Base64url alphabet without padding needs no further escaping in the userinfo.
    userInfo = QString::fromLatin1(
        (QStringLiteral("aes-128-gcm:") + link.uuid).toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                       QByteArray::OmitTrailingEquals));
    break;
  case DeploymentProtocol::Wireguard:
    // A Base64 key may contain "/", which encodeUserInfo would reject. encodeComponent escapes it
    // instead: "ab/c=" becomes "ab%2Fc%3D".
    userInfo = encodeComponent(link.clientPrivateKey);
    add("public-key", QString::fromLatin1(decodeBase64Url(s.publicKey).toBase64()));
    add("ip", link.clientAddress);
    add("mtu", QStringLiteral("1420"));
    add("allowed-ips", QStringLiteral("0.0.0.0/0"));
    add("udp", QStringLiteral("1"));
    break;
  // Both forms have returned above and never get here.
  case DeploymentProtocol::Vmess:
  case DeploymentProtocol::VmessTls:
    break;
  }
  if (pin) {
    add("pinSHA256", s.tlsFingerprint);
  }

  QString text = scheme + QStringLiteral("://") + userInfo + QLatin1Char('@') + uriHost(s.host);
  // Only these two schemes drop their usual port. A link with another scheme on 443 still ends its
  // host with ":443".
  const bool defaultPort = (scheme == QLatin1String("http") && effectivePort == 80) ||
                           (scheme == QLatin1String("https") && effectivePort == 443);
  if (!defaultPort) {
    text += QLatin1Char(':') + QString::number(effectivePort);
  }
  if (!query.isEmpty()) {
    QStringList parts;
    for (const auto &[key, value] : query) {
      // An empty value leaves the bare key, so an empty short id gives "&sid" with no equals sign.
      parts.append(value.isEmpty() ? encodeQueryPart(key) : encodeQueryPart(key) + QLatin1Char('=') + encodeQueryPart(value));
    }
    text += QLatin1Char('?') + parts.join(QLatin1Char('&'));
  }
  return text + QLatin1Char('#') + encodeFragmentPart(link.name);
}

bool isDeploymentDomain(const QString &text) {
  if (text.isEmpty() || text.size() > 253) {
    return false;
  }
  static const QRegularExpression label(QStringLiteral("^[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?$"));
  for (const auto &part : text.split(QLatin1Char('.'))) {
    if (part.size() >= 64 || !label.match(part).hasMatch()) {
      return false;
    }
  }
  return true;
}

bool isDeploymentIpAddress(const QString &text) {
  QHostAddress address;
  return address.setAddress(text);
}

// Strips the brackets first, since "[::1]" has to be tested as "::1". An address is returned as
// typed, without lowercasing.
QString normalizeDeploymentHost(const QString &input) {
  QString text = input.trimmed();
  if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
    text = text.mid(1, text.size() - 2);
  }
  if (isDeploymentIpAddress(text)) {
    return text;
  }
  // One final dot is allowed and removed, as the domain check would see an empty label after it:
  // "Example.COM." becomes "example.com".
  if (text.endsWith(QLatin1Char('.'))) {
    text.chop(1);
  }
  if (isDeploymentDomain(text)) {
    return text.toLower();
  }
  throw FormatException(
      AppI18n::pickCurrent(QStringLiteral("Enter a valid IP or hostname"), QStringLiteral("请输入有效的 IP 或域名")));
}

void validateDeploymentServer(const DeploymentServer &server) {
  // Called only for its exception. The normalized host is dropped and the record stays as it was.
  normalizeDeploymentHost(server.host);
  // This always throws, so the first failed check ends the function.
  const auto fail = [](const char *en, const char *zh) {
    throw FormatException(AppI18n::pickCurrent(QString::fromUtf8(en), QString::fromUtf8(zh)));
  };
  if (server.name.trimmed().isEmpty() || server.username.trimmed().isEmpty() ||
      server.username.contains(QChar(0)) || server.username.contains(QLatin1Char('\r')) ||
      server.username.contains(QLatin1Char('\n'))) {
    fail("Name and SSH username are required", "请填写名称和 SSH 用户名");
  }
  if (server.authMethod == DeploymentAuthMethod::Password && server.password.isEmpty()) {
    fail("SSH password is required", "请填写 SSH 密码");
  }
  // The limit counts UTF-8 bytes, not characters.
  if (server.authMethod == DeploymentAuthMethod::PrivateKey &&
      (server.sshPrivateKey.trimmed().isEmpty() || server.sshPrivateKey.toUtf8().size() > 65536)) {
    fail("SSH private key is required (maximum 64 KiB)", "请填写 SSH 私钥，大小不能超过 64 KiB");
  }
  // Also catches port text that was not a number, which parseDeploymentPort turns into 0.
  if (server.sshPort < 1 || server.sshPort > 65535 || server.port < 1 || server.port > 65535 ||
      server.sshPort == server.port) {
    fail("Invalid or conflicting ports", "端口须为 1–65535，且 SSH 与节点端口不能相同");
  }
  // The address test is needed because an IPv4 address also passes as a domain.
  if (!isDeploymentDomain(server.sni) || isDeploymentIpAddress(server.sni)) {
    fail("Reality SNI must be a hostname", "Reality SNI 必须是有效域名");
  }
}

} // namespace zarv
