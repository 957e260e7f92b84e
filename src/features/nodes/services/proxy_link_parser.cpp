/*
 * Turns one share link into the JSON entry that a proxy core reads; a link it refuses ends in a
 * FormatException. The public parse methods fill a LinkContext with the trimmed link, the name,
 * the options and, for URI forms, the QUrl, and hand it to parseContext(). That checks the
 * certificate pin, lets parseUnpinned() pick the scheme reader by prefix, applies the schema's
 * link options, refuses NULs and writes the pin last. The readers share base() for the common
 * keys, uri() for the host check and addTransport() for the option group of the network. Calls
 * share no changing state.
 */
#include "features/nodes/services/proxy_link_parser.h"

#include "base/json/json.h"
#include "base/exceptions.h"
#include "base/json/sax_reader.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/services/proxy_link_options.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarv {
namespace {

using link_encoding::percentDecode;
using link_encoding::stripHostBrackets;
using link_encoding::tryDecodeBase64Text;
using Options = ProxyLinkOptions;

// Being [[noreturn]], it lets code after a failed check rely on the condition, and lets
// parseUnpinned() end in this call without returning a value.
[[noreturn]] void rejectProxyLink(const QString &message) { throw FormatException(message); }

// One link being read: the trimmed text, the node name, the options and, for
// the URI forms, the parsed URI.
struct LinkContext {
  // The Shadowsocks readers cut a prefix of fixed length off this text, so it has to begin with
  // the scheme, with no blanks before it.
  QString link;
  QString name;
  Options options;
  QUrl url;
  // Set together with url. While it is false, uri() refuses the link instead of reading an empty
  // QUrl.
  bool urlParsed = false;
};

// The ordered JSON keeps insertion order, so an entry begins with name, type, server and port. A
// later write to a key that exists changes its value in place.
OrderedJson base(const LinkContext &ctx, const char *type, const QString &server, qint64 port) {
  OrderedJson entry = OrderedJson::object();
  // The members sit in a vector, so room for 24 up front spares moving those already written as
  // the entry grows.
  entry.get_ref<OrderedJson::object_t &>().reserve(24);
  entry["name"] = jsonText(ctx.name);
  entry["type"] = type;
  entry["server"] = jsonText(stripHostBrackets(server));
  entry["port"] = port;
  return entry;
}

// `_uri`: the link as a URI with a host.
const QUrl &uri(const LinkContext &ctx) {
  // No URI read, an invalid URI and a URI without a host end in the same message. Readers that
  // start with uri() can therefore use host() without a check of their own.
  if (!ctx.urlParsed || !ctx.url.isValid() || ctx.url.host().isEmpty()) {
    rejectProxyLink(QStringLiteral("节点链接格式无效"));
  }
  return ctx.url;
}

// QUrl gives -1 for a missing port, so just that case takes the fallback: with 443 as fallback,
// "a.com" gives 443 and "a.com:8443" gives 8443.
int explicitPort(const QUrl &url, int fallback) { return url.port(-1) >= 0 ? url.port() : fallback; }

// Left percent-encoded so that a colon written as %3A inside a name still differs from the
// separating ":"; the readers decode after they have split.
QString rawUserInfo(const QUrl &url) { return url.userInfo(QUrl::FullyEncoded); }

// The user info split at its first ":", both parts percent-decoded.
struct SplitUserInfo {
  QString first;
  QString rest;
  // The rest is empty both for "bob" and for "bob:"; this flag tells the two apart, which
  // parseHttp() and parseSsh() use for the password.
  bool hasColon = false;
};

SplitUserInfo splitUserInfo(const QString &raw) {
  SplitUserInfo out;
  // Just the first colon splits, so a password may hold more of them: "bob:a:b" gives "bob" and
  // "a:b".
  const qsizetype colon = raw.indexOf(QLatin1Char(':'));
  out.hasColon = colon >= 0;
  out.first = percentDecode(colon >= 0 ? raw.left(colon) : raw);
  out.rest = colon >= 0 ? percentDecode(raw.mid(colon + 1)) : QString();
  return out;
}

// `_network`.
QString networkName(const std::optional<QString> &option) {
  // Brings the spellings of links to the names addTransport() compares with: "splithttp" becomes
  // "xhttp", and "raw", an empty or an absent option become "tcp". An unknown name passes through
  // in lower case; it is still written as the network but gains no option group.
  const QString name = option.value_or(QString()).toLower();
  if (name == QLatin1String("splithttp")) return QStringLiteral("xhttp");
  if (name == QLatin1String("raw") || name.isEmpty()) return QStringLiteral("tcp");
  if (name == QLatin1String("httpupgrade") || name == QLatin1String("http-upgrade")) return QStringLiteral("httpupgrade");
  return name;
}

// `_transport`: the option group of the transport, from the options "path",
// "host", "serviceName", "service-name", "sni" and "mode".
void addTransport(OrderedJson &entry, const QString &network, const Options &options) {
  // An absent or empty path becomes "/" for each transport that writes a path; gRPC takes a
  // service name instead.
  const QString path = options.nonEmpty("path") ? options.text("path") : QStringLiteral("/");
  const QString host = options.text("host");
  // For h2 and xhttp the sni stands in for an absent host. Presence decides: a host option that is
  // there but empty blocks the fallback, and then no host is written. The ws, http and httpupgrade
  // groups use the host option alone.
  const QString h2Host = options.has("host") ? options.text("host") : options.text("sni");
  if (network == QLatin1String("ws")) {
    // The double braces matter: a list made of pairs that begin with a string becomes a JSON
    // object, here one with the member "path".
    OrderedJson opts = {{"path", jsonText(path)}};
    if (!host.isEmpty()) opts["headers"] = {{"Host", jsonText(host)}};
    entry["ws-opts"] = opts;
  } else if (network == QLatin1String("grpc")) {
    entry["grpc-opts"] = {{"grpc-service-name", jsonText(options.either("serviceName", "service-name").value_or(QString()))}};
  } else if (network == QLatin1String("http")) {
    // Unlike in the ws group, the path and the Host header are lists here, so each single value is
    // wrapped in an array.
    OrderedJson opts = {{"path", OrderedJson::array({jsonText(path)})}};
    if (!host.isEmpty()) opts["headers"] = {{"Host", OrderedJson::array({jsonText(host)})}};
    entry["http-opts"] = opts;
  } else if (network == QLatin1String("h2")) {
    OrderedJson opts = {{"path", jsonText(path)}};
    if (!h2Host.isEmpty()) opts["host"] = OrderedJson::array({jsonText(h2Host)});
    entry["h2-opts"] = opts;
  } else if (network == QLatin1String("xhttp")) {
    OrderedJson opts = {{"path", jsonText(path)}};
    if (!h2Host.isEmpty()) opts["host"] = jsonText(h2Host);
    if (options.nonEmpty("mode")) opts["mode"] = jsonText(options.text("mode"));
    entry["xhttp-opts"] = opts;
  } else if (network == QLatin1String("httpupgrade")) {
    OrderedJson opts = {{"path", jsonText(path)}};
    if (!host.isEmpty()) opts["host"] = jsonText(host);
    entry["http-upgrade-opts"] = opts;
  }
}

// `_tlsOptions` of Hysteria2, AnyTLS and TrustTunnel.
void addTlsOptions(OrderedJson &entry, const Options &options) {
  options.put(entry, "sni", "sni");
  Options::put(entry, "client-fingerprint", options.either("fp", "client-fingerprint"));
  options.putCsv(entry, "alpn", "alpn");
  // The first non-empty spelling ends the search, whatever it says: with
  // "allowInsecure=0&insecure=1" the "0" is taken, is not truthy, and no key is written.
  Options::putBool(entry, "skip-cert-verify", options.first({"allowInsecure", "allow_insecure", "insecure", "skip-cert-verify"}));
}

// Unlike Options::put(), it writes the value untrimmed and even when empty, so the key is sure to
// be in the entry.
void putText(OrderedJson &entry, const char *key, const QString &value) { entry[key] = jsonText(value); }

// --- The V2Ray family -------------------------------------------------------

OrderedJson parseVless(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  // The whole user info is the id; a colon in it does not split anything.
  const QString uuid = percentDecode(rawUserInfo(url));
  if (uuid.isEmpty()) {
    rejectProxyLink(QStringLiteral("VLESS 链接缺少 uuid 或服务器地址"));
  }
  const QString security = o.text("security").toLower();
  OrderedJson entry = base(ctx, "vless", url.host(), explicitPort(url, 443));
  putText(entry, "uuid", uuid);
  entry["udp"] = true;
  // Reality works on top of TLS, so both words switch tls on. Other texts, and an absent option,
  // write false.
  entry["tls"] = security == QLatin1String("tls") || security == QLatin1String("reality");
  const QString network = networkName(o.get("type"));
  putText(entry, "network", network);
  const QString encryption = o.text("encryption").trimmed();
  // A link's "none" and a missing option both end up as an empty text; the key itself is written
  // in either case.
  putText(entry, "encryption", encryption == QLatin1String("none") ? QString() : encryption);
  o.put(entry, "flow", "flow");
  Options::put(entry, "servername", o.either("sni", "servername"));
  Options::put(entry, "client-fingerprint", o.either("fp", "client-fingerprint"));
  if (security == QLatin1String("reality")) {
    // Has to follow the put() of the link's own fingerprint above, since the default fills in just
    // a key that is still missing.
    if (!entry.contains("client-fingerprint")) {
      entry["client-fingerprint"] = "chrome";
    }
    // Both members are written even when the link lacks them, then as empty texts.
    entry["reality-opts"] = {{"public-key", jsonText(o.either("pbk", "public-key").value_or(QString()))},
                             {"short-id", jsonText(o.either("sid", "short-id").value_or(QString()))}};
  }
  Options::put(entry, "packet-encoding", o.either("packet-encoding", "packet_encoding"));
  // The link's own packet encoding, written just before, goes first. The flow is compared as it
  // stands, so another case or added blanks do not bring in the default.
  if (!entry.contains("packet-encoding") && o.get("flow") == QStringLiteral("xtls-rprx-vision")) {
    entry["packet-encoding"] = "xudp";
  }
  o.putCsv(entry, "alpn", "alpn");
  Options::putBool(entry, "skip-cert-verify", o.first({"allowInsecure", "allow_insecure", "insecure"}));
  addTransport(entry, network, o);
  return entry;
}

OrderedJson parseVmess(const LinkContext &ctx) {
  const Options &o = ctx.options;
  const QString server = o.text("add");
  // text() makes a port given as a JSON number or as a string look the same. An absent or
  // unreadable one becomes 0 and is refused below: VMess has no default port here, unlike the URI
  // schemes.
  const qint64 port = Options::parseInt(o.text("port")).value_or(0);
  const QString uuid = o.text("id");
  if (server.isEmpty() || port <= 0 || uuid.isEmpty()) {
    rejectProxyLink(QStringLiteral("VMess 链接缺少 uuid、服务器或端口"));
  }
  OrderedJson entry = base(ctx, "vmess", server, port);
  putText(entry, "uuid", uuid);
  entry["alterId"] = Options::parseInt(o.text("aid")).value_or(0);
  putText(entry, "cipher", o.nonEmpty("scy") ? o.text("scy") : QStringLiteral("auto"));
  entry["udp"] = true;
  entry["tls"] = link_encoding::vmessTlsOn(o.text("tls"));
  const QString network = networkName(o.get("net"));
  putText(entry, "network", network);
  o.put(entry, "servername", "sni");
  o.put(entry, "client-fingerprint", "fp");
  Options::put(entry, "packet-encoding", o.either("packet-encoding", "packet_encoding"));
  // The VMess link carries the gRPC service name in "path".
  OrderedJson transport = {{"path", jsonText(o.text("path"))}, {"host", jsonText(o.text("host"))}, {"serviceName", jsonText(o.text("path"))}};
  // addTransport() sees just these three members, not the whole object. Since "host" is present
  // even when empty, its fallback to the sni does not apply to h2 and xhttp here, and no "mode" is
  // passed on.
  addTransport(entry, network, Options(transport));
  return entry;
}

OrderedJson parseTrojan(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  const QString password = percentDecode(rawUserInfo(url));
  if (password.isEmpty()) {
    rejectProxyLink(QStringLiteral("Trojan 链接缺少密码或服务器地址"));
  }
  OrderedJson entry = base(ctx, "trojan", url.host(), explicitPort(url, 443));
  putText(entry, "password", password);
  entry["udp"] = true;
  const QString network = networkName(o.get("type"));
  putText(entry, "network", network);
  // The key is written in any case: an absent or empty option gives way to the host of the URI.
  putText(entry, "sni", o.nonEmpty("sni") ? o.text("sni") : url.host());
  o.put(entry, "client-fingerprint", "fp");
  o.putCsv(entry, "alpn", "alpn");
  Options::putBool(entry, "skip-cert-verify", o.first({"allowInsecure", "allow_insecure", "insecure"}));
  // In contrast to parseVless(), this branch reads just the short spellings "pbk" and "sid", fills
  // in no client fingerprint, and leaves the entry without a tls key.
  if (o.text("security").toLower() == QLatin1String("reality")) {
    entry["reality-opts"] = {{"public-key", jsonText(o.text("pbk"))}, {"short-id", jsonText(o.text("sid"))}};
  }
  addTransport(entry, network, o);
  return entry;
}

// --- Other schemes ------------------------------------------------------------

OrderedJson parseHttp(const LinkContext &ctx, bool https) {
  const QUrl &url = uri(ctx);
  OrderedJson entry = base(ctx, "http", url.host(), explicitPort(url, https ? 443 : 80));
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  if (!user.first.isEmpty()) {
    putText(entry, "username", user.first);
  }
  if (user.hasColon) {
    putText(entry, "password", user.rest);
  }
  entry["tls"] = https;
  if (https) {
    // Presence decides here: an sni option that is there but empty is written as an empty text,
    // where parseTrojan() would take the host.
    putText(entry, "sni", ctx.options.has("sni") ? ctx.options.text("sni") : url.host());
  }
  return entry;
}

struct HostPort {
  QString host;
  // Stands when the text has no port; hostPort() falls back to the same number when the port does
  // not parse.
  qint64 port = 443;
};

HostPort hostPort(const QString &part) {
  HostPort out;
  const qsizetype close = part.indexOf(QLatin1Char(']'));
  // An IPv6 literal has colons of its own, so the port is looked for behind the "]": "[::1]:8388"
  // gives the host "::1" and the port 8388.
  if (part.startsWith(QLatin1Char('[')) && close > 0) {
    out.host = part.mid(1, close - 1);
    QString tail = part.mid(close + 1);
    if (tail.startsWith(QLatin1Char(':'))) tail.remove(0, 1);
    out.port = Options::parseInt(tail).value_or(443);
    return out;
  }
  const qsizetype colon = part.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    out.host = part;
    return out;
  }
  out.host = part.left(colon);
  out.port = Options::parseInt(part.mid(colon + 1)).value_or(443);
  return out;
}

