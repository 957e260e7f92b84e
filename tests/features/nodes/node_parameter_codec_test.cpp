#include "base/exceptions.h"
#include "base/text/bounded_text.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_parameter_codec.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

const char *kUuid = "5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01";
const char *kKey = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw%3D";
const char *kKeyUrl = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw";
const char *kKey2 = "%2BgcUIS47SFVib3yJlqOwvcrX5PH%2BCxglMj9MWWZzgI0%3D";

Node nodeFor(const QString &link) {
  const ParsedNodeLink parsed = NodeLinkParser::parse(link);
  Node node;
  node.id = 1;
  node.name = parsed.name;
  node.protocol = parsed.protocol;
  node.server = parsed.server;
  node.port = parsed.port;
  node.link = parsed.link;
  return node;
}

QString vmessLink() {
  const QByteArray json = QStringLiteral(R"({"v":"2","ps":"VM","add":"192.0.2.20","port":"443","id":"%1","aid":"0","scy":"auto","net":"ws","host":"v.example.com","path":"/vm","tls":"tls","sni":"v.example.com"})")
                              .arg(QLatin1String(kUuid))
                              .toUtf8();
  return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64());
}

QString ssrLink() {
  const auto b = [](const char *t) { return NodeParameterCodec::base64(QString::fromUtf8(t)); };
  const QString body = QStringLiteral("192.0.2.70:8989:auth_aes128_md5:aes-256-cfb:http_simple:") + b("ssrPw") +
                       QStringLiteral("/?obfsparam=") + b("cdn.example.com") + QStringLiteral("&remarks=") + b("SSR 节点");
  return QStringLiteral("ssr://") + NodeParameterCodec::base64(body);
}

struct RoundTrip {
  const char *name;
  QString link;
};

QList<RoundTrip> roundTrips() {
  const QString uuid = QLatin1String(kUuid);
  return {
      {"vlessVision", QStringLiteral("vless://%1@192.0.2.10:443?security=tls&flow=xtls-rprx-vision&sni=v.example.com&fp=chrome&alpn=h2#Vision").arg(uuid)},
      {"vlessReality", QStringLiteral("vless://%1@192.0.2.11:443?security=reality&pbk=%2&sid=6ba85179e30d4fc2&sni=www.example.com&type=tcp&flow=xtls-rprx-vision#Reality").arg(uuid, QLatin1String(kKeyUrl))},
      {"trojan", QStringLiteral("trojan://p%40ss@192.0.2.30:443?type=ws&path=%2Ftj&host=cdn.example.com&sni=t.example.com#Trojan")},
      {"vmess", vmessLink()},
      {"hysteria2", QStringLiteral("hysteria2://s3cret@192.0.2.40:8443?sni=h.example.com&obfs=salamander&obfs-password=ob&up=50&down=200%20Mbps&ports=20000-30000#HY")},
      {"tuic", QStringLiteral("tuic://%1:tuicPw@192.0.2.50:443?congestion_control=bbr&alpn=h3&sni=tuic.example.com#TUIC").arg(uuid)},
      {"shadowsocks", QStringLiteral("ss://YWVzLTI1Ni1nY206bjB0UzNjcmV0@192.0.2.61:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#SS")},
      {"shadowsocksR", ssrLink()},
      {"socks5", QStringLiteral("socks5://user:pa%3Ass@192.0.2.90:1080#S5")},
      {"http", QStringLiteral("https://u:p@192.0.2.81:8443?sni=sni.example.com#HTTPS")},
      {"snell", QStringLiteral("snell://snellPsk@192.0.2.100:8000?version=3&obfs=http&obfs-host=bing.example.com#Snell")},
      {"anyTls", QStringLiteral("anytls://anyPw@192.0.2.110:443?sni=a.example.com&idle-session-timeout=30#Any")},
      {"mieru", QStringLiteral("mieru://user:pw@192.0.2.120?transport=TCP&port-range=2090-2099&multiplexing=MULTIPLEXING_LOW#Mieru")},
      {"sudoku", QStringLiteral("sudoku://sudokuKey@192.0.2.130:8443?aead-method=aes-128-gcm&padding-min=2&padding-max=7&custom-tables=xpxvvpvv#Sudoku")},
      {"masque", QStringLiteral("masque://%1:%2@192.0.2.140:443?ip=10.0.0.5/32&mtu=1280&dns=1.1.1.1,8.8.8.8#MASQUE").arg(QLatin1String(kKey), QLatin1String(kKey2))},
      {"trustTunnel", QStringLiteral("trusttunnel://user:pw@192.0.2.150:443?sni=tt.example.com&quic=1&max-connections=4#TT")},
      {"ssh", QStringLiteral("ssh://root:pw@192.0.2.160:2222?host-key-algorithms=ssh-ed25519,rsa-sha2-256#SSH")},
      {"wireGuard", QStringLiteral("wireguard://%1@[2001:db8::170]:51820?public-key=%2&ip=10.0.0.2/32&reserved=1,2,3&mtu=1420#WG").arg(QLatin1String(kKey), QLatin1String(kKey2))},
  };
}

