/*
 * Turns a node's share link into form values, checks a filled form, and writes the form back as a
 * link, with the core proxy entry as the middle step. Reading parses the link to an entry and
 * encodes each schema field from it. Writing first runs the same checks a dialog can ask for,
 * hands back the old link when only the name differs, and otherwise lays the form over the old
 * entry and the old link's options. The merged options are then written in one of three shapes:
 * VMess JSON, the SSR body, or a plain URL. No state is kept between calls.
 */
#include "features/nodes/services/node_parameter_codec.h"

#include "base/exceptions.h"
#include "base/text/bounded_text.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QStringList>

namespace zarv {
namespace {

using link_encoding::textForm;
using P = NodeProtocol;

// Pairs a value of the entry's "network" with the key of the option group that belongs to it.
struct TransportGroup {
  const char *network;
  const char *group;
};

// Two networks may share one group: "mkcp" and "kcp" both use "mkcp-opts". Code that clears groups
// must therefore compare group names and not rows.
constexpr TransportGroup kTransportGroups[] = {
    {"ws", "ws-opts"},     {"grpc", "grpc-opts"},   {"http", "http-opts"}, {"h2", "h2-opts"},
    {"xhttp", "xhttp-opts"}, {"mkcp", "mkcp-opts"}, {"kcp", "mkcp-opts"},
};

// Options removed from the old link before the form's own are written. Without this, an old
// spelling could stay beside the new value and contradict it, for example an old "servername" next
// to a newly written "sni".
constexpr const char *kReplacedLinkOptions[] = {
    "security", "type", "sni", "servername", "fp", "client-fingerprint", "pbk", "public-key", "sid", "short-id",
    "path", "host", "serviceName", "service-name", "mode", "allowInsecure", "allow_insecure", "insecure", "pinSHA256",
    "pcs", "obfs_password", "congestion_control", "udp_relay_mode", "reduce_rtt", "hop_interval", "private_key",
    "pre_shared_key", "psk", "address", "key", "obfs-host", "obfsparam", "protoparam",
};

bool isVless(P p) { return p == P::vlessVision || p == P::vlessReality; }

// Whole decimal numbers only, with an optional sign and outer blanks. Empty text, other characters
// and values beyond 64 bits give nothing, so callers choose their own fallback.
std::optional<qint64> integerValue(const QString &text) {
  const QString trimmed = text.trimmed();
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  if (!pattern.match(trimmed).hasMatch()) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 value = trimmed.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A hidden field takes no part: it is not validated, its form value does not reach the entry, and
// its option is taken out of the link.
bool counts(const NodeParameterField &field, const NodeFormValues &values) { return field.visible(values); }

// A filled port range takes the place of the single port, which is then neither checked nor kept
// in the entry.
bool mieruPortRange(P protocol, const NodeFormValues &values) {
  return protocol == P::mieru && !values.value(QStringLiteral("port-range")).isEmpty();
}

// Keeps one error per key. A later message replaces the text but keeps the earlier position, which
// matters because build reports the first error of the list.
void setError(NodeFormErrors &errors, const QString &key, const QString &text) {
  for (auto &error : errors) {
    if (error.first == key) {
      error.second = text;
      return;
    }
  }
  errors.append({key, text});
}

// A text value of the entry, "" when absent.
QString entryText(const OrderedJson &entry, const QString &key) {
  const OrderedJson value = NodeParameterSchema::read(entry, key);
  return value.is_null() ? QString() : textForm(value);
}

// Only a JSON true counts; the text "true", a number or a missing key gives false.
bool entryTrue(const OrderedJson &entry, const char *key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

void setOption(OrderedJson &options, const char *name, const QString &value) { options[name] = value.toStdString(); }

// Starts from the node's parsed entry, so keys the schema does not list survive an edit. A new
// node starts from an empty object.
OrderedJson buildEntry(P protocol, const NodeFormValues &values, const Node *node) {
  OrderedJson entry = node ? ProxyLinkParser::parse(*node) : OrderedJson::object();
  const bool portRange = mieruPortRange(protocol, values);
  for (const NodeParameterField &field : NodeParameterSchema::fieldsRef(protocol)) {
    // Keys with a leading underscore, such as "_tuic-version", steer the form and have no place in
    // the entry.
    if (field.key.startsWith(QLatin1Char('_'))) {
      continue;
    }
    if (portRange && field.key == QLatin1String("port")) {
      entry.erase("port");
      continue;
    }
    // A hidden field is written as null whatever the form still holds for it, so a value typed
    // before another choice hid the field does not come through.
    const OrderedJson value = counts(field, values) ? field.decode(values.value(field.key)) : OrderedJson(nullptr);
    NodeParameterSchema::write(entry, field.key, value);
  }
  // Keeps the option group of the chosen network and erases the others. With "kcp" the kept name
  // is "mkcp-opts", which also protects it when the "mkcp" row is visited. With "tcp" no row
  // matches, the kept name stays empty and every listed group goes.
  const std::string network = values.value(QStringLiteral("network")).toStdString();
  std::string kept;
  for (const auto &group : kTransportGroups) {
    if (network == group.network) kept = group.group;
  }
  for (const auto &group : kTransportGroups) {
    if (kept != group.group) entry.erase(group.group);
  }
  // The form shows HTTP upgrade as WebSocket, so its settings now live in "ws-opts" and the old
  // group would be a stale second copy.
  entry.erase("http-upgrade-opts");
  if (portRange) {
    entry.erase("port");
  }
  return entry;
}

// Writes the short option names used in share links, such as "type", "sni", "fp" and "path", from
// the finished entry. It must run after the per-field options, so that its value wins where both
// use the same name.
void addStandardOptions(P protocol, const OrderedJson &entry, OrderedJson &options) {
  const QString network = entryText(entry, QStringLiteral("network"));
  if (isVless(protocol) || protocol == P::trojan) {
    setOption(options, "type", network.isEmpty() ? QStringLiteral("tcp") : network);
  }
  if (isVless(protocol)) {
    // Reality follows from the protocol alone; for the other VLESS form the entry's TLS flag
    // decides between "tls" and "none".
    setOption(options, "security",
              protocol == P::vlessReality ? QStringLiteral("reality")
              : entryTrue(entry, "tls")   ? QStringLiteral("tls")
                                          : QStringLiteral("none"));
    // VLESS links get "sni" even when it is empty; the general rule below writes the same value
    // again when the entry has "servername".
    setOption(options, "sni", entryText(entry, QStringLiteral("servername")));
    const QString encryption = entryText(entry, QStringLiteral("encryption"));
    setOption(options, "encryption", encryption.isEmpty() ? QStringLiteral("none") : encryption);
    if (protocol == P::vlessReality) {
      setOption(options, "pbk", entryText(entry, QStringLiteral("reality-opts.public-key")));
      setOption(options, "sid", entryText(entry, QStringLiteral("reality-opts.short-id")));
    }
  }
  // "servername" goes before "sni" when an entry has both; either one ends up under the single
  // link option "sni".
  if (entry.contains("servername")) {
    setOption(options, "sni", textForm(entry["servername"]));
  } else if (entry.contains("sni")) {
    setOption(options, "sni", textForm(entry["sni"]));
  }
  if (entry.contains("client-fingerprint")) {
    setOption(options, "fp", textForm(entry["client-fingerprint"]));
  }
  // A path or service name may be a list in the entry, while the link has room for one: the first
  // element is used, and an empty list gives "/".
  const auto first = [](const OrderedJson &value) -> QString {
    if (value.is_array()) {
      return value.empty() ? QStringLiteral("/") : textForm(value.front());
    }
    return textForm(value);
  };
  // Host lists keep all their elements, joined by commas: ["a", "b"] becomes "a,b".
  const auto joined = [](const OrderedJson &value) -> QString {
    if (!value.is_array()) {
      return textForm(value);
    }
    QStringList parts;
    for (const OrderedJson &element : value) parts.append(textForm(element));
    return parts.join(QLatin1Char(','));
  };
  // Where each network keeps its path and host in the entry, as dotted keys.
  struct Where {
    const char *network;
    const char *path;
    const char *host;
  };
  // The host sits under the headers for "ws" and "http", but directly in the group for "h2" and
  // "xhttp".
  static constexpr Where kPlaces[] = {
      {"ws", "ws-opts.path", "ws-opts.headers.Host"},
      {"http", "http-opts.path", "http-opts.headers.Host"},
      {"h2", "h2-opts.path", "h2-opts.host"},
      {"xhttp", "xhttp-opts.path", "xhttp-opts.host"},
  };
  // At most one row matches. A missing path or host writes no option, so the link does not carry
  // an empty one.
  for (const Where &place : kPlaces) {
    if (network != QLatin1String(place.network)) continue;
    const OrderedJson path = NodeParameterSchema::read(entry, QLatin1String(place.path));
    if (!path.is_null()) setOption(options, "path", first(path));
    const OrderedJson host = NodeParameterSchema::read(entry, QLatin1String(place.host));
    if (!host.is_null()) setOption(options, "host", joined(host));
  }
  // gRPC has a service name in place of a path, so it is handled apart from the table.
  if (network == QLatin1String("grpc")) {
    const OrderedJson service = NodeParameterSchema::read(entry, QStringLiteral("grpc-opts.grpc-service-name"));
    if (!service.is_null()) setOption(options, "serviceName", first(service));
  }
}

// The credentials that stand before the "@" of a URL link, in order and not yet encoded. VMess and
// ShadowsocksR do not get here, since build writes them in their own formats.
QStringList userParts(P protocol, const OrderedJson &entry) {
  const auto get = [&entry](const char *key) { return entryText(entry, QLatin1String(key)); };
  switch (protocol) {
  case P::vlessVision:
  case P::vlessReality:
    return {get("uuid")};
  case P::shadowsocks:
    return {get("cipher"), get("password")};
  case P::tuic:
    // A token, when the entry has one, stands alone and replaces the pair of UUID and password.
    return entry.contains("token") ? QStringList{get("token")} : QStringList{get("uuid"), get("password")};
  case P::http:
  case P::socks5:
  case P::mieru:
  case P::trustTunnel:
  case P::ssh:
    return {get("username"), get("password")};
  case P::snell:
    return {get("psk")};
  case P::sudoku:
    return {get("key")};
  case P::wireGuard:
  case P::masque:
    return {get("private-key")};
  default:
    return {get("password")};
  }
}

// Puts the fixed VMess keys into the same object as the other options and encodes the whole as
// base64 JSON. The options are taken by value because they are changed here; the fixed keys
// overwrite options of the same name.
QString writeVmess(const OrderedJson &entry, OrderedJson options, const QString &name, const QString &server,
                   qint64 port) {
  const auto set = [&options](const char *key, OrderedJson value) { options[key] = std::move(value); };
  // A missing key becomes a JSON null and not an empty text.
  const auto valueOf = [&entry](const char *key) {
    const auto it = entry.find(key);
    return it == entry.end() ? OrderedJson(nullptr) : *it;
  };
  set("v", "2");
  set("ps", name.toStdString());
  set("add", server.toStdString());
  set("port", port);
  set("id", valueOf("uuid"));
  set("aid", entry.contains("alterId") ? valueOf("alterId") : OrderedJson(0));
  set("scy", valueOf("cipher"));
  const QString network = entryText(entry, QStringLiteral("network"));
  set("net", (network.isEmpty() ? QStringLiteral("tcp") : network).toStdString());
  set("tls", entryTrue(entry, "tls") ? "tls" : "");
  set("sni", entryText(entry, QStringLiteral("servername")).toStdString());
  // Returns a copy, so that a value can be read from the object and stored back under another key.
  // The "path" slot takes "serviceName" first, then "path", then empty text, which is how a gRPC
  // service name travels in this format.
  const auto option = [&options](const char *key) -> std::optional<OrderedJson> {
    const auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return *it;
  };
  set("path", option("serviceName").value_or(option("path").value_or(OrderedJson(""))));
  set("host", option("host").value_or(OrderedJson("")));
  // Base64 is plain ASCII, so the Latin-1 conversion loses nothing even when the name holds
  // Chinese text.
  const std::string text = json::dumpCompact(options);
  return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
}

// Builds server:port:protocol:cipher:obfs:password/?options and encodes all of it once more. The
// password is already base64 inside the body, so a colon in it cannot be taken for a separator.
QString writeShadowsocksR(const OrderedJson &entry, OrderedJson options, const QString &name, const QString &server,
                          qint64 port) {
  // The name and the two parameters are encoded one by one before they enter the query, then again
  // with the whole body; a reader has to undo both layers.
  options["remarks"] = NodeParameterCodec::base64(name).toStdString();
  if (entry.contains("obfs-param")) options["obfsparam"] = NodeParameterCodec::base64(textForm(entry["obfs-param"])).toStdString();
  if (entry.contains("protocol-param"))
    options["protoparam"] = NodeParameterCodec::base64(textForm(entry["protocol-param"])).toStdString();
  const auto get = [&entry](const char *key) { return entryText(entry, QLatin1String(key)); };
  const QString body = server + QLatin1Char(':') + QString::number(port) + QLatin1Char(':') + get("protocol") +
                       QLatin1Char(':') + get("cipher") + QLatin1Char(':') + get("obfs") + QLatin1Char(':') +
                       NodeParameterCodec::base64(get("password")) + QStringLiteral("/?") +
                       link_encoding::writeQuery(options);
  return QStringLiteral("ssr://") + NodeParameterCodec::base64(body);
}

QString writeUrl(P protocol, const OrderedJson &entry, const OrderedJson &options, const QString &name,
                 const QString &server, qint64 port) {
  QString scheme = key(protocol);
  if (isVless(protocol)) {
    scheme = QStringLiteral("vless");
  } else if (protocol == P::http && entryTrue(entry, "tls")) {
    scheme = QStringLiteral("https");
  }
  QStringList user;
  // Each part is encoded before the join, so the colons added here are the only separators: a
  // password "a:b" becomes "a%3Ab".
  for (const QString &part : userParts(protocol, entry)) {
    user.append(link_encoding::encodeUriComponent(part));
  }
  // A colon in the server means an IPv6 literal, which needs brackets to keep its colons apart
  // from the port: "::1" becomes "[::1]". build has already removed brackets that were typed.
  const QString host = server.contains(QLatin1Char(':')) ? QLatin1Char('[') + server + QLatin1Char(']') : server;
  return scheme + QStringLiteral("://") + user.join(QLatin1Char(':')) + QLatin1Char('@') + host + QLatin1Char(':') +
         QString::number(port) + QLatin1Char('?') + link_encoding::writeQuery(options) + QLatin1Char('#') +
         link_encoding::encodeFragment(name);
}

} // namespace

NodeFormValues NodeParameterCodec::values(NodeProtocol protocol, const Node *node) {
  // A stored name longer than a typed one may be (a hand edit, an older
  // version) is shown cut to that limit, as the policy editor shows one: the
  // form encodes and lays it out whole at every change.
  std::optional<Node> bounded;
  // The copy is declared outside this block because the pointer refers to it until the function
  // returns.
  if (node != nullptr && exceedsCharacters(node->name, kMaxNameLength)) {
    bounded = *node;
    bounded->name = cutToCharacters(node->name, kMaxNameLength);
    node = &*bounded;
  }
  // Without a node the entry is empty, so each field below falls back to its initial value.
  const OrderedJson entry = node ? ProxyLinkParser::parse(*node) : OrderedJson::object();
  NodeFormValues values;
  for (const NodeParameterField &field : NodeParameterSchema::fieldsRef(protocol)) {
    const OrderedJson value = NodeParameterSchema::read(entry, field.key);
    values.insert(field.key, value.is_null() ? field.initial : field.encode(value));
  }
  // Set after the loop, so the node's stored name wins over a name read from the link.
  values.insert(QStringLiteral("name"), node ? node->name : QString());
  // buildEntry does the opposite half by erasing "http-upgrade-opts". A missing path is shown as
  // "/", a missing host as empty.
  if (values.value(QStringLiteral("network")) == QLatin1String("httpupgrade")) {
    // The form shows HTTP upgrade as WebSocket with the upgrade switch on.
    const OrderedJson path = NodeParameterSchema::read(entry, QStringLiteral("http-upgrade-opts.path"));
    const OrderedJson host = NodeParameterSchema::read(entry, QStringLiteral("http-upgrade-opts.host"));
    values.insert(QStringLiteral("network"), QStringLiteral("ws"));
    values.insert(QStringLiteral("ws-opts.v2ray-http-upgrade"), QStringLiteral("true"));
    values.insert(QStringLiteral("ws-opts.path"), path.is_null() ? QStringLiteral("/") : textForm(path));
    values.insert(QStringLiteral("ws-opts.headers.Host"), host.is_null() ? QString() : textForm(host));
  }
  // The version is not stored in the entry; a token is the sign of version 4. Without this step
  // the field would keep its initial value.
  if (protocol == P::tuic && entry.contains("token")) {
    values.insert(QStringLiteral("_tuic-version"), QStringLiteral("4"));
  }
  return values;
}

// Checks each visible field by itself first, then the rules that join several fields. Decoding is
// done only for its exception; the decoded value is dropped.
NodeFormErrors NodeParameterCodec::errors(NodeProtocol protocol, const NodeFormValues &values) {
  NodeFormErrors errors;
  const bool portRange = mieruPortRange(protocol, values);
  for (const NodeParameterField &field : NodeParameterSchema::fieldsRef(protocol)) {
    if (!counts(field, values) || (portRange && field.key == QLatin1String("port"))) {
      continue;
    }
    try {
      field.decode(values.value(field.key));
    } catch (const FormatException &error) {
      setError(errors, field.key, error.message());
    }
  }

  // A key the protocol does not have reads as empty text, so the rules below can ask for fields
  // without a check.
  const auto v = [&values](const char *key) { return values.value(QLatin1String(key)); };
  if (protocol == P::sudoku) {
    // Blank or unreadable bounds count as 100 and 0. A maximum of 5 with a minimum of 10 is an
    // error, while a blank maximum with a minimum of 10 passes.
    if (integerValue(v("padding-max")).value_or(100) < integerValue(v("padding-min")).value_or(0)) {
      setError(errors, QStringLiteral("padding-max"), QStringLiteral("padding-max ≥ padding-min"));
    }
  }
  if (protocol == P::ssh && v("password").isEmpty() && v("private-key").isEmpty()) {
    setError(errors, QStringLiteral("password"), QStringLiteral("Password or private key required / 请填写密码或私钥"));
  }
  if (protocol == P::vlessReality && v("tls") != QLatin1String("true")) {
    setError(errors, QStringLiteral("tls"), QStringLiteral("Reality requires TLS / Reality 需要 TLS"));
  }
  // Both conditions must hold. A Reality form with TLS off and this flow therefore reports two
  // errors, one at "tls" and one at "flow".
  if (isVless(protocol) && v("flow") == QLatin1String("xtls-rprx-vision") &&
      !(v("tls") == QLatin1String("true") && v("network") == QLatin1String("tcp"))) {
    setError(errors, QStringLiteral("flow"), QStringLiteral("Vision requires TCP + TLS / Vision 需要 TCP + TLS"));
  }
  // A blank version counts as 4 and so allows UDP; version 2 with UDP on is an error.
  if (protocol == P::snell && integerValue(v("version")).value_or(4) < 3 && v("udp") == QLatin1String("true")) {
    setError(errors, QStringLiteral("udp"), QStringLiteral("UDP requires Snell v3+ / UDP 需要 Snell v3 及以上"));
  }
  if (protocol == P::masque && v("network") == QLatin1String("h3-l4proxy") && v("udp") == QLatin1String("true")) {
    setError(errors, QStringLiteral("udp"), QStringLiteral("h3-l4proxy does not support UDP / 此模式不支持 UDP"));
  }
  // One address of either family is enough. For MASQUE the rule is lifted in the "h3-l4proxy"
  // mode.
  const bool noLocalIp = v("ip").isEmpty() && v("ipv6").isEmpty();
  if ((protocol == P::wireGuard && noLocalIp) ||
      (protocol == P::masque && noLocalIp && v("network") != QLatin1String("h3-l4proxy"))) {
    setError(errors, QStringLiteral("ip"), QStringLiteral("Local IP required / 请填写本地 IP"));
  }
  // The password of these ciphers is one or more base64 keys joined by colons. Each key must
  // decode to exactly the cipher's size, 16 bytes for the AES-128 one and 32 for the rest. An
  // empty password splits into one empty part and fails too.
  if (protocol == P::shadowsocks && v("cipher").startsWith(QLatin1String("2022-"))) {
    const int size = v("cipher") == QLatin1String("2022-blake3-aes-128-gcm") ? 16 : 32;
    const QStringList parts = v("password").split(QLatin1Char(':'));
    const bool bad = std::any_of(parts.begin(), parts.end(), [size](const QString &part) {
      const auto bytes = link_encoding::decodeBase64(link_encoding::repairBase64(part));
      return !bytes || bytes->size() != size;
    });
    if (bad) {
      setError(errors, QStringLiteral("password"),
               QStringLiteral("Base64 key: %1 bytes / Base64 密钥：%1 字节").arg(size));
    }
  }
  return errors;
}

// Validates, returns early when nothing but the name changed, then builds the entry and the
// options from it. The order matters: the entry must be complete before options are read from it.
QString NodeParameterCodec::build(NodeProtocol protocol, const NodeFormValues &values, const Node *node) {
  const NodeFormErrors problems = errors(protocol, values);
  if (!problems.isEmpty()) {
    throw FormatException(problems.first().first + QStringLiteral(": ") + problems.first().second);
  }
  const QList<NodeParameterField> &fields = NodeParameterSchema::fieldsRef(protocol);
  if (node) {
    // The comparison is between form texts, so the node is run through values again to get the
    // same spelling and the same initial values.
    const NodeFormValues original = NodeParameterCodec::values(protocol, node);
    const bool unchanged = std::all_of(fields.begin(), fields.end(), [&](const NodeParameterField &field) {
      return field.key == QLatin1String("name") || values.value(field.key) == original.value(field.key);
    });
    if (unchanged) {
      return node->link;
    }
  }

  const OrderedJson entry = buildEntry(protocol, values, node);

  // Brackets around an IPv6 server are dropped here, since writeUrl adds them itself and would
  // otherwise double them.
  QString server = values.value(QStringLiteral("server")).trimmed();
  if (server.startsWith(QLatin1Char('['))) server.remove(0, 1);
  if (server.endsWith(QLatin1Char(']'))) server.chop(1);
  // Falls back in steps: the entry's port, else the first number of the port range, else the
  // schema's port for the protocol. A range "2090-2099" gives 2090.
  qint64 port = NodeParameterSchema::port(protocol);
  if (const auto it = entry.find("port"); it != entry.end() && it->is_number_integer()) {
    port = it->get<qint64>();
  } else if (const QString range = entryText(entry, QStringLiteral("port-range")); !range.isEmpty()) {
    if (const auto first = integerValue(range.section(QLatin1Char('-'), 0, 0))) port = *first;
  }
  const QString name = values.value(QStringLiteral("name")).trimmed();

  // Starting from the old link's options keeps the ones this application does not know. The
  // replaced names go first, before the fields write theirs.
  OrderedJson options = node ? linkOptions(link_encoding::trimText(node->link.toString())) : OrderedJson::object();
  for (const char *replaced : kReplacedLinkOptions) {
    options.erase(replaced);
  }
  for (const NodeParameterField &field : fields) {
    // Basic fields are not written as options of their own, and underscore keys belong to the form
    // alone.
    if (field.section == QLatin1String("basic") || field.key.startsWith(QLatin1Char('_'))) {
      continue;
    }
    const std::string optionKey = field.key.toStdString();
    // Read from the entry and not from the form, so the option holds the decoded value in its
    // normal spelling.
    const OrderedJson value = NodeParameterSchema::read(entry, field.key);
    if (!value.is_null() && counts(field, values)) {
      options[optionKey] = field.encode(value).toStdString();
    } else {
      // An option carried over from the old link must also go when its field is now hidden or
      // empty.
      options.erase(optionKey);
    }
  }
  addStandardOptions(protocol, entry, options);

  // VMess and ShadowsocksR have link formats of their own and must branch off before the general
  // URL writer.
  if (protocol == P::vmess) {
    return writeVmess(entry, std::move(options), name, server, port);
  }
  if (protocol == P::shadowsocksR) {
    return writeShadowsocksR(entry, std::move(options), name, server, port);
  }
  return writeUrl(protocol, entry, options, name, server, port);
}

OrderedJson NodeParameterCodec::linkOptions(const QString &link) { return ProxyLinkParser::linkOptions(link); }

QString NodeParameterCodec::base64(const QString &text) { return link_encoding::base64UrlNoPadding(text.toUtf8()); }

} // namespace zarv