OrderedJson parseShadowsocks(const LinkContext &ctx) {
  QString body = ctx.link.mid(5);
  if (const qsizetype hash = body.indexOf(QLatin1Char('#')); hash >= 0) body.truncate(hash);
  if (const qsizetype query = body.indexOf(QLatin1Char('?')); query >= 0) body.truncate(query);
  QString userPart;
  QString hostPart;
  if (const qsizetype at = body.lastIndexOf(QLatin1Char('@')); at >= 0) {
    // The user part may be base64 or plain text; when it does not decode, it is used as it stands.
    userPart = tryDecodeBase64Text(body.left(at)).value_or(body.left(at));
    // The SIP002 form may put a "/" between the port and the query.
    hostPart = body.mid(at + 1).section(QLatin1Char('/'), 0, 0);
  } else {
    const QString decoded = tryDecodeBase64Text(body).value_or(QString());
    const qsizetype inner = decoded.lastIndexOf(QLatin1Char('@'));
    // If the body does not decode or holds no "@" after its first character, both parts stay empty
    // and the check below refuses the link.
    if (inner > 0) {
      userPart = decoded.left(inner);
      hostPart = decoded.mid(inner + 1);
    }
  }
  const HostPort address = hostPort(hostPart);
  const qsizetype colon = userPart.indexOf(QLatin1Char(':'));
  // The method ends at the first colon, so the password may hold further ones. A colon in first
  // place would mean an empty method and is refused like a missing one.
  if (colon < 1 || address.host.isEmpty()) {
    rejectProxyLink(QStringLiteral("Shadowsocks 链接格式无效"));
  }
  OrderedJson entry = base(ctx, "ss", address.host, address.port);
  putText(entry, "cipher", percentDecode(userPart.left(colon)));
  putText(entry, "password", percentDecode(userPart.mid(colon + 1)));
  entry["udp"] = true;
  return entry;
}