// Every member of `part` is in `whole` with the same value (maps compared the same way).
bool holds(const OrderedJson &whole, const OrderedJson &part) {
  if (!part.is_object()) return whole == part;
  if (!whole.is_object()) return false;
  for (auto it = part.begin(); it != part.end(); ++it) {
    if (!whole.contains(it.key()) || !holds(whole.at(it.key()), it.value())) return false;
  }
  return true;
}

QString buildError(NodeProtocol protocol, const NodeFormValues &values) {
  try {
    NodeParameterCodec::build(protocol, values);
  } catch (const FormatException &error) {
    return error.message();
  }
  return QStringLiteral("<ok>");
}

QString errorFor(const NodeFormErrors &errors, const QString &key) {
  for (const auto &error : errors) {
    if (error.first == key) return error.second;
  }
  return QString();
}

} // namespace

// link -> form -> link for every protocol: the written link reads back to the
// same form and the same proxy entry, and writing it again changes nothing.
TEST(NodeParameterCodec, RoundTripsEveryProtocol) {
  const QList<RoundTrip> cases = roundTrips();
  QSet<NodeProtocol> covered;
  for (const RoundTrip &c : cases) {
    SCOPED_TRACE(c.name);
    const Node node = nodeFor(c.link);
    covered.insert(node.protocol);
    const NodeFormValues form = NodeParameterCodec::values(node.protocol, &node);
    ASSERT_TRUE(NodeParameterCodec::errors(node.protocol, form).isEmpty())
        << NodeParameterCodec::errors(node.protocol, form).first().first.toStdString() << ": "
        << NodeParameterCodec::errors(node.protocol, form).first().second.toStdString();
    const QString written = NodeParameterCodec::build(node.protocol, form);
    const Node again = nodeFor(written);
    EXPECT_EQ(again.protocol, node.protocol) << written.toStdString();
    EXPECT_EQ(again.name, node.name);
    EXPECT_EQ(again.server, node.server);
    EXPECT_EQ(NodeParameterCodec::values(node.protocol, &again), form) << written.toStdString();
    // The written link states every form field, defaults included, so its
    // entry holds the original one and may add explicit defaults.
    const OrderedJson before = ProxyLinkParser::parse(node);
    const OrderedJson after = ProxyLinkParser::parse(again);
    EXPECT_TRUE(holds(after, before)) << json::dumpCompact(before) << "\n" << json::dumpCompact(after);
    EXPECT_EQ(NodeParameterCodec::build(node.protocol, NodeParameterCodec::values(node.protocol, &again)), written);
  }
  EXPECT_EQ(covered.size(), 18);
}

TEST(NodeParameterCodec, NewNodesAndUnchangedEdits) {
  NodeFormValues form = NodeParameterCodec::values(NodeProtocol::http);
  EXPECT_EQ(form.value(QStringLiteral("port")), QStringLiteral("8080"));
  form[QStringLiteral("name")] = QStringLiteral(" Office ");
  form[QStringLiteral("server")] = QStringLiteral("[2001:db8::5]");
  form[QStringLiteral("tls")] = QStringLiteral("true");
  const QString link = NodeParameterCodec::build(NodeProtocol::http, form);
  EXPECT_TRUE(link.startsWith(QStringLiteral("https://:@[2001:db8::5]:8080?"))) << link.toStdString();
  EXPECT_TRUE(link.endsWith(QStringLiteral("#Office")));

  const QString original = QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com&custom=1#Old");
  const Node node = nodeFor(original);
  NodeFormValues renamed = NodeParameterCodec::values(NodeProtocol::trojan, &node);
  renamed[QStringLiteral("name")] = QStringLiteral("New name");
  EXPECT_EQ(NodeParameterCodec::build(NodeProtocol::trojan, renamed, &node), original);
  // A real change keeps options the editor does not know.
  renamed[QStringLiteral("port")] = QStringLiteral("8443");
  const QString edited = NodeParameterCodec::build(NodeProtocol::trojan, renamed, &node);
  EXPECT_TRUE(edited.contains(QStringLiteral("custom=1"))) << edited.toStdString();
  EXPECT_TRUE(edited.contains(QStringLiteral(":8443?")));
  EXPECT_TRUE(edited.endsWith(QStringLiteral("#New+name")) || edited.endsWith(QStringLiteral("#New%20name"))) << edited.toStdString();
}

