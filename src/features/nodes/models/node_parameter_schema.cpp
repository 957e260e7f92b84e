/*
 * Defines the parameters of each node protocol and moves their values in and out of a proxy entry.
 * buildFields() assembles a protocol's field list, and tables() does so once per protocol and
 * indexes the fields by key; the other methods read these constant tables. read() and write()
 * follow a dotted key through nested JSON objects. applyLinkOptions() derives the protocol from
 * the entry's type, finds the schema field of each link option, converts its text with the field's
 * decode() and stores it with write(), so links obey the same checks as the schema's fields.
 */
#include "features/nodes/models/node_parameter_schema.h"

#include "features/nodes/models/link_encoding.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarv {
namespace {

using P = NodeProtocol;

// Builders with the defaults of each kind of field.
NodeParameterField textField(const QString &key) {
  // Keeps the struct's defaults: an optional, trimmed text in the "protocol" section with no
  // format check.
  NodeParameterField f;
  f.key = key;
  return f;
}

// The lower bound stays at the struct's 0, so negative numbers are refused unless a chain sets
// another range. Fields that belong beside the credentials must move themselves out of "advanced".
NodeParameterField integerField(const QString &key) {
  NodeParameterField f;
  f.key = key;
  f.type = NodeFieldType::integer;
  f.section = QStringLiteral("advanced");
  f.max = 2147483647;
  return f;
}

// Starts as the text "false"; a field that should start on overrides it with initial("true").
NodeParameterField booleanField(const QString &key) {
  NodeParameterField f;
  f.key = key;
  f.type = NodeFieldType::boolean;
  f.initial = QStringLiteral("false");
  f.section = QStringLiteral("advanced");
  return f;
}

// Stays in the "protocol" section, unlike the integer, boolean and string-list builders, so an
// advanced choice has to name its section.
NodeParameterField choiceField(const QString &key, const QStringList &options) {
  NodeParameterField f;
  f.key = key;
  f.type = NodeFieldType::choice;
  f.options = options;
  return f;
}

// A format set on such a field is applied by decode() to each item, not to the whole text.
NodeParameterField stringsField(const QString &key) {
  NodeParameterField f;
  f.key = key;
  f.type = NodeFieldType::strings;
  f.section = QStringLiteral("advanced");
  return f;
}

// Small fluent helpers keep the tables below readable.
struct F {
  NodeParameterField f;
  // This implicit constructor and the conversion at the end let a chain start from a builder's
  // result and go straight into add(), which takes a NodeParameterField.
  F(NodeParameterField field) : f(std::move(field)) {} // NOLINT: implicit by design
  // The setters are rvalue-qualified: they work on the temporary F of a chain and hand the same
  // object on. A named F would need std::move. The flag lets one line make a field required for
  // some protocols only.
  F &&required(bool on = true) && { f.required = on; return std::move(*this); }
  F &&secret() && { f.secret = true; return std::move(*this); }
  F &&multiline() && { f.multiline = true; return std::move(*this); }
  F &&initial(const QString &v) && { f.initial = v; return std::move(*this); }
  F &&hint(const QString &v) && { f.hint = v; return std::move(*this); }
  F &&section(const QString &v) && { f.section = v; return std::move(*this); }
  F &&format(const QString &v) && { f.format = v; return std::move(*this); }
  // Sets both bounds, replacing the builder's maximum as well; min() below changes the lower bound
  // and leaves the maximum alone.
  F &&range(qint64 lo, qint64 hi) && { f.min = lo; f.max = hi; return std::move(*this); }
  F &&min(qint64 lo) && { f.min = lo; return std::move(*this); }
  // The field shows while field k holds one of these values, as NodeParameterField::visible()
  // decides. The values must be spelled exactly like the options of k.
  F &&when(const QString &k, const QStringList &values) && { f.when = k; f.whenValues = values; return std::move(*this); }
  // Moves the field out, so a chain can be converted just once, at its end.
  operator NodeParameterField() && { return std::move(f); } // NOLINT
};

bool isVless(P p) { return p == P::vlessVision || p == P::vlessReality; }

bool oneOf(P p, std::initializer_list<P> list) { return std::find(list.begin(), list.end(), p) != list.end(); }

// The order of the add() calls is the order of the list and also the order in which
// applyLinkOptions() decodes and writes options. A key must occur once per protocol, since the
// index built in tables() keeps a single position per key.
QList<NodeParameterField> buildFields(P p) {
  QList<NodeParameterField> out;
  const auto add = [&out](NodeParameterField field) { out.append(std::move(field)); };
  const QString basic = QStringLiteral("basic");
  const QString transport = QStringLiteral("transport");
  const QString advanced = QStringLiteral("advanced");
  const QString protocol = QStringLiteral("protocol");

  // 1. Basic.
  add(F(textField(QStringLiteral("name"))).required().section(basic));
  add(F(textField(QStringLiteral("server"))).required().format(QStringLiteral("server")).section(basic));
  // The initial port comes from port() for this protocol, for example 51820 for WireGuard and 443
  // where no case is listed. The range refuses 0, which the integer builder would accept.
  add(F(integerField(QStringLiteral("port")))
          .required()
          .initial(QString::number(NodeParameterSchema::port(p)))
          .range(1, 65535)
          .section(basic));

  // An unknown protocol gets the basic fields, this switch and the common tail, and none of the
  // protocol blocks.
  if (p == P::unknown) {
    add(F(booleanField(QStringLiteral("udp"))).initial(QStringLiteral("true")));
  } else {
    // 2. Credentials.
    if (isVless(p) || p == P::vmess) {
      add(F(textField(QStringLiteral("uuid"))).required().format(QStringLiteral("uuid")));
    }
    if (isVless(p)) {
      // Both VLESS variants start with the Vision flow; the empty choice lets the user go without
      // one.
      add(F(choiceField(QStringLiteral("flow"), {QString(), QStringLiteral("xtls-rprx-vision")}))
              .initial(QStringLiteral("xtls-rprx-vision")));
      // "none" is what a link may say here; applyLinkOptions() stores it as an empty string.
      add(F(textField(QStringLiteral("encryption"))).hint(QStringLiteral("none")));
    }
    if (p == P::vmess) {
      add(booleanField(QStringLiteral("global-padding")));
      add(booleanField(QStringLiteral("authenticated-length")));
      // Moved from the integer builder's "advanced" section to sit with the VMess credentials.
      add(F(integerField(QStringLiteral("alterId"))).initial(QStringLiteral("0")).section(protocol));
      add(F(choiceField(QStringLiteral("cipher"), {QStringLiteral("auto"), QStringLiteral("aes-128-gcm"),
                                                   QStringLiteral("chacha20-poly1305"), QStringLiteral("none"),
                                                   QStringLiteral("zero")}))
              .initial(QStringLiteral("auto")));
    }
    // TUIC is absent here because its password depends on the chosen version and is added in its
    // own block.
    if (oneOf(p, {P::trojan, P::hysteria2, P::anyTls, P::shadowsocks, P::shadowsocksR})) {
      add(F(textField(QStringLiteral("password"))).required().secret());
    }
    if (oneOf(p, {P::http, P::socks5, P::ssh, P::mieru, P::trustTunnel})) {
      // The name is required for SSH, Mieru and TrustTunnel and optional for HTTP and SOCKS5. The
      // password below is optional for SSH too, which can use the private key added further down.
      add(F(textField(QStringLiteral("username"))).required(oneOf(p, {P::ssh, P::mieru, P::trustTunnel})));
      add(F(textField(QStringLiteral("password"))).secret().required(oneOf(p, {P::mieru, P::trustTunnel})));
    }

    // 3. TUIC.
    if (p == P::tuic) {
      // The leading underscore marks an editor-only key, which applyLinkOptions() skips. Its value
      // selects the credentials shown: "5" gives uuid and password, "4" gives the token.
      const QString version = QStringLiteral("_tuic-version");
      add(F(choiceField(version, {QStringLiteral("4"), QStringLiteral("5")})).initial(QStringLiteral("5")));
      add(F(textField(QStringLiteral("uuid"))).required().format(QStringLiteral("uuid")).when(version, {QStringLiteral("5")}));
      add(F(textField(QStringLiteral("password"))).required().secret().when(version, {QStringLiteral("5")}));
      add(F(textField(QStringLiteral("token"))).required().secret().when(version, {QStringLiteral("4")}));
      // TUIC has its controller here, so the common tail leaves TUIC out when it adds the same key
      // for other protocols.
      add(choiceField(QStringLiteral("congestion-controller"),
                      {QString(), QStringLiteral("cubic"), QStringLiteral("new_reno"), QStringLiteral("bbr")}));
      add(choiceField(QStringLiteral("udp-relay-mode"), {QString(), QStringLiteral("native"), QStringLiteral("quic")}));
      add(booleanField(QStringLiteral("reduce-rtt")));
      add(booleanField(QStringLiteral("disable-sni")));
      add(booleanField(QStringLiteral("fast-open")));
      add(F(integerField(QStringLiteral("heartbeat-interval"))).hint(QStringLiteral("ms")));
      add(F(integerField(QStringLiteral("request-timeout"))).hint(QStringLiteral("ms")));
      add(integerField(QStringLiteral("max-udp-relay-packet-size")));
      add(integerField(QStringLiteral("max-open-streams")));
      add(booleanField(QStringLiteral("udp-over-stream")));
      // Narrows the integer builder's range: 1 and 2 pass, 0 and 3 are refused.
      add(F(integerField(QStringLiteral("udp-over-stream-version"))).range(1, 2));
    }

    // 4. Hysteria2.
    if (p == P::hysteria2) {
      // The unit may be left out: "100", "100 Mbps" and "12.5Mbps" all match the bandwidth format,
      // and the text is stored as written.
      add(F(textField(QStringLiteral("up"))).format(QStringLiteral("bandwidth")).hint(QStringLiteral("100 Mbps")));
      add(F(textField(QStringLiteral("down"))).format(QStringLiteral("bandwidth")).hint(QStringLiteral("100 Mbps")));
      // Single ports and ascending ranges mix freely: "443,8443-8453" splits into two items, each
      // checked on its own against 65535.
      add(F(textField(QStringLiteral("ports"))).format(QStringLiteral("ports")).hint(QStringLiteral("443,8443-8453")));
      // The "range" format shares the port parser but drops the 65535 limit, since these are
      // seconds. "30" and "20-30" pass, "30-20" does not.
      add(F(textField(QStringLiteral("hop-interval"))).format(QStringLiteral("range")).hint(QStringLiteral("30 / 20-30 (s)")));
      add(choiceField(QStringLiteral("obfs"), {QString(), QStringLiteral("salamander"), QStringLiteral("gecko")}));
      add(F(textField(QStringLiteral("obfs-password")))
              .secret()
              .when(QStringLiteral("obfs"), {QStringLiteral("salamander"), QStringLiteral("gecko")}));
      add(integerField(QStringLiteral("obfs-min-packet-size")));
      add(integerField(QStringLiteral("obfs-max-packet-size")));
      add(F(integerField(QStringLiteral("handshake-timeout"))).hint(QStringLiteral("s")));
      add(integerField(QStringLiteral("udp-mtu")));
    }

    // 5. Shadowsocks.
    if (p == P::shadowsocks) {
      const QString plugin = QStringLiteral("plugin");
      // Named once because the same texts serve as plugin choices and as visibility values below;
      // a difference in spelling would hide a field for good.
      const QString obfs = QStringLiteral("obfs"), v2ray = QStringLiteral("v2ray-plugin"),
                    gost = QStringLiteral("gost-plugin"), shadowTls = QStringLiteral("shadow-tls"),
                    restls = QStringLiteral("restls");
      add(F(choiceField(QStringLiteral("cipher"),
                        {QStringLiteral("aes-128-gcm"), QStringLiteral("aes-192-gcm"), QStringLiteral("aes-256-gcm"),
                         QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("xchacha20-ietf-poly1305"),
                         QStringLiteral("2022-blake3-aes-128-gcm"), QStringLiteral("2022-blake3-aes-256-gcm"),
                         QStringLiteral("2022-blake3-chacha20-poly1305"), QStringLiteral("aes-128-ctr"),
                         QStringLiteral("aes-192-ctr"), QStringLiteral("aes-256-ctr"), QStringLiteral("aes-128-cfb"),
                         QStringLiteral("aes-192-cfb"), QStringLiteral("aes-256-cfb"), QStringLiteral("rc4-md5"),
                         QStringLiteral("chacha20-ietf"), QStringLiteral("xchacha20"), QStringLiteral("none")}))
              .initial(QStringLiteral("aes-128-gcm")));
      // The values are bare plugin names. A link's packed plugin string is taken apart by
      // applyLinkOptions() first, and its "obfs-local" is renamed to match "obfs" here.
      add(choiceField(plugin, {QString(), obfs, v2ray, gost, shadowTls, restls}));
      // One mode list is shared by the three plugins that show it; choosing a plugin does not
      // narrow it.
      add(F(choiceField(QStringLiteral("plugin-opts.mode"),
                        {QString(), QStringLiteral("http"), QStringLiteral("tls"), QStringLiteral("websocket")}))
              .when(plugin, {obfs, v2ray, gost}));
      // The host is shown for each of the five plugins and hidden without one; the fields below
      // apply to fewer of them.
      add(F(textField(QStringLiteral("plugin-opts.host"))).when(plugin, {obfs, v2ray, gost, shadowTls, restls}));
      add(F(textField(QStringLiteral("plugin-opts.path"))).when(plugin, {v2ray, gost}));
      add(F(textField(QStringLiteral("plugin-opts.password"))).secret().when(plugin, {shadowTls, restls}));
      add(F(integerField(QStringLiteral("plugin-opts.version"))).range(1, 3).when(plugin, {shadowTls}));
      add(F(booleanField(QStringLiteral("plugin-opts.tls"))).when(plugin, {v2ray, gost}));
      add(F(booleanField(QStringLiteral("plugin-opts.mux"))).when(plugin, {v2ray, gost}));
      add(F(choiceField(QStringLiteral("plugin-opts.version-hint"),
                        {QString(), QStringLiteral("tls12"), QStringLiteral("tls13")}))
              .when(plugin, {restls}));
      add(F(textField(QStringLiteral("plugin-opts.restls-script"))).multiline().when(plugin, {restls}));
      add(booleanField(QStringLiteral("udp-over-tcp")));
      add(F(integerField(QStringLiteral("udp-over-tcp-version"))).range(1, 2));
    }

    // 6. ShadowsocksR.
    if (p == P::shadowsocksR) {
      // A separate list from the Shadowsocks one: it holds no AEAD ciphers and starts from another
      // default.
      add(F(choiceField(QStringLiteral("cipher"),
                        {QStringLiteral("aes-128-cfb"), QStringLiteral("aes-192-cfb"), QStringLiteral("aes-256-cfb"),
                         QStringLiteral("aes-128-ctr"), QStringLiteral("aes-192-ctr"), QStringLiteral("aes-256-ctr"),
                         QStringLiteral("rc4-md5"), QStringLiteral("chacha20-ietf"), QStringLiteral("none")}))
              .initial(QStringLiteral("aes-128-cfb")));
      add(F(choiceField(QStringLiteral("protocol"),
                        {QStringLiteral("origin"), QStringLiteral("auth_sha1_v4"), QStringLiteral("auth_aes128_md5"),
                         QStringLiteral("auth_aes128_sha1"), QStringLiteral("auth_chain_a"),
                         QStringLiteral("auth_chain_b")}))
              .initial(QStringLiteral("origin")));
      add(F(choiceField(QStringLiteral("obfs"),
                        {QStringLiteral("plain"), QStringLiteral("http_simple"), QStringLiteral("http_post"),
                         QStringLiteral("tls1.2_ticket_auth"), QStringLiteral("tls1.2_ticket_fastauth")}))
              .initial(QStringLiteral("plain")));
      add(textField(QStringLiteral("protocol-param")));
      add(textField(QStringLiteral("obfs-param")));
    }

    // 7. Snell.
    if (p == P::snell) {
      // The dotted key places the mode inside the entry's "obfs-opts" object, next to the host,
      // password and other options that depend on it.
      const QString mode = QStringLiteral("obfs-opts.mode");
      add(F(textField(QStringLiteral("psk"))).required().secret());
      // An integer kept in the "protocol" section; versions 1 to 5 pass and a new node starts at
      // 4.
      add(F(integerField(QStringLiteral("version"))).range(1, 5).initial(QStringLiteral("4")).section(protocol));
      add(booleanField(QStringLiteral("reuse")));
      add(choiceField(mode, {QString(), QStringLiteral("http"), QStringLiteral("tls"), QStringLiteral("shadow-tls"),
                             QStringLiteral("restls"), QStringLiteral("jls")}));
      // Has no visibility condition, so it shows for each mode and also when no mode is chosen.
      add(textField(QStringLiteral("obfs-opts.host")));
      add(F(textField(QStringLiteral("obfs-opts.password")))
              .secret()
              .when(mode, {QStringLiteral("shadow-tls"), QStringLiteral("restls"), QStringLiteral("jls")}));
      add(F(textField(QStringLiteral("obfs-opts.username"))).when(mode, {QStringLiteral("jls")}));
      add(F(integerField(QStringLiteral("obfs-opts.version"))).range(1, 3).when(mode, {QStringLiteral("shadow-tls")}));
      add(F(stringsField(QStringLiteral("obfs-opts.alpn"))).hint(QStringLiteral("h2,http/1.1")).when(mode, {QStringLiteral("shadow-tls")}));
      add(F(choiceField(QStringLiteral("obfs-opts.version-hint"),
                        {QString(), QStringLiteral("tls12"), QStringLiteral("tls13")}))
              .when(mode, {QStringLiteral("restls")}));
      add(F(textField(QStringLiteral("obfs-opts.restls-script"))).multiline().when(mode, {QStringLiteral("restls")}));
    }

    // 8. AnyTLS.
    if (p == P::anyTls) {
      add(F(integerField(QStringLiteral("idle-session-check-interval"))).hint(QStringLiteral("s")));
      add(F(integerField(QStringLiteral("idle-session-timeout"))).hint(QStringLiteral("s")));
      add(integerField(QStringLiteral("min-idle-session")));
      add(booleanField(QStringLiteral("disable-reuse")));
      add(F(textField(QStringLiteral("client-metadata"))).section(advanced));
    }

    // 9. Mieru.
    if (p == P::mieru) {
      // The "port-range" format demands two numbers: "2090-2099" passes, "2090" alone fails. When
      // a link import leaves a range in the entry, applyLinkOptions() removes the single port.
      add(F(textField(QStringLiteral("port-range"))).format(QStringLiteral("port-range")).hint(QStringLiteral("2090-2099")));
      // The options are upper case and compared exactly, so applyLinkOptions() raises a link's
      // "udp" to "UDP" before decoding it.
      add(F(choiceField(QStringLiteral("transport"), {QStringLiteral("TCP"), QStringLiteral("UDP")})).initial(QStringLiteral("TCP")));
      add(choiceField(QStringLiteral("multiplexing"),
                      {QString(), QStringLiteral("MULTIPLEXING_OFF"), QStringLiteral("MULTIPLEXING_LOW"),
                       QStringLiteral("MULTIPLEXING_MIDDLE"), QStringLiteral("MULTIPLEXING_HIGH")}));
      add(choiceField(QStringLiteral("handshake-mode"),
                      {QString(), QStringLiteral("HANDSHAKE_STANDARD"), QStringLiteral("HANDSHAKE_NO_WAIT")}));
      // The base64 format makes decode() store the padded standard form, whatever accepted variant
      // was given.
      add(F(textField(QStringLiteral("traffic-pattern"))).format(QStringLiteral("base64")).section(advanced));
    }

    // 10. Sudoku.
    if (p == P::sudoku) {
      add(F(textField(QStringLiteral("key"))).required().secret());
      add(F(choiceField(QStringLiteral("aead-method"),
                        {QStringLiteral("chacha20-poly1305"), QStringLiteral("aes-128-gcm"), QStringLiteral("none")}))
              .initial(QStringLiteral("chacha20-poly1305")));
      // Both padding bounds are moved out of "advanced" and limited to 0 through 100.
      add(F(integerField(QStringLiteral("padding-min"))).range(0, 100).section(protocol));
      add(F(integerField(QStringLiteral("padding-max"))).range(0, 100).section(protocol));
      add(choiceField(QStringLiteral("table-type"),
                      {QString(), QStringLiteral("prefer_ascii"), QStringLiteral("prefer_entropy"),
                       QStringLiteral("up_ascii_down_entropy"), QStringLiteral("up_entropy_down_ascii")}));
      // This field takes one pattern of x, p and v; the list below takes several and checks each
      // item by the same rule.
      add(F(textField(QStringLiteral("custom-table"))).format(QStringLiteral("table")).section(advanced));
      add(F(stringsField(QStringLiteral("custom-tables"))).format(QStringLiteral("table")));
      add(booleanField(QStringLiteral("enable-pure-downlink")));
      add(F(choiceField(QStringLiteral("multiplex"), {QString(), QStringLiteral("off"), QStringLiteral("auto"), QStringLiteral("on")}))
              .section(advanced));
      add(booleanField(QStringLiteral("httpmask.disable")));
      add(F(choiceField(QStringLiteral("httpmask.mode"),
                        {QString(), QStringLiteral("legacy"), QStringLiteral("stream"), QStringLiteral("poll"),
                         QStringLiteral("auto"), QStringLiteral("ws")}))
              .section(advanced));
      // Starts on, unlike the builder's default of "false".
      add(F(booleanField(QStringLiteral("httpmask.tls"))).initial(QStringLiteral("true")));
      add(F(textField(QStringLiteral("httpmask.host"))).section(advanced));
      add(F(textField(QStringLiteral("httpmask.path-root"))).section(advanced));
    }

    // 11. WireGuard and MASQUE.
    if (p == P::wireGuard || p == P::masque) {
      // The two protocols share field names but not key material: a WireGuard key must decode to
      // exactly 32 bytes, while a MASQUE key is DER of varying length, so just non-empty base64 is
      // asked for.
      const bool wg = p == P::wireGuard;
      add(F(textField(QStringLiteral("private-key")))
              .required()
              .secret()
              .multiline()
              .format(wg ? QStringLiteral("key32") : QStringLiteral("base64"))
              .hint(wg ? QStringLiteral("Base64 · 32 bytes") : QStringLiteral("Base64 ECDSA EC private key (DER)")));
      add(F(textField(QStringLiteral("public-key")))
              .required()
              .format(wg ? QStringLiteral("key32") : QStringLiteral("base64"))
              .hint(wg ? QStringLiteral("Base64 · 32 bytes") : QStringLiteral("Base64 ECDSA public key (PKIX DER)")));
      // The address may come with or without a prefix length; an IPv6 text is refused here and
      // belongs in the next field.
      add(F(textField(QStringLiteral("ip"))).format(QStringLiteral("ipv4")).hint(QStringLiteral("10.0.0.2/32")));
      add(F(textField(QStringLiteral("ipv6"))).format(QStringLiteral("ipv6")).hint(QStringLiteral("fd00::2/128")));
      add(F(integerField(QStringLiteral("mtu"))).range(576, 65535));
      add(booleanField(QStringLiteral("remote-dns-resolve")));
      // No format is set, so the items are split and trimmed but not checked as addresses.
      add(F(stringsField(QStringLiteral("dns"))).hint(QStringLiteral("1.1.1.1,8.8.8.8")));
      add(F(choiceField(QStringLiteral("ip-stack.mode"),
                        {QString(), QStringLiteral("auto"), QStringLiteral("mips"), QStringLiteral("gvisor")}))
              .section(advanced));
      add(F(choiceField(QStringLiteral("ip-stack.congestion-controller"),
                        {QString(), QStringLiteral("cubic"), QStringLiteral("reno"), QStringLiteral("bbr"),
                         QStringLiteral("bbr3")}))
              .section(advanced));
    }

    // 12. WireGuard only.
    if (p == P::wireGuard) {
      // Optional, yet a given key must still decode to 32 bytes like the other WireGuard keys.
      add(F(textField(QStringLiteral("pre-shared-key"))).secret().format(QStringLiteral("key32")).section(advanced));
      // Each item needs a prefix length. The initial text splits into two items, one per family,
      // both with prefix 0, which covers every address.
      add(F(stringsField(QStringLiteral("allowed-ips")))
              .format(QStringLiteral("cidr"))
              .initial(QStringLiteral("0.0.0.0/0,::/0"))
              .hint(QStringLiteral("0.0.0.0/0,::/0")));
      // No builder exists for the bytes kind, so the field is filled in by hand; decode() turns
      // "0,0,0" into an array of three numbers.
      NodeParameterField reserved;
      reserved.key = QStringLiteral("reserved");
      reserved.type = NodeFieldType::bytes;
      reserved.hint = QStringLiteral("0,0,0");
      reserved.section = advanced;
      add(reserved);
      add(F(integerField(QStringLiteral("persistent-keepalive"))).hint(QStringLiteral("s")));
      // Only the lower bound moves, from 0 to 1; the builder's maximum remains.
      add(F(integerField(QStringLiteral("workers"))).min(1));
      add(F(integerField(QStringLiteral("refresh-server-ip-interval"))).hint(QStringLiteral("s")));
    }

    // 13. MASQUE only.
    if (p == P::masque) {
      // MASQUE has its own meaning for "network". It does not collide with the transport block's
      // field of that name, which MASQUE does not get.
      add(F(choiceField(QStringLiteral("network"), {QStringLiteral("quic"), QStringLiteral("h2"), QStringLiteral("h3-l4proxy")}))
              .initial(QStringLiteral("quic")));
      add(textField(QStringLiteral("uri")));
      add(F(integerField(QStringLiteral("handshake-timeout"))).hint(QStringLiteral("s")));
    }

    // 14. TrustTunnel.
    if (p == P::trustTunnel) {
      add(F(booleanField(QStringLiteral("health-check"))).initial(QStringLiteral("true")));
      add(booleanField(QStringLiteral("quic")));
      add(integerField(QStringLiteral("max-connections")));
      add(integerField(QStringLiteral("min-streams")));
      add(integerField(QStringLiteral("max-streams")));
    }

    // 15. SSH.
    if (p == P::ssh) {
      // Unlike the WireGuard key this one has no format, and as a secret it is not trimmed: the
      // text is stored as entered, line breaks included.
      add(F(textField(QStringLiteral("private-key"))).secret().multiline());
      add(F(textField(QStringLiteral("private-key-passphrase"))).secret());
      // String lists split at commas and line breaks, not at blanks, so a key type and its key
      // stay together as one item.
      add(F(stringsField(QStringLiteral("host-key"))).hint(QStringLiteral("ssh-ed25519 AAAA…")));
      add(F(stringsField(QStringLiteral("host-key-algorithms"))).hint(QStringLiteral("ssh-ed25519,rsa-sha2-512")));
    }

    // 16. HTTP.
    if (p == P::http) {
      // Filled in by hand like the bytes field. Each line is split at its first "=", and multiline
      // gives room for one header per line.
      NodeParameterField headers;
      headers.key = QStringLiteral("headers");
      headers.type = NodeFieldType::headers;
      headers.multiline = true;
      headers.hint = QStringLiteral("Header=value");
      headers.section = advanced;
      add(headers);
    }

    // 17. UDP.
    if (p != P::http && p != P::ssh) {
      // HTTP and SSH get no such switch. Mieru starts with it off, the other protocols with it on.
      add(F(booleanField(QStringLiteral("udp"))).initial(p == P::mieru ? QStringLiteral("false") : QStringLiteral("true")));
    }

    // 18. Transport.
    if (isVless(p) || p == P::vmess || p == P::trojan) {
      const QString network = QStringLiteral("network");
      // The choices grow by protocol: Trojan keeps these three, VMess adds http, h2, mkcp and kcp,
      // and VLESS has xhttp besides.
      QStringList networks = {QStringLiteral("tcp"), QStringLiteral("ws"), QStringLiteral("grpc")};
      if (p != P::trojan) {
        networks << QStringLiteral("http") << QStringLiteral("h2");
        if (isVless(p)) {
          networks << QStringLiteral("xhttp");
        }
        networks << QStringLiteral("mkcp") << QStringLiteral("kcp");
      }
      // The network values that reveal each group of fields below. "mkcp" and "kcp" are two
      // choices sharing one group, so that list holds both.
      const QStringList ws = {QStringLiteral("ws")}, grpc = {QStringLiteral("grpc")}, http = {QStringLiteral("http")},
                        h2 = {QStringLiteral("h2")}, xhttp = {QStringLiteral("xhttp")},
                        kcp = {QStringLiteral("mkcp"), QStringLiteral("kcp")};
      add(F(choiceField(network, networks)).section(transport).initial(QStringLiteral("tcp")));
      add(F(textField(QStringLiteral("ws-opts.path"))).section(transport).hint(QStringLiteral("/")).when(network, ws));
      // Three levels deep: write() stores the text as "Host" inside "headers" inside "ws-opts".
      add(F(textField(QStringLiteral("ws-opts.headers.Host"))).section(transport).when(network, ws));
      add(F(integerField(QStringLiteral("ws-opts.max-early-data"))).section(transport).when(network, ws));
      add(F(textField(QStringLiteral("ws-opts.early-data-header-name"))).section(transport).when(network, ws));
      add(F(booleanField(QStringLiteral("ws-opts.v2ray-http-upgrade"))).section(advanced).when(network, ws));
      add(F(booleanField(QStringLiteral("ws-opts.v2ray-http-upgrade-fast-open"))).section(advanced).when(network, ws));
      // The names differ only in the last part of the key, which is joined at run time. Their
      // maximum is 4294967295, the largest unsigned 32-bit value, above the integer builder's own
      // limit.
      for (const char *name : {"mtu", "tti", "uplink-capacity", "downlink-capacity", "write-buffer", "read-buffer"}) {
        add(F(integerField(QStringLiteral("mkcp-opts.") + QLatin1String(name)))
                .section(transport)
                .range(0, 4294967295LL)
                .when(network, kcp));
      }
      add(F(booleanField(QStringLiteral("mkcp-opts.congestion"))).section(transport).when(network, kcp));
      add(F(textField(QStringLiteral("mkcp-opts.seed"))).section(transport).when(network, kcp));
      add(F(choiceField(QStringLiteral("mkcp-opts.header"),
                        {QString(), QStringLiteral("none"), QStringLiteral("srtp"), QStringLiteral("utp"),
                         QStringLiteral("wechat-video"), QStringLiteral("dtls"), QStringLiteral("wireguard")}))
              .section(transport)
              .when(network, kcp));
      add(F(textField(QStringLiteral("grpc-opts.grpc-user-agent"))).section(advanced).when(network, grpc));
      // Set to "advanced" like the user agent above, while the service name below goes to
      // "transport".
      for (const char *name : {"ping-interval", "max-connections", "min-streams", "max-streams"}) {
        add(F(integerField(QStringLiteral("grpc-opts.") + QLatin1String(name))).section(advanced).range(0, 2147483647).when(network, grpc));
      }
      add(F(textField(QStringLiteral("grpc-opts.grpc-service-name"))).section(transport).when(network, grpc));
      // A list here, whereas the HTTP/2 path further down is a single text; decode() therefore
      // writes an array for one and a string for the other.
      add(F(stringsField(QStringLiteral("http-opts.path"))).hint(QStringLiteral("/")).section(transport).when(network, http));
      add(F(textField(QStringLiteral("http-opts.method"))).section(transport).when(network, http));
      add(F(stringsField(QStringLiteral("http-opts.headers.Host")))
              .hint(QStringLiteral("example.com"))
              .section(transport)
              .when(network, http));
      add(F(textField(QStringLiteral("h2-opts.path"))).section(transport).when(network, h2));
      add(F(stringsField(QStringLiteral("h2-opts.host"))).hint(QStringLiteral("example.com")).section(transport).when(network, h2));
      add(F(textField(QStringLiteral("xhttp-opts.path"))).section(transport).when(network, xhttp));
      add(F(textField(QStringLiteral("xhttp-opts.host"))).section(transport).when(network, xhttp));
      add(F(choiceField(QStringLiteral("xhttp-opts.mode"),
                        {QString(), QStringLiteral("auto"), QStringLiteral("packet-up"), QStringLiteral("stream-up"),
                         QStringLiteral("stream-one")}))
              .section(transport)
              .when(network, xhttp));
      // Has no network condition, so it shows for whichever transport is chosen.
      add(F(choiceField(QStringLiteral("packet-encoding"), {QString(), QStringLiteral("xudp"), QStringLiteral("packetaddr")}))
              .section(transport));
    }

    // 19. TLS.
    if (oneOf(p, {P::vlessVision, P::vlessReality, P::vmess, P::trojan, P::hysteria2, P::tuic, P::anyTls, P::http,
                  P::socks5, P::trustTunnel, P::masque})) {
      const QString tls = QStringLiteral("tls");
      // Only protocols that can also run without TLS get the switch. It starts on for VLESS and
      // off for VMess, HTTP and SOCKS5.
      if (isVless(p) || oneOf(p, {P::vmess, P::http, P::socks5})) {
        add(F(booleanField(QStringLiteral("tls"))).section(tls).initial(isVless(p) ? QStringLiteral("true") : QStringLiteral("false")));
      }
      // The same setting goes by two keys: "servername" for VLESS and VMess, "sni" for the rest.
      // SOCKS5 gets neither.
      if (isVless(p) || p == P::vmess) {
        add(F(textField(QStringLiteral("servername"))).section(tls));
      } else if (p != P::socks5) {
        add(F(textField(QStringLiteral("sni"))).section(tls));
      }
      add(F(booleanField(QStringLiteral("skip-cert-verify"))).section(tls));
      add(F(textField(QStringLiteral("name-cert-verify"))).section(tls));
      if (p != P::masque) {
        // The certificate's SHA-256 as 64 hex digits, with or without colons; not to be confused
        // with "client-fingerprint" below, which names a browser to imitate.
        add(F(textField(QStringLiteral("fingerprint"))).section(tls).format(QStringLiteral("fingerprint")).hint(QStringLiteral("SHA-256")));
      }
      if (!oneOf(p, {P::http, P::socks5, P::masque})) {
        add(F(stringsField(QStringLiteral("alpn"))).hint(QStringLiteral("h2,http/1.1")).section(tls));
      }
      if (isVless(p) || oneOf(p, {P::vmess, P::trojan, P::anyTls, P::trustTunnel})) {
        // Reality starts with "chrome"; elsewhere the field starts empty, meaning not set.
        add(F(choiceField(QStringLiteral("client-fingerprint"),
                          {QString(), QStringLiteral("chrome"), QStringLiteral("firefox"), QStringLiteral("safari"),
                           QStringLiteral("ios"), QStringLiteral("android"), QStringLiteral("edge"),
                           QStringLiteral("360"), QStringLiteral("qq"), QStringLiteral("random"),
                           QStringLiteral("randomized")}))
                .section(tls)
                .initial(p == P::vlessReality ? QStringLiteral("chrome") : QString()));
      }
      if (p == P::vlessReality) {
        // Required, and stored in the URL alphabet without padding, because decode() treats keys
        // under "reality-opts." that way.
        add(F(textField(QStringLiteral("reality-opts.public-key"))).section(tls).required().format(QStringLiteral("key32")));
        add(F(textField(QStringLiteral("reality-opts.short-id"))).section(tls).format(QStringLiteral("short-id")));
      }
    }
  }

  // 20. Common tail.
  add(F(choiceField(QStringLiteral("ip-version"),
                    {QString(), QStringLiteral("dual"), QStringLiteral("ipv4"), QStringLiteral("ipv6"),
                     QStringLiteral("ipv4-prefer"), QStringLiteral("ipv6-prefer")}))
          .section(advanced));
  add(booleanField(QStringLiteral("tfo")));
  add(booleanField(QStringLiteral("mptcp")));

  // 21. and 22.
  if (oneOf(p, {P::hysteria2, P::tuic, P::masque, P::trustTunnel})) {
    add(F(choiceField(QStringLiteral("bbr-profile"),
                      {QString(), QStringLiteral("standard"), QStringLiteral("conservative"), QStringLiteral("aggressive")}))
            .section(advanced));
    add(integerField(QStringLiteral("cwnd")));
  }
  if (p == P::trustTunnel || p == P::masque) {
    // TUIC is left out although it is in the condition above: its own block already added this
    // key, and a second field would take over the key's place in the index.
    add(F(choiceField(QStringLiteral("congestion-controller"),
                      {QString(), QStringLiteral("cubic"), QStringLiteral("new_reno"), QStringLiteral("bbr")}))
            .section(advanced));
  }
  return out;
}

QStringList splitKey(const QString &key) { return key.split(QLatin1Char('.')); }

// The field lists of every protocol, built once, with an index from key to
// position that lets the link-option overlay look at the few options a link
// carries instead of every field of the schema.
// Looks up std::string and std::string_view keys alike, without a copy.
struct KeyHash {
  using is_transparent = void;
  // Both kinds of key convert to a string_view and hash alike. Together with std::equal_to<> on
  // the map, is_transparent enables find() with a string_view; without either one a std::string
  // would have to be built.
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
using KeyPositions = std::unordered_map<std::string, int, KeyHash, std::equal_to<>>;

// Both arrays are indexed by the numeric value of NodeProtocol. Their size must stay above the
// largest value, so adding a protocol means raising both.
struct SchemaTables {
  std::array<QList<NodeParameterField>, 19> fields;
  // Each field's position by its key in UTF-8: options arrive as UTF-8 keys,
  // so finding theirs needs no conversion.
  std::array<KeyPositions, 19> positions;
};

const SchemaTables &tables() {
  // A local static is built on first use, and C++ guarantees that happens once even when several
  // threads arrive together. Afterwards it is constant, so reading needs no lock.
  static const SchemaTables all = [] {
    SchemaTables t;
    for (NodeProtocol p : allNodeProtocols()) {
      const auto i = static_cast<size_t>(p);
      t.fields[i] = buildFields(p);
      for (int position = 0; position < t.fields[i].size(); ++position) {
        // The position is the index in the list just built: "name" is 0, "server" 1 and "port" 2
        // for each protocol. Positions stay valid because the lists do not change later.
        t.positions[i].insert_or_assign(t.fields[i][position].key.toStdString(), position);
      }
    }
    return t;
  }();
  return all;
}

} // namespace

// The reference points into the static tables and so stays valid as long as they do; nothing is
// copied.
const QList<NodeParameterField> &NodeParameterSchema::fieldsRef(NodeProtocol protocol) {
  return tables().fields[static_cast<size_t>(protocol)];
}

QList<NodeParameterField> NodeParameterSchema::fields(NodeProtocol protocol) {
  QList<NodeParameterField> copy = fieldsRef(protocol);
  // QList shares its data on copying; detaching gives the caller a list with its own storage,
  // apart from the static tables.
  copy.detach();
  return copy;
}

int NodeParameterSchema::port(NodeProtocol protocol) {
  switch (protocol) {
  case P::socks5:
    return 1080;
  case P::http:
    return 8080;
  case P::snell:
    return 8000;
  case P::mieru:
    return 2999;
  case P::ssh:
    return 22;
  case P::wireGuard:
    return 51820;
  // Covers every protocol not named above, unknown included.
  default:
    return 443;
  }
}

QString NodeParameterSchema::label(NodeProtocol protocol) {
  switch (protocol) {
  case P::vlessVision:
    return QStringLiteral("VLESS / TLS / Vision");
  case P::vlessReality:
    return QStringLiteral("VLESS / Reality");
  case P::hysteria2:
    return QStringLiteral("Hysteria2");
  case P::shadowsocks:
    return QStringLiteral("Shadowsocks");
  case P::shadowsocksR:
    return QStringLiteral("ShadowsocksR");
  case P::wireGuard:
    return QStringLiteral("WireGuard");
  default:
    // Qualified with the namespace, because inside this class the plain name finds this method and
    // would not reach the free function.
    return zarv::label(protocol);
  }
}

QList<NodeProtocol> NodeParameterSchema::protocols() {
  QList<NodeProtocol> list = allNodeProtocols();
  list.removeAll(NodeProtocol::unknown);
  return list;
}

// Walks one object level per part of the key and copies only the value found. Null comes back for
// a missing part, for a non-object in the middle of the path and for a stored null, so callers
// cannot tell these apart.
OrderedJson NodeParameterSchema::read(const OrderedJson &entry, const QString &key) {
  const OrderedJson *current = &entry;
  for (const QString &part : splitKey(key)) {
    if (!current->is_object()) {
      return nullptr;
    }
    const auto it = current->find(part.toStdString());
    if (it == current->end()) {
      return nullptr;
    }
    current = &*it;
  }
  return *current;
}

// Null erases the last part of the key, any other value replaces what is there. That is how an
// empty optional field, decoded to null, removes its key from the entry.
void NodeParameterSchema::write(OrderedJson &entry, const QString &key, const OrderedJson &value) {
  OrderedJson *current = &entry;
  if (!current->is_object()) {
    *current = OrderedJson::object();
  }
  // Keys are ASCII ("ws-opts.headers.Host"): walked in place, no list of parts.
  const QByteArray path = key.toUtf8();
  qsizetype begin = 0;
  // For "ws-opts.headers.Host" the dots are at 7 and 15: the loop enters "ws-opts", then
  // "headers", and leaves begin at 16, where "Host" starts. A key without a dot skips the loop and
  // is written at the top level.
  for (qsizetype dot = path.indexOf('.'); dot >= 0; begin = dot + 1, dot = path.indexOf('.', begin)) {
    OrderedJson &next = (*current)[std::string(path.constData() + begin, static_cast<std::size_t>(dot - begin))];
    // operator[] has just added a null for a missing key; that null, or any other non-object in
    // the way, is replaced by an object so the walk can go on.
    if (!next.is_object()) {
      next = OrderedJson::object();
    }
    current = &next;
  }
  const std::string last(path.constData() + begin, static_cast<std::size_t>(path.size() - begin));
  if (value.is_null()) {
    current->erase(last);
  } else {
    (*current)[last] = value;
  }
}

// Works in a fixed order: find the protocol, unpack a plugin string, match options to fields,
// decode and write them, then remove what the result makes redundant. A FormatException from
// decode() passes to the caller, and options written before it stay in the entry.
void NodeParameterSchema::applyLinkOptions(OrderedJson &entry, const OrderedJson &parameters) {
  using link_encoding::textForm;
  const auto typeIt = entry.find("type");
  const QString type = typeIt != entry.end() && typeIt->is_string() ? textForm(*typeIt) : QString();
  NodeProtocol protocol = nodeProtocolFromKey(typeIt != entry.end() && typeIt->is_string() ? std::optional<QString>(type) : std::nullopt);
  // The two VLESS variants share one type text. Only the Reality schema has the "reality-opts."
  // fields, so an entry holding that object must use it or such options would match nothing.
  if (type == QLatin1String("vless") && entry.contains("reality-opts")) {
    protocol = NodeProtocol::vlessReality;
  }

  // The link's options are copied only when the plugin string is unpacked.
  static const OrderedJson kNoOptions = OrderedJson::object();
  // Declared outside the block below because optionsRef may point to it until the end of the
  // method.
  OrderedJson unpacked;
  const OrderedJson *optionsRef = parameters.is_object() ? &parameters : &kNoOptions;
  if (protocol == NodeProtocol::shadowsocks && optionsRef->contains("plugin")) {
    const QString plugin = textForm(optionsRef->at("plugin"));
    if (plugin.contains(QLatin1Char(';'))) {
      unpacked = *optionsRef;
      optionsRef = &unpacked;
      OrderedJson &options = unpacked;
      // "obfs-local;obfs=http;obfs-host=h" becomes plugin "obfs", "plugin-opts.mode" "http" and
      // "plugin-opts.host" "h". The new keys are flat with dots in them, just as the schema spells
      // its keys.
      const QStringList pieces = plugin.split(QLatin1Char(';'));
      const QString name = pieces.first() == QLatin1String("obfs-local") ? QStringLiteral("obfs") : pieces.first();
      options["plugin"] = name.toStdString();
      for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype eq = pieces[i].indexOf(QLatin1Char('='));
        QString optionName = eq < 0 ? pieces[i] : pieces[i].left(eq);
        // A piece without "=" is a flag: "v2ray-plugin;tls" sets "plugin-opts.tls" to "true".
        const QString optionValue = eq < 0 ? QStringLiteral("true") : pieces[i].mid(eq + 1);
        if (optionName == QLatin1String("obfs")) {
          optionName = QStringLiteral("mode");
        } else if (optionName == QLatin1String("obfs-host")) {
          optionName = QStringLiteral("host");
        }
        const std::string optionKey = "plugin-opts." + optionName.toStdString();
        // An option the link gives under its full key wins over the packed one, and among repeated
        // pieces the first wins.
        if (!options.contains(optionKey)) {
          options[optionKey] = optionValue.toStdString();
        }
      }
    }
  }