QString ssrBody(const QString &link) {
  QString body = link.mid(6);
  if (const qsizetype hash = body.indexOf(QLatin1Char('#')); hash >= 0) body.truncate(hash);
  // A body that does not decode becomes empty: parseShadowsocksR() then refuses it for too few
  // fields, while linkOptions() finds no options in it.
  return tryDecodeBase64Text(body).value_or(QString());
}

OrderedJson parseShadowsocksR(const LinkContext &ctx) {
  const QString body = ssrBody(ctx.link);
  // The decoded body reads "host:port:protocol:method:obfs:password/?query". The query is cut off
  // here because linkOptions() has already put it into ctx.options.
  const qsizetype split = body.indexOf(QLatin1String("/?"));
  const QString main = split >= 0 ? body.left(split) : body;
  const QStringList fields = main.split(QLatin1Char(':'));
  // Checked before the fields are indexed, the highest index used being 5.
  if (fields.size() < 6) {
    rejectProxyLink(QStringLiteral("SSR 链接格式无效"));
  }
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "ssr", fields[0], Options::parseInt(fields[1]).value_or(443));
  putText(entry, "protocol", fields[2]);
  putText(entry, "cipher", fields[3]);
  putText(entry, "obfs", fields[4]);
  // The password is base64 once more inside the decoded body; one that does not decode is kept as
  // written.
  putText(entry, "password", tryDecodeBase64Text(fields[5]).value_or(fields[5]));
  entry["udp"] = true;
  // These values carry base64 of their own. One that does not decode is kept as written, and an
  // absent one stays absent, so that put() writes no key for it.
  const auto decodeQuery = [&o](const char *name) -> std::optional<QString> {
    const auto value = o.get(name);
    if (!value) return std::nullopt;
    return tryDecodeBase64Text(*value).value_or(*value);
  };
  Options::put(entry, "obfs-param", decodeQuery("obfsparam"));
  Options::put(entry, "protocol-param", decodeQuery("protoparam"));
  return entry;
}