// A stored name far over the limit of a typed one (a hand edit, an older
// version) opens cut to that limit, as the policy editor shows one; a name
// at the limit opens whole, and the other fields are the node's.
TEST(NodeParameterCodec, AStoredNameOverTheNameLimitOpensCutToIt) {
  Node node = nodeFor(QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Old"));
  for (const qsizetype length : {kMaxNameLength, kMaxNameLength + 1, qsizetype(2000000)}) {
    SCOPED_TRACE(length);
    node.name = QString(length, QLatin1Char('n'));
    const NodeFormValues form = NodeParameterCodec::values(NodeProtocol::trojan, &node);
    EXPECT_EQ(form.value(QStringLiteral("name")), QString(std::min(length, kMaxNameLength), QLatin1Char('n')));
    EXPECT_EQ(form.value(QStringLiteral("server")), QStringLiteral("192.0.2.30"));
    EXPECT_EQ(form.value(QStringLiteral("password")), QStringLiteral("pw"));
  }
}

TEST(NodeParameterCodec, CrossFieldErrors) {
  NodeFormValues reality = NodeParameterCodec::values(NodeProtocol::vlessReality);
  reality[QStringLiteral("tls")] = QStringLiteral("false");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::vlessReality, reality), QStringLiteral("tls")),
            QStringLiteral("Reality requires TLS / Reality 需要 TLS"));
  reality[QStringLiteral("tls")] = QStringLiteral("true");
  reality[QStringLiteral("network")] = QStringLiteral("ws");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::vlessReality, reality), QStringLiteral("flow")),
            QStringLiteral("Vision requires TCP + TLS / Vision 需要 TCP + TLS"));

  NodeFormValues ss = NodeParameterCodec::values(NodeProtocol::shadowsocks);
  ss[QStringLiteral("cipher")] = QStringLiteral("2022-blake3-aes-128-gcm");
  ss[QStringLiteral("password")] = QStringLiteral("AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw=");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::shadowsocks, ss), QStringLiteral("password")),
            QStringLiteral("Base64 key: 16 bytes / Base64 密钥：16 字节"));
  ss[QStringLiteral("password")] = QStringLiteral("AAECAwQFBgcICQoLDA0ODw:EBESExQVFhcYGRobHB0eHw==");
  EXPECT_TRUE(errorFor(NodeParameterCodec::errors(NodeProtocol::shadowsocks, ss), QStringLiteral("password")).isEmpty());

  NodeFormValues wg = NodeParameterCodec::values(NodeProtocol::wireGuard);
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::wireGuard, wg), QStringLiteral("ip")),
            QStringLiteral("Local IP required / 请填写本地 IP"));
  NodeFormValues masque = NodeParameterCodec::values(NodeProtocol::masque);
  masque[QStringLiteral("network")] = QStringLiteral("h3-l4proxy");
  masque[QStringLiteral("udp")] = QStringLiteral("false");
  EXPECT_TRUE(errorFor(NodeParameterCodec::errors(NodeProtocol::masque, masque), QStringLiteral("ip")).isEmpty());
  masque[QStringLiteral("udp")] = QStringLiteral("true");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::masque, masque), QStringLiteral("udp")),
            QStringLiteral("h3-l4proxy does not support UDP / 此模式不支持 UDP"));

  NodeFormValues snell = NodeParameterCodec::values(NodeProtocol::snell);
  snell[QStringLiteral("version")] = QStringLiteral("2");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::snell, snell), QStringLiteral("udp")),
            QStringLiteral("UDP requires Snell v3+ / UDP 需要 Snell v3 及以上"));
  NodeFormValues ssh = NodeParameterCodec::values(NodeProtocol::ssh);
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::ssh, ssh), QStringLiteral("password")),
            QStringLiteral("Password or private key required / 请填写密码或私钥"));
  NodeFormValues sudoku = NodeParameterCodec::values(NodeProtocol::sudoku);
  sudoku[QStringLiteral("padding-min")] = QStringLiteral("50");
  sudoku[QStringLiteral("padding-max")] = QStringLiteral("10");
  EXPECT_EQ(errorFor(NodeParameterCodec::errors(NodeProtocol::sudoku, sudoku), QStringLiteral("padding-max")),
            QStringLiteral("padding-max ≥ padding-min"));
  // build names the first failing field.
  EXPECT_EQ(buildError(NodeProtocol::ssh, ssh), QStringLiteral("name: Required / 必填"));
}

