#include "base/exceptions.h"
#include "features/nodes/models/node_parameter_schema.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zarv;

namespace {

QStringList keysOf(NodeProtocol protocol) {
  QStringList keys;
  for (const auto &field : NodeParameterSchema::fields(protocol)) keys.append(field.key);
  return keys;
}

const NodeParameterField &field(NodeProtocol protocol, const QString &key) {
  for (const auto &f : NodeParameterSchema::fieldsRef(protocol)) {
    if (f.key == key) return f;
  }
  throw StateError(QStringLiteral("no field ") + key);
}

QString decodeError(const NodeParameterField &f, const QString &text) {
  try {
    f.decode(text);
  } catch (const FormatException &error) {
    return error.message();
  }
  return QStringLiteral("<ok>");
}

} // namespace

TEST(NodeParameterSchema, FieldListsPerProtocol) {
  const QStringList reality = keysOf(NodeProtocol::vlessReality);
  EXPECT_EQ(reality.mid(0, 8).join(QLatin1Char(',')), QStringLiteral("name,server,port,uuid,flow,encryption,udp,network"));
  EXPECT_EQ(reality.mid(reality.size() - 12).join(QLatin1Char(',')),
            QStringLiteral("tls,servername,skip-cert-verify,name-cert-verify,fingerprint,alpn,client-fingerprint,"
                           "reality-opts.public-key,reality-opts.short-id,ip-version,tfo,mptcp"));
  EXPECT_EQ(field(NodeProtocol::vlessReality, QStringLiteral("client-fingerprint")).initial, QStringLiteral("chrome"));
  EXPECT_EQ(field(NodeProtocol::vlessReality, QStringLiteral("tls")).initial, QStringLiteral("true"));

  const QStringList trojan = keysOf(NodeProtocol::trojan);
  EXPECT_TRUE(trojan.contains(QStringLiteral("sni")));
  EXPECT_FALSE(trojan.contains(QStringLiteral("tls")));
  EXPECT_EQ(field(NodeProtocol::trojan, QStringLiteral("network")).options, (QStringList{"tcp", "ws", "grpc"}));

  const QStringList socks = keysOf(NodeProtocol::socks5);
  for (const char *key : {"username", "password", "udp", "tls", "skip-cert-verify", "name-cert-verify", "fingerprint"}) {
    EXPECT_TRUE(socks.contains(QLatin1String(key))) << key;
  }
  for (const char *key : {"sni", "servername", "alpn"}) EXPECT_FALSE(socks.contains(QLatin1String(key))) << key;
  EXPECT_FALSE(field(NodeProtocol::socks5, QStringLiteral("username")).required);
  EXPECT_EQ(field(NodeProtocol::socks5, QStringLiteral("tls")).initial, QStringLiteral("false"));

  EXPECT_TRUE(keysOf(NodeProtocol::http).contains(QStringLiteral("headers")));
  EXPECT_FALSE(keysOf(NodeProtocol::http).contains(QStringLiteral("udp")));
  EXPECT_FALSE(keysOf(NodeProtocol::ssh).contains(QStringLiteral("udp")));
  EXPECT_EQ(field(NodeProtocol::mieru, QStringLiteral("udp")).initial, QStringLiteral("false"));
  EXPECT_EQ(keysOf(NodeProtocol::tuic).count(QStringLiteral("password")), 1);
  EXPECT_EQ(keysOf(NodeProtocol::tuic).count(QStringLiteral("congestion-controller")), 1);
  EXPECT_EQ(keysOf(NodeProtocol::masque).count(QStringLiteral("congestion-controller")), 1);
  EXPECT_EQ(field(NodeProtocol::masque, QStringLiteral("congestion-controller")).section, QStringLiteral("advanced"));
  EXPECT_EQ(field(NodeProtocol::wireGuard, QStringLiteral("port")).initial, QStringLiteral("51820"));
  EXPECT_EQ(field(NodeProtocol::hysteria2, QStringLiteral("port")).initial, QStringLiteral("443"));
  EXPECT_EQ(keysOf(NodeProtocol::unknown).join(QLatin1Char(',')), QStringLiteral("name,server,port,udp,ip-version,tfo,mptcp"));
  EXPECT_EQ(NodeParameterSchema::protocols().size(), 18);
  EXPECT_EQ(NodeParameterSchema::protocols().first(), NodeProtocol::vlessVision);
  EXPECT_EQ(NodeParameterSchema::label(NodeProtocol::vlessVision), QStringLiteral("VLESS / TLS / Vision"));
  EXPECT_EQ(NodeParameterSchema::label(NodeProtocol::trustTunnel), QStringLiteral("TrustTunnel"));
  // Callers get their own copy.
  auto copy = NodeParameterSchema::fields(NodeProtocol::ssh);
  copy.clear();
  EXPECT_FALSE(NodeParameterSchema::fields(NodeProtocol::ssh).isEmpty());
}