OrderedJson parseSocks(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  OrderedJson entry = base(ctx, "socks5", url.host(), explicitPort(url, 1080));
  entry["udp"] = true;
  const QString raw = rawUserInfo(url);
  if (!raw.isEmpty()) {
    // The user info is either base64 of "user:password" or that text itself. In both cases a
    // missing colon or an empty name leaves the entry without credentials, and the link is still
    // accepted.
    const QString text = tryDecodeBase64Text(raw).value_or(raw);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 1) {
      putText(entry, "username", percentDecode(text.left(colon)));
      putText(entry, "password", percentDecode(text.mid(colon + 1)));
    }
  }
  return entry;
}

OrderedJson parseHysteria2(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "hysteria2", url.host(), explicitPort(url, 443));
  putText(entry, "password", percentDecode(rawUserInfo(url)));
  entry["udp"] = true;
  // Written before addTlsOptions(), which replaces it just when the sni option is not blank; the
  // host stays as the default otherwise.
  putText(entry, "sni", o.nonEmpty("sni") ? o.text("sni") : url.host());
  addTlsOptions(entry, o);
  for (const char *name : {"up", "down", "ports", "hop-interval", "obfs"}) {
    // The alias has "_" for "-", which changes just "hop-interval" to "hop_interval". The named
    // std::string keeps the text alive while either() reads it through c_str().
    const std::string alias = QString::fromLatin1(name).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    Options::put(entry, name, o.either(name, alias.c_str()));
  }
  Options::put(entry, "obfs-password", o.either("obfs-password", "obfs_password"));
  return entry;
}