TEST(NodeParameterCodec, TransportAndSpecialForms) {
  const Node upgrade = nodeFor(QStringLiteral("vless://%1@192.0.2.14:443?security=tls&type=httpupgrade&path=%2Fup&host=up.example.com#HU")
                                   .arg(QLatin1String(kUuid)));
  NodeFormValues form = NodeParameterCodec::values(NodeProtocol::vlessVision, &upgrade);
  EXPECT_EQ(form.value(QStringLiteral("network")), QStringLiteral("ws"));
  EXPECT_EQ(form.value(QStringLiteral("ws-opts.v2ray-http-upgrade")), QStringLiteral("true"));
  EXPECT_EQ(form.value(QStringLiteral("ws-opts.path")), QStringLiteral("/up"));
  EXPECT_EQ(form.value(QStringLiteral("ws-opts.headers.Host")), QStringLiteral("up.example.com"));
  form[QStringLiteral("flow")] = QString();
  const QString written = NodeParameterCodec::build(NodeProtocol::vlessVision, form, &upgrade);
  const OrderedJson entry = ProxyLinkParser::parse(written, QStringLiteral("n"));
  EXPECT_EQ(entry["network"], "ws");
  EXPECT_FALSE(entry.contains("http-upgrade-opts"));
  EXPECT_EQ(entry["ws-opts"]["v2ray-http-upgrade"], true);

  const Node grpc = nodeFor(QStringLiteral("vmess://") +
                            QString::fromLatin1(QByteArray(R"({"add":"192.0.2.2","port":443,"id":"5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01","net":"grpc","path":"svc"})").toBase64()));
  NodeFormValues vm = NodeParameterCodec::values(NodeProtocol::vmess, &grpc);
  vm[QStringLiteral("network")] = QStringLiteral("ws");
  vm[QStringLiteral("name")] = QStringLiteral("vm");
  const OrderedJson vmEntry = ProxyLinkParser::parse(NodeParameterCodec::build(NodeProtocol::vmess, vm, &grpc), QStringLiteral("n"));
  EXPECT_FALSE(vmEntry.contains("grpc-opts"));
  EXPECT_EQ(vmEntry["network"], "ws");

  const Node mieru = nodeFor(QStringLiteral("mieru://u:p@192.0.2.9:2999#M"));
  NodeFormValues mf = NodeParameterCodec::values(NodeProtocol::mieru, &mieru);
  mf[QStringLiteral("port-range")] = QStringLiteral("3000-3010");
  const QString mieruLink = NodeParameterCodec::build(NodeProtocol::mieru, mf, &mieru);
  EXPECT_TRUE(mieruLink.contains(QStringLiteral("@192.0.2.9:3000?"))) << mieruLink.toStdString();
  EXPECT_FALSE(ProxyLinkParser::parse(mieruLink, QStringLiteral("n")).contains("port"));

  const Node tuic = nodeFor(QStringLiteral("tuic://%1:pw@192.0.2.52:443?token=t0ken#T").arg(QLatin1String(kUuid)));
  NodeFormValues tf = NodeParameterCodec::values(NodeProtocol::tuic, &tuic);
  EXPECT_EQ(tf.value(QStringLiteral("_tuic-version")), QStringLiteral("4"));
  tf[QStringLiteral("sni")] = QStringLiteral("s.example.com");
  const QString tuicLink = NodeParameterCodec::build(NodeProtocol::tuic, tf, &tuic);
  EXPECT_TRUE(tuicLink.startsWith(QStringLiteral("tuic://t0ken@192.0.2.52:443?"))) << tuicLink.toStdString();
  EXPECT_FALSE(tuicLink.contains(QStringLiteral("_tuic")));

  EXPECT_EQ(NodeParameterCodec::base64(QStringLiteral("节点?")), QStringLiteral("6IqC54K5Pw"));
}