// A list field shows an example of its own values, or none: the ALPN example
// belongs to the ALPN fields alone.
TEST(NodeParameterSchema, EachListFieldShowsItsOwnExample) {
  const std::map<QString, QString> examples = {
      {QStringLiteral("alpn"), QStringLiteral("h2,http/1.1")},
      {QStringLiteral("obfs-opts.alpn"), QStringLiteral("h2,http/1.1")},
      {QStringLiteral("dns"), QStringLiteral("1.1.1.1,8.8.8.8")},
      {QStringLiteral("allowed-ips"), QStringLiteral("0.0.0.0/0,::/0")},
      {QStringLiteral("host-key"), QStringLiteral("ssh-ed25519 AAAA…")},
      {QStringLiteral("host-key-algorithms"), QStringLiteral("ssh-ed25519,rsa-sha2-512")},
      {QStringLiteral("custom-tables"), QString()},
      {QStringLiteral("http-opts.path"), QStringLiteral("/")},
      {QStringLiteral("http-opts.headers.Host"), QStringLiteral("example.com")},
      {QStringLiteral("h2-opts.host"), QStringLiteral("example.com")},
  };
  std::set<QString> seen;
  for (const NodeProtocol protocol : NodeParameterSchema::protocols()) {
    for (const NodeParameterField &f : NodeParameterSchema::fieldsRef(protocol)) {
      SCOPED_TRACE(key(protocol).toStdString() + " " + f.key.toStdString());
      if (f.type != NodeFieldType::strings) {
        EXPECT_NE(f.hint, QStringLiteral("h2,http/1.1"));
        continue;
      }
      const auto expected = examples.find(f.key);
      ASSERT_NE(expected, examples.end()) << "a list field without a decided example";
      EXPECT_EQ(f.hint, expected->second);
      seen.insert(f.key);
    }
  }
  EXPECT_EQ(seen.size(), examples.size());
}