OrderedJson parseTuic(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "tuic", url.host(), explicitPort(url, 443));
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  putText(entry, "uuid", user.first);
  // Without a colon in the user info the password is written as an empty text, not left out.
  putText(entry, "password", user.rest);
  entry["udp"] = true;
  o.put(entry, "sni", "sni");
  o.putCsv(entry, "alpn", "alpn");
  Options::put(entry, "congestion-controller", o.either("congestion-controller", "congestion_control"));
  Options::put(entry, "udp-relay-mode", o.either("udp-relay-mode", "udp_relay_mode"));
  Options::putBool(entry, "reduce-rtt", o.either("reduce-rtt", "reduce_rtt"));
  Options::putBool(entry, "skip-cert-verify", o.either("allow_insecure", "insecure"));
  return entry;
}

OrderedJson parseSnell(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  const qint64 version = Options::parseInt(o.text("version")).value_or(4);
  OrderedJson entry = base(ctx, "snell", url.host(), explicitPort(url, 8000));
  putText(entry, "psk", percentDecode(rawUserInfo(url)));
  entry["version"] = version;
  // A link without a readable version counts as version 4 and so has udp on; versions below 3 have
  // it off.
  entry["udp"] = version >= 3;
  if (o.nonEmpty("obfs")) {
    OrderedJson obfs = {{"mode", jsonText(o.text("obfs"))}};
    // The obfs host is looked at just when a mode is given; alone it writes nothing.
    if (o.nonEmpty("obfs-host")) obfs["host"] = jsonText(o.text("obfs-host"));
    entry["obfs-opts"] = obfs;
  }
  return entry;
}

OrderedJson parseAnyTls(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "anytls", url.host(), explicitPort(url, 443));
  putText(entry, "password", percentDecode(rawUserInfo(url)));
  entry["udp"] = true;
  addTlsOptions(entry, o);
  o.putInts(entry, {"idle-session-check-interval", "idle-session-timeout", "min-idle-session"});
  return entry;
}

OrderedJson parseMieru(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "mieru", url.host(), explicitPort(url, 2999));
  putText(entry, "transport", o.has("transport") ? o.text("transport").toUpper() : QStringLiteral("TCP"));
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  putText(entry, "username", user.first);
  putText(entry, "password", user.rest);
  // Off unless the link asks for it, whereas the Masque, TrustTunnel and WireGuard readers have
  // udp on unless the link refuses it.
  entry["udp"] = Options::truthy(o.get("udp"));
  o.put(entry, "port-range", "port-range");
  o.put(entry, "multiplexing", "multiplexing");
  o.put(entry, "traffic-pattern", "traffic-pattern");
  return entry;
}

OrderedJson parseSudoku(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "sudoku", url.host(), explicitPort(url, 443));
  putText(entry, "key", percentDecode(rawUserInfo(url)));
  putText(entry, "aead-method", o.has("aead-method") ? o.text("aead-method") : QStringLiteral("chacha20-poly1305"));
  o.putInts(entry, {"padding-min", "padding-max"});
  o.put(entry, "table-type", "table-type");
  o.put(entry, "custom-table", "custom-table");
  o.putCsv(entry, "custom-tables", "custom-tables");
  Options::putBool(entry, "enable-pure-downlink", o.get("enable-pure-downlink"));
  return entry;
}

OrderedJson parseMasque(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  const QString privateKey = o.first({"private-key", "private_key"}).value_or(user.first);
  const QString publicKey = o.first({"public-key", "public_key", "pbk"}).value_or(user.rest);
  OrderedJson entry = base(ctx, "masque", url.host(), explicitPort(url, 443));
  putText(entry, "private-key", Options::keyText(privateKey));
  putText(entry, "public-key", Options::keyText(publicKey));
  entry["udp"] = !Options::falsey(o.get("udp"));
  o.put(entry, "ip", "ip");
  o.put(entry, "ipv6", "ipv6");
  o.putInts(entry, {"mtu"});
  Options::putBool(entry, "remote-dns-resolve", o.get("remote-dns-resolve"));
  o.putCsv(entry, "dns", "dns");
  return entry;
}

OrderedJson parseTrustTunnel(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "trusttunnel", url.host(), explicitPort(url, 443));
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  putText(entry, "username", user.first);
  putText(entry, "password", user.rest);
  // This switch and udp below stay on for an absent or unknown word; just "0", "false", "no" and
  // "off" turn them off.
  entry["health-check"] = !Options::falsey(o.get("health-check"));
  entry["udp"] = !Options::falsey(o.get("udp"));
  addTlsOptions(entry, o);
  Options::putBool(entry, "quic", o.get("quic"));
  Options::put(entry, "congestion-controller", o.either("congestion-controller", "congestion_control"));
  o.putInts(entry, {"max-connections", "min-streams", "max-streams"});
  return entry;
}