  const OrderedJson &options = *optionsRef;
  // The fields named by options, in schema order.
  const QList<NodeParameterField> &schema = fieldsRef(protocol);
  const KeyPositions &positions = tables().positions[static_cast<size_t>(protocol)];
  // Holds iterators into options, so options must not change from here until the loop below is
  // done.
  std::vector<std::pair<int, OrderedJson::const_iterator>> named;
  named.reserve(options.size());
  for (auto it = options.cbegin(); it != options.cend(); ++it) {
    const auto position = positions.find(std::string_view(it.key()));
    // An option that no field of this protocol names is left out without an error.
    if (position != positions.end()) {
      named.emplace_back(position->second, it);
    }
  }
  // Sorting by position makes the outcome independent of the link's own order: with two bad
  // options, the one earlier in the schema is reported.
  std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

  for (const auto &[position, option] : named) {
    const NodeParameterField &field = schema[position];
    // Name, server and port are not taken from the options, and keys with an underscore exist for
    // the editor alone.
    if (field.section == QLatin1String("basic") || field.key.startsWith(QLatin1Char('_'))) {
      continue;
    }
    QString text;
    if (field.key == QLatin1String("tls") && type == QLatin1String("vmess")) {
      // Panels write "none", "TLS", "True", "yes" and more, which the boolean
      // field itself would refuse: read as the link reader reads it, so the
      // import preview shows what runs.
      const QString raw = option->is_null() ? QString() : textForm(*option);
      text = link_encoding::vmessTlsOn(raw) ? QStringLiteral("true") : QStringLiteral("false");
    } else if (option->is_array() || option->is_object()) {
      // Structured values become editor text first, so they pass the same decode() checks as typed
      // ones.
      text = field.encode(*option);
    } else if (!option->is_null()) {
      text = textForm(*option);
    }
    // Query decoding reads the "+" of a base64 key as a space; base64 never
    // holds one, so put it back before the key is checked.
    if (field.format == QLatin1String("key32") || field.format == QLatin1String("base64")) {
      text.replace(QLatin1Char(' '), QLatin1Char('+'));
    }
    // The mieru scheme reads its transport in any case; so does the overlay.
    if (protocol == NodeProtocol::mieru && field.key == QLatin1String("transport")) {
      text = text.toUpper();
    }
    // "none" skips decode() and is stored as an empty string. Passing empty text to decode()
    // instead would give null, and write() would erase the key.
    const OrderedJson value =
        field.key == QLatin1String("encryption") && text == QLatin1String("none") ? OrderedJson("") : field.decode(text);
    write(entry, field.key, value);
  }

  // Runs after the options are written, so a token from the link counts as much as one already in
  // the entry. The token then stands alone, without the version 5 credentials.
  if (type == QLatin1String("tuic") && entry.contains("token")) {
    entry.erase("uuid");
    entry.erase("password");
  }
  if (type == QLatin1String("mieru")) {
    const auto range = entry.find("port-range");
    // An empty or non-text range does not count, so the single port stays unless a range really
    // replaces it.
    if (range != entry.end() && range->is_string() && !range->get_ref<const std::string &>().empty()) {
      entry.erase("port");
    }
  }
}

} // namespace zarv