TEST(NodeParameterField, DecodesAndValidates) {
  const auto &port = field(NodeProtocol::trojan, QStringLiteral("port"));
  EXPECT_EQ(port.decode(QStringLiteral(" 443 ")), 443);
  EXPECT_EQ(decodeError(port, QStringLiteral("0")), QStringLiteral("Integer / 整数 1–65535"));
  EXPECT_EQ(decodeError(port, QString()), QStringLiteral("Required / 必填"));
  EXPECT_TRUE(field(NodeProtocol::hysteria2, QStringLiteral("cwnd")).decode(QString()).is_null());
  EXPECT_EQ(decodeError(field(NodeProtocol::hysteria2, QStringLiteral("cwnd")), QStringLiteral("x")),
            QStringLiteral("Integer / 整数 0–2147483647"));

  const auto &tfo = field(NodeProtocol::trojan, QStringLiteral("tfo"));
  EXPECT_EQ(decodeError(tfo, QStringLiteral("TRUE")), QStringLiteral("Boolean / 布尔值"));
  EXPECT_EQ(tfo.decode(QStringLiteral("tls")), true);
  EXPECT_EQ(tfo.decode(QStringLiteral("off")), false);

  EXPECT_EQ(field(NodeProtocol::trojan, QStringLiteral("password")).decode(QStringLiteral(" pw ")), " pw ");
  EXPECT_EQ(field(NodeProtocol::trojan, QStringLiteral("sni")).decode(QStringLiteral(" s.example.com ")), "s.example.com");
  EXPECT_EQ(field(NodeProtocol::trojan, QStringLiteral("alpn")).decode(QStringLiteral("h2, http/1.1,,\n")),
            OrderedJson::array({"h2", "http/1.1"}));
  EXPECT_EQ(decodeError(field(NodeProtocol::vmess, QStringLiteral("cipher")), QStringLiteral("rc4")),
            QStringLiteral("Select a supported value / 请选择支持的值"));

  const auto &reserved = field(NodeProtocol::wireGuard, QStringLiteral("reserved"));
  EXPECT_EQ(decodeError(reserved, QStringLiteral("0,0,256")), QStringLiteral("Three bytes, 0–255 / 三个 0–255 整数"));
  EXPECT_EQ(decodeError(reserved, QStringLiteral("1,2")), QStringLiteral("Three bytes, 0–255 / 三个 0–255 整数"));
  EXPECT_EQ(reserved.decode(QStringLiteral("1, 2, 3")), OrderedJson::array({1, 2, 3}));

  const auto &headers = field(NodeProtocol::http, QStringLiteral("headers"));
  EXPECT_EQ(decodeError(headers, QStringLiteral("Host=a.b\nHost=c")), QStringLiteral("Duplicate header / 请求头重复"));
  EXPECT_EQ(decodeError(headers, QStringLiteral("=x")), QStringLiteral("One Header=value per line / 每行填写 Header=value"));
  EXPECT_EQ(decodeError(headers, QStringLiteral("Bad Name=x")), QStringLiteral("One Header=value per line / 每行填写 Header=value"));
  EXPECT_EQ(headers.decode(QStringLiteral("X-Id = 5\r\n\r\nUser-Agent=z=1")), (OrderedJson{{"X-Id", " 5"}, {"User-Agent", "z=1"}}));
  EXPECT_EQ(headers.encode(OrderedJson{{"A", "1"}, {"B", "2"}}), QStringLiteral("A=1\nB=2"));
}

TEST(NodeParameterField, KeysAreReencoded) {
  const QString unpadded = QStringLiteral("+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0");
  EXPECT_EQ(field(NodeProtocol::vlessReality, QStringLiteral("reality-opts.public-key")).decode(unpadded),
            "-gcUIS47SFVib3yJlqOwvcrX5PH-CxglMj9MWWZzgI0");
  EXPECT_EQ(field(NodeProtocol::wireGuard, QStringLiteral("public-key")).decode(unpadded),
            "+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0=");
  EXPECT_EQ(decodeError(field(NodeProtocol::wireGuard, QStringLiteral("public-key")), QStringLiteral("AAAA")),
            QStringLiteral("Invalid key32 / 格式无效"));
}