OrderedJson parseSsh(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "ssh", url.host(), explicitPort(url, 22));
  const SplitUserInfo user = splitUserInfo(rawUserInfo(url));
  QString username = user.first;
  // The options are asked for a name just when the user info has none.
  if (username.isEmpty()) {
    username = o.either("username", "user").value_or(QString());
  }
  putText(entry, "username", username);
  // A colon in the user info rules out the password option, even with nothing after it; put() then
  // writes no key for the blank text. The explicit optional gives both branches one type.
  Options::put(entry, "password", user.hasColon ? std::optional<QString>(user.rest) : o.get("password"));
  Options::put(entry, "private-key", o.first({"private-key", "private_key", "key"}));
  Options::put(entry, "private-key-passphrase", o.first({"private-key-passphrase", "private_key_passphrase", "passphrase"}));
  o.putCsv(entry, "host-key", "host-key");
  o.putCsv(entry, "host-key-algorithms", "host-key-algorithms");
  return entry;
}

OrderedJson parseWireGuard(const LinkContext &ctx) {
  const QUrl &url = uri(ctx);
  const Options &o = ctx.options;
  OrderedJson entry = base(ctx, "wireguard", url.host(), explicitPort(url, 51820));
  // Without a non-empty option the whole user info is the key, a colon included.
  const QString privateKey = o.first({"private-key", "private_key"}).value_or(percentDecode(rawUserInfo(url)));
  putText(entry, "private-key", Options::keyText(privateKey));
  // "publickey", "presharedkey" and "address" are the spellings of the
  // WireGuard configuration file, which many links copy.
  const QString publicKey = o.first({"public-key", "public_key", "pbk", "publickey"}).value_or(QString());
  // Blanks are tested before keyText() runs, since it would turn a key of two spaces into "++",
  // which no longer looks empty.
  if (publicKey.trimmed().isEmpty()) {
    rejectProxyLink(QStringLiteral("WireGuard 链接缺少公钥"));
  }
  putText(entry, "public-key", Options::keyText(publicKey));
  // An ipv6 option of the link goes first: the branches below fill this in from "address" just
  // while it has no value. When "ip" is given, "address" is not looked at.
  std::optional<QString> ipv6 = o.get("ipv6");
  if (const auto ip = o.get("ip")) {
    putText(entry, "ip", *ip);
  } else if (const auto address = o.get("address"); address && address->contains(QLatin1Char(','))) {
    // An interface address list: its IPv4 prefix is "ip", its IPv6 one "ipv6".
    QString v4;
    QString v6;
    for (const QString &part : Options::split(*address)) {
      QString &slot = part.contains(QLatin1Char(':')) ? v6 : v4;
      if (slot.isEmpty()) slot = part;
    }
    putText(entry, "ip", v4);
    if (!ipv6 && !v6.isEmpty()) ipv6 = v6;
  } else if (address && address->contains(QLatin1Char(':'))) {
    // A lone IPv6 address goes to ipv6, yet the ip key is still written, as an empty text.
    putText(entry, "ip", QString());
    if (!ipv6) ipv6 = address;
  } else {
    // Reached with a single IPv4 address, and also with no address at all, which writes an empty
    // ip.
    putText(entry, "ip", address.value_or(QString()));
  }
  OrderedJson allowed = OrderedJson::array();
  // The default, all of IPv4, applies just to an absent option; a blank one gives an empty list.
  for (const QString &part : Options::split(o.get("allowed-ips").value_or(QStringLiteral("0.0.0.0/0")))) {
    allowed.push_back(jsonText(part));
  }
  entry["allowed-ips"] = allowed;
  entry["udp"] = !Options::falsey(o.get("udp"));
  // Has to follow the address branches, which may have given ipv6 its value.
  Options::put(entry, "ipv6", ipv6);
  Options::put(entry, "pre-shared-key", o.first({"pre-shared-key", "pre_shared_key", "psk", "presharedkey"}));
  o.putInts(entry, {"persistent-keepalive", "mtu"});
  Options::putBool(entry, "remote-dns-resolve", o.get("remote-dns-resolve"));
  o.putCsv(entry, "dns", "dns");
  return entry;
}

// `_parseUnpinned`: the scheme dispatch.
OrderedJson parseUnpinned(const LinkContext &ctx) {
  const QString &link = ctx.link;
  if (link.isEmpty()) {
    rejectProxyLink(QStringLiteral("节点 ") + ctx.name + QStringLiteral(" 缺少分享链接"));
  }
  const auto starts = [&link](const char *prefix) { return link.startsWith(QLatin1String(prefix)); };
  if (starts("http://")) return parseHttp(ctx, false);
  if (starts("https://")) return parseHttp(ctx, true);
  if (starts("vless://")) return parseVless(ctx);
  if (starts("vmess://")) return parseVmess(ctx);
  if (starts("trojan://")) return parseTrojan(ctx);
  if (starts("ss://")) return parseShadowsocks(ctx);
  if (starts("ssr://")) return parseShadowsocksR(ctx);
  if (starts("socks://") || starts("socks5://")) return parseSocks(ctx);
  if (starts("hysteria2://") || starts("hy2://")) return parseHysteria2(ctx);
  if (starts("tuic://")) return parseTuic(ctx);
  if (starts("snell://")) return parseSnell(ctx);
  if (starts("anytls://")) return parseAnyTls(ctx);
  if (starts("mieru://")) return parseMieru(ctx);
  if (starts("sudoku://")) return parseSudoku(ctx);
  if (starts("masque://")) return parseMasque(ctx);
  if (starts("trusttunnel://")) return parseTrustTunnel(ctx);
  if (starts("ssh://")) return parseSsh(ctx);
  if (starts("wireguard://") || starts("wg://")) return parseWireGuard(ctx);
  const qsizetype colon = link.indexOf(QLatin1Char(':'));
  rejectProxyLink(QStringLiteral("不支持的节点协议: ") + (colon >= 0 ? link.left(colon) : link));
}

// Goes down into arrays and objects, so a list item or a member of an option group is found as
// well. Of an object just the values are examined, not the member names.
bool holdsNul(const OrderedJson &value) {
  if (value.is_string()) {
    return value.get_ref<const std::string &>().find('\0') != std::string::npos;
  }
  if (value.is_structured()) {
    for (const OrderedJson &item : value) {
      if (holdsNul(item)) return true;
    }
  }
  return false;
}

// A NUL ends a text for most of what reads the entry (the core, the system's
// resolver), so a server "exa\0mple.com" would be one host to us and another
// to them; refused like a NUL in a URI host. The name is ours alone.
void ensureNoNul(const OrderedJson &entry) {
  for (const auto &[key, value] : entry.items()) {
    if (key != "name" && holdsNul(value)) {
      rejectProxyLink(QStringLiteral("节点链接格式无效"));
    }
  }
}

// Builds a JSON object whose members are all single values (the VMess object
// as links carry it) straight from the event reader, which accepts exactly the
// text the library parser does. Anything else (another top-level value, a
// nested member, malformed text) stops it, and the caller reads the text with
// the library parser instead, which gives the same value or the same error.
class FlatObjectReader {
public:
  OrderedJson object = OrderedJson::object();

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(std::int64_t value) { return add(value); }
  bool number_unsigned(std::uint64_t value) { return add(value); }
  bool number_float(double value, const std::string &) { return add(value); }
  bool string_value(std::string_view value) { return add(std::string(value)); }
  // The name arrives before its value, so it is kept for the add() that follows.
  bool key_name(std::string_view key) {
    m_key.assign(key);
    return true;
  }
  // The first object sets m_opened and reading goes on; a nested one finds it set and returns
  // false, which stops the reader.
  bool start_object(std::size_t) { return !m_opened && (m_opened = true); }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }

private:
  // A repeated key keeps its first place and takes the last value, as the
  // library parser does.
  bool add(OrderedJson value) {
    // A value with no object opened is a bare top-level one, such as 42; returning false leaves it
    // to the library parser.
    if (!m_opened) {
      return false;
    }
    object[m_key] = std::move(value);
    return true;
  }

  std::string m_key;
  bool m_opened = false;
};

OrderedJson vmessObject(const QString &link) {
  QStringView body = QStringView(link).mid(8);
  if (const qsizetype hash = body.indexOf(u'#'); hash >= 0) body.truncate(hash);
  QString error;
  const auto bytes = link_encoding::decodeBase64(link_encoding::repairBase64(body), &error);
  if (!bytes) {
    rejectProxyLink(error);
  }
  OrderedJson object;
  if (bytes->isValidUtf8()) {
    // Valid UTF-8 is read as it stands, without a round trip through UTF-16
    // that would give back the same bytes.
    FlatObjectReader reader;
    // Members gathered before a stop are not used: the object is moved out just after a full read,
    // and the second parse begins again at the first byte.
    if (json::saxRead(bytes->constData(), bytes->constData() + bytes->size(), reader)) {
      object = std::move(reader.object);
    } else {
      object = json::parse(bytes->toStdString());
    }
  } else {
    const auto text = link_encoding::decodeUtf8(*bytes, &error);
    if (!text) {
      rejectProxyLink(error);
    }
    object = json::parse(text->toStdString());
  }
  // The flat reader can give just an object; this catches an array or a bare value that came from
  // json::parse().
  if (!object.is_object()) {
    rejectProxyLink(QStringLiteral("VMess 链接不是有效 JSON"));
  }
  return object;
}


// The query of a Shadowsocks link, read without the URI reader: the legacy
// form keeps its base64 ("=", "+", "/") where a URI has its host, which the
// platform's reader refuses, while the scheme reader needs nothing but the query.
OrderedJson shadowsocksQuery(const QString &link) {
  QStringView text(link);
  if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) text = text.left(hash);
  const qsizetype question = text.indexOf(u'?');
  return question >= 0 ? link_encoding::splitQuery(text.mid(question + 1)) : OrderedJson::object();
}

} // namespace