TEST(NodeParameterField, Formats) {
  struct Case {
    const char *format;
    const char *text;
    bool ok;
  };
  const Case cases[] = {
      {"short-id", "abc", false}, {"short-id", "0123456789abcdef", true}, {"short-id", "0123456789abcdef01", false},
      {"ipv4", "10.0.0.2/32", true}, {"ipv4", "10.0.0.2/33", false}, {"ipv4", "fd00::2", false},
      {"ipv6", "fd00::2/128", true}, {"cidr", "10.0.0.0", false}, {"cidr", "::/0", true},
      {"ports", "443,8443-8453", true}, {"ports", "8453-8443", false}, {"ports", "0", false},
      {"ports", "65536", false}, {"range", "20-300000", true}, {"port-range", "2090", false},
      {"port-range", "2090-2099", true}, {"bandwidth", "100", true}, {"bandwidth", "100 Mbps", true},
      {"bandwidth", "1.5Gbps", true}, {"bandwidth", "100 MB", false}, {"table", "xxppvvvv", true},
      {"table", "xxxpvvvv", false}, {"uuid", "5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01", true}, {"uuid", "nope", false},
      {"server", "a.example.com", true}, {"server", "a.example.com/x", false}, {"server", "u@a", false},
      {"server", "a b", false}, {"fingerprint", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89", true},
      {"base64", "%2B%2F%3D%3D", true}, {"base64", "a b", false}, {"key32", "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw", true},
  };
  for (const Case &c : cases) {
    bool ok = true;
    try {
      checkNodeFieldFormat(QLatin1String(c.format), QString::fromUtf8(c.text));
    } catch (const FormatException &error) {
      ok = false;
      EXPECT_EQ(error.message(), QStringLiteral("Invalid %1 / 格式无效").arg(QLatin1String(c.format)));
    }
    EXPECT_EQ(ok, c.ok) << c.format << " " << c.text;
  }
}

TEST(NodeParameterSchema, ReadWriteAndVisibility) {
  OrderedJson entry = {{"ws-opts", {{"path", "/p"}}}, {"tls", true}};
  EXPECT_EQ(NodeParameterSchema::read(entry, QStringLiteral("ws-opts.path")), "/p");
  EXPECT_TRUE(NodeParameterSchema::read(entry, QStringLiteral("tls.x")).is_null());
  NodeParameterSchema::write(entry, QStringLiteral("ws-opts.path"), nullptr);
  EXPECT_EQ(entry["ws-opts"], OrderedJson::object());
  NodeParameterSchema::write(entry, QStringLiteral("tls.inner"), 1);
  EXPECT_EQ(entry["tls"], (OrderedJson{{"inner", 1}}));

  const auto &path = field(NodeProtocol::vmess, QStringLiteral("ws-opts.path"));
  EXPECT_FALSE(path.visible({}));
  EXPECT_TRUE(path.visible({{QStringLiteral("network"), QStringLiteral("ws")}}));
  EXPECT_FALSE(path.visible({{QStringLiteral("network"), QStringLiteral("grpc")}}));
}

TEST(NodeParameterSchema, ApplyLinkOptions) {
  OrderedJson vmess = {{"type", "vmess"}, {"tls", true}};
  NodeParameterSchema::applyLinkOptions(vmess, OrderedJson{{"tls", ""}});
  EXPECT_EQ(vmess["tls"], false);
  // A VMess "tls" as panels write it: what a boolean reads as true is on,
  // in any case; anything else is off.
  const struct {
    OrderedJson value;
    bool on;
  } tlsValues[] = {
      {"tls", true},    {"TLS", true},   {"true", true},  {"True", true}, {"1", true},   {1, true},
      {true, true},     {"yes", true},   {"YES", true},   {"on", true},   {" On ", true}, {"none", false},
      {"", false},      {"false", false}, {"0", false},   {0, false},     {false, false}, {"no", false},
      {"off", false},   {"reality", false}, {nullptr, false},
  };
  for (const auto &t : tlsValues) {
    OrderedJson entry = {{"type", "vmess"}};
    NodeParameterSchema::applyLinkOptions(entry, OrderedJson{{"tls", t.value}});
    EXPECT_EQ(entry.value("tls", !t.on), t.on) << t.value.dump();
  }

  OrderedJson vless = {{"type", "vless"}, {"encryption", "x"}};
  NodeParameterSchema::applyLinkOptions(vless, OrderedJson{{"encryption", "none"}});
  EXPECT_EQ(vless["encryption"], "");

  OrderedJson tuic = {{"type", "tuic"}, {"uuid", "u"}, {"password", "p"}};
  NodeParameterSchema::applyLinkOptions(tuic, OrderedJson{{"token", "t"}});
  EXPECT_EQ(tuic, (OrderedJson{{"type", "tuic"}, {"token", "t"}}));

  OrderedJson ss = {{"type", "ss"}};
  NodeParameterSchema::applyLinkOptions(ss, OrderedJson{{"plugin", "obfs-local;obfs=http;obfs-host=a.b"}, {"plugin-opts.host", "kept"}});
  EXPECT_EQ(ss, (OrderedJson{{"type", "ss"}, {"plugin", "obfs"}, {"plugin-opts", {{"mode", "http"}, {"host", "kept"}}}}));

  OrderedJson mieru = {{"type", "mieru"}, {"port", 2999}};
  NodeParameterSchema::applyLinkOptions(mieru, OrderedJson{{"port-range", "2090-2099"}});
  EXPECT_FALSE(mieru.contains("port"));

  // The first bad option ends the call; earlier ones stay written.
  OrderedJson trojan = {{"type", "trojan"}};
  EXPECT_THROW(NodeParameterSchema::applyLinkOptions(trojan, OrderedJson{{"sni", "s"}, {"tfo", "maybe"}}), FormatException);
  EXPECT_EQ(trojan["sni"], "s");
}