// Qt's message repeats the whole source text, which for a link includes its credentials. Cutting
// at that mark leaves the reason alone; a message without the mark is returned whole.
QString uriErrorText(const QString &qtErrorString) {
  const qsizetype echo = qtErrorString.indexOf(QLatin1String("; source was"));
  return echo >= 0 ? qtErrorString.left(echo) : qtErrorString;
}

// The place of the options depends on the scheme: the VMess object, the query of an ss link, the
// query inside the decoded ssr body, or the query of the URI. The link has to be trimmed already,
// since the prefixes are compared at its first character.
OrderedJson ProxyLinkParser::linkOptions(const QString &link) {
  if (link.startsWith(QLatin1String("vmess://"))) {
    return vmessObject(link);
  }
  if (link.startsWith(QLatin1String("ss://"))) {
    return shadowsocksQuery(link);
  }
  if (link.startsWith(QLatin1String("ssr://"))) {
    const QString body = ssrBody(link);
    const qsizetype split = body.indexOf(QLatin1String("/?"));
    return split >= 0 ? link_encoding::splitQuery(QStringView(body).mid(split + 2)) : OrderedJson::object();
  }
  if (link.isEmpty()) {
    return OrderedJson::object();
  }
  const QUrl url(link, QUrl::TolerantMode);
  if (!url.isValid()) {
    rejectProxyLink(uriErrorText(url.errorString()));
  }
  // Taken fully encoded, so that a "%26" inside a value still differs from the "&" between options
  // when splitQuery() cuts the text.
  return link_encoding::splitQuery(url.query(QUrl::FullyEncoded));
}

OrderedJson ProxyLinkParser::parse(const Node &node) { return parse(node.link, node.name); }

namespace {

OrderedJson parseContext(LinkContext &ctx) {
  // The certificate pin is checked before anything else of the link.
  std::optional<QString> pin = ctx.options.either("pinSHA256", "pcs");
  // An empty pin counts as none. Another must come to 64 hex digits, the 32 bytes of a SHA-256,
  // after colons are removed and letters lowered, so "AB:CD:..." is accepted. A malformed pin
  // refuses the link, since dropping it would silently lose the check the link asked for.
  if (pin && !pin->isEmpty()) {
    const QString digits = pin->remove(QLatin1Char(':')).toLower();
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex64.match(digits).hasMatch()) {
      rejectProxyLink(QStringLiteral("证书指纹必须是 SHA-256 / Invalid certificate SHA-256 fingerprint"));
    }
    pin = digits;
  } else {
    pin.reset();
  }

  OrderedJson entry = parseUnpinned(ctx);
  // Needs the finished entry of the scheme reader. The NUL check comes after it, so that values
  // added in this step are examined too.
  NodeParameterSchema::applyLinkOptions(entry, ctx.options.values());
  ensureNoNul(entry);
  if (pin) {
    // Written last, so that no earlier step can replace the pin. The skip-cert-verify key, which a
    // reader may have set from the link's options, is taken out again; erasing a missing key does
    // nothing.
    entry["fingerprint"] = pin->toStdString();
    entry.erase("skip-cert-verify");
  }
  return entry;
}

} // namespace

OrderedJson ProxyLinkParser::parse(const QString &rawLink, const QString &name) {
  LinkContext ctx;
  ctx.link = link_encoding::trimText(rawLink);
  ctx.name = name;
  // VMess, ssr and ss links are not read as URIs here, so url stays unset; their readers work from
  // the link text and the options alone.
  if (ctx.link.startsWith(QLatin1String("vmess://"))) {
    ctx.options = Options(vmessObject(ctx.link));
  } else if (ctx.link.startsWith(QLatin1String("ssr://")) || ctx.link.startsWith(QLatin1String("ss://"))) {
    ctx.options = Options(linkOptions(ctx.link));
  } else if (!ctx.link.isEmpty()) {
    ctx.url = QUrl(ctx.link, QUrl::TolerantMode);
    if (!ctx.url.isValid()) {
      rejectProxyLink(uriErrorText(ctx.url.errorString()));
    }
    ctx.urlParsed = true;
    ctx.options = Options(link_encoding::splitQuery(ctx.url.query(QUrl::FullyEncoded)));
  }
  // An empty link gets here without options and is refused by parseUnpinned(), whose message names
  // the node.
  return parseContext(ctx);
}

// Spares a caller that has already read the URI and its query from having them parsed again. The
// link must be trimmed, and url and query must belong to it; an invalid url is refused by the
// readers that call uri().
OrderedJson ProxyLinkParser::parseUri(const QString &trimmedLink, const QString &name, const QUrl &url,
                                      OrderedJson query) {
  LinkContext ctx;
  ctx.link = trimmedLink;
  ctx.name = name;
  ctx.url = url;
  ctx.urlParsed = true;
  ctx.options = Options(std::move(query));
  return parseContext(ctx);
}

OrderedJson ProxyLinkParser::parseVmess(const QString &trimmedLink, const QString &name, OrderedJson object) {
  LinkContext ctx;
  ctx.link = trimmedLink;
  ctx.name = name;
  ctx.options = Options(std::move(object));
  return parseContext(ctx);
}

} // namespace zarv
