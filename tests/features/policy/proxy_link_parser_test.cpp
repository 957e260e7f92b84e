#include "base/exceptions.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/proxy_link_parser.h"
#include "support/golden_file.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

const QString kLinks = QStringLiteral("tests/features/policy/fixtures/proxy_links.json");

OrderedJson parseCase(const QString &link, const QString &name) {
  try {
    return OrderedJson{{"entry", ProxyLinkParser::parse(link, name)}};
  } catch (const std::exception &error) {
    return OrderedJson{{"error", describeException(error).toStdString()}};
  }
}

QString errorOf(const QString &link) {
  try {
    ProxyLinkParser::parse(link, QStringLiteral("n"));
  } catch (const FormatException &error) {
    return error.message();
  }
  return QStringLiteral("<no error>");
}

OrderedJson entryOf(const QString &link) { return ProxyLinkParser::parse(link, QStringLiteral("n")); }

} // namespace

// Every scheme, with option rules, transports, the certificate pin and the
// failures, against reviewed core proxy entries.
TEST(ProxyLinkParser, EveryFixtureLinkGivesTheGoldenEntry) {
  const OrderedJson cases = test::readJsonFixture(kLinks);
  ASSERT_TRUE(cases.is_array());
  OrderedJson results = OrderedJson::object();
  for (const OrderedJson &item : cases) {
    const QString link = QString::fromStdString(item["link"].get<std::string>());
    OrderedJson result = parseCase(link, QString::fromStdString(item["name"].get<std::string>()));
    result["link"] = item["link"];
    results[item["case"].get<std::string>()] = result;
  }
  EXPECT_TRUE(test::matchesGolden(QStringLiteral("tests/features/policy/fixtures/proxy_entries.golden.json"), results));
}

TEST(ProxyLinkParser, CoversAllTwentyOneSchemes) {
  QSet<QString> schemes;
  for (const OrderedJson &item : test::readJsonFixture(kLinks)) {
    const QString link = QString::fromStdString(item["link"].get<std::string>()).trimmed();
    try {
      ProxyLinkParser::parse(link, QStringLiteral("n"));
      schemes.insert(link.section(QStringLiteral("://"), 0, 0));
    } catch (const std::exception &) {
    }
  }
  EXPECT_EQ(schemes.size(), 21) << QStringList(schemes.values()).join(QLatin1Char(',')).toStdString();
}

TEST(ProxyLinkParser, FixedFailureTexts) {
  EXPECT_EQ(errorOf(QStringLiteral("  ")), QStringLiteral("节点 n 缺少分享链接"));
  EXPECT_EQ(errorOf(QStringLiteral("VLESS://u@h.example.com:443")), QStringLiteral("不支持的节点协议: VLESS"));
  EXPECT_EQ(errorOf(QStringLiteral("vless://u@:443")), QStringLiteral("节点链接格式无效"));
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + QString::fromLatin1(QByteArray("\"text\"").toBase64())),
            QStringLiteral("VMess 链接不是有效 JSON"));
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(R"({"add":"h","port":"0","id":"x"})").toBase64())),
            QStringLiteral("VMess 链接缺少 uuid、服务器或端口"));
  EXPECT_EQ(errorOf(QStringLiteral("trojan://@h.example.com:443")), QStringLiteral("Trojan 链接缺少密码或服务器地址"));
  EXPECT_EQ(errorOf(QStringLiteral("vless://u@h.example.com:443?pcs=12:34")),
            QStringLiteral("证书指纹必须是 SHA-256 / Invalid certificate SHA-256 fingerprint"));
  EXPECT_EQ(errorOf(QStringLiteral("ss://nocolon@h.example.com:1")), QStringLiteral("Shadowsocks 链接格式无效"));
  EXPECT_EQ(errorOf(QStringLiteral("ssr://!!!")), QStringLiteral("SSR 链接格式无效"));
  // The URI reader's own message, without the link echoed back.
  EXPECT_EQ(errorOf(QStringLiteral("trojan://secret@h.example.com:70000")),
            QStringLiteral("Invalid port or port number out of range"));
}

// The VMess object's bytes: invalid UTF-8 is refused with the decoder's
// text, one leading byte order mark is skipped (a second is refused), and
// non-ASCII values come through intact.
TEST(ProxyLinkParser, VmessObjectBytes) {
  const auto vmess = [](const QByteArray &json) { return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64()); };
  const QByteArray object = R"({"add":"h.example.com","port":"443","id":"u","host":"\u00e9.example.com","ps":"日本"})";
  EXPECT_EQ(errorOf(vmess("{\"add\":\"h\xff\"}")), QStringLiteral("Invalid UTF-8 byte"));
  EXPECT_EQ(errorOf(vmess("{\"add\":\"\xed\xa0\x80\"}")), QStringLiteral("Invalid UTF-8 byte"));
  const OrderedJson plain = entryOf(vmess(object));
  EXPECT_EQ(plain["server"], "h.example.com");
  EXPECT_EQ(entryOf(vmess("\xEF\xBB\xBF" + object)), plain);
  EXPECT_TRUE(errorOf(vmess("\xEF\xBB\xBF\xEF\xBB\xBF" + object)).startsWith(QStringLiteral("[json.exception.parse_error")));
  EXPECT_EQ(entryOf(vmess(R"({"add":"é.example.com","port":"443","id":"u"})"))["server"], "é.example.com");
}

// The VMess object's options read as the library parser reads the text:
// repeated keys, numbers of every kind, escapes, nesting, and text that is no
// JSON at all.
TEST(ProxyLinkParser, VmessOptionsMatchTheLibraryParser) {
  const char *const objects[] = {
      R"({"add":"h","port":443,"id":"u"})",
      R"({ "add" : "h" , "port" : "443" })",
      R"({"a":1,"b":2,"a":3})",
      R"({"n":-5,"u":18446744073709551615,"f":1.5e3,"z":-0.0,"t":true,"x":false,"y":null})",
      R"({"e":"\u00e9\n\"q\"\/","\u0061dd":"k"})",
      R"({})",
      R"({"nested":{"a":1},"list":[1,2]})",
      R"({"a":1,"b":{"c":[{}]}})",
      R"([1,2])",
      R"("text")",
      R"({"a":1})" "\n\t ",
  };
  for (const char *object : objects) {
    const QString link = QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(object).toBase64());
    try {
      EXPECT_EQ(ProxyLinkParser::linkOptions(link), json::parse(std::string(object))) << object;
    } catch (const FormatException &) {
      EXPECT_FALSE(json::parse(std::string(object)).is_object()) << object;
    }
  }
  const char *const broken[] = {R"({"a":1)", R"({"a":1}x)", R"({"a":1,})", R"({"a":01})", R"({"a":1e999})", R"({'a':1})"};
  for (const char *object : broken) {
    const QString link = QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(object).toBase64());
    QString expected;
    try {
      json::parse(std::string(object));
    } catch (const FormatException &error) {
      expected = error.message();
    }
    EXPECT_EQ(errorOf(link), expected) << object;
  }
}

TEST(ProxyLinkParser, PinReplacesCertificateCheckAndIsCheckedFirst) {
  const QString pin = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
  const OrderedJson entry = entryOf(QStringLiteral("trojan://pw@h.example.com:443?allowInsecure=1&pinSHA256=") + pin);
  EXPECT_EQ(entry["fingerprint"], "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_FALSE(entry.contains("skip-cert-verify"));
  // A bad pin wins over a link that would fail later anyway.
  EXPECT_EQ(errorOf(QStringLiteral("trojan://@h.example.com:443?pinSHA256=xyz")),
            QStringLiteral("证书指纹必须是 SHA-256 / Invalid certificate SHA-256 fingerprint"));
}

TEST(ProxyLinkParser, OptionRulesOfTheV2RayFamily) {
  const OrderedJson reality = entryOf(QStringLiteral("vless://u@h.example.com:443?security=reality&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw&encryption=none"));
  EXPECT_EQ(reality["client-fingerprint"], "chrome");
  EXPECT_EQ(reality["tls"], true);
  EXPECT_EQ(reality["encryption"], "");
  EXPECT_EQ(entryOf(QStringLiteral("vless://u@h.example.com:443?flow=xtls-rprx-vision"))["packet-encoding"], "xudp");
  const OrderedJson split = entryOf(QStringLiteral("vless://u@h.example.com:443?type=splithttp"));
  EXPECT_EQ(split["network"], "xhttp");
  EXPECT_EQ(split["xhttp-opts"], (OrderedJson{{"path", "/"}}));
  const OrderedJson raw = entryOf(QStringLiteral("vless://u@h.example.com:443?type=raw"));
  EXPECT_EQ(raw["network"], "tcp");
  EXPECT_FALSE(raw.contains("ws-opts") || raw.contains("xhttp-opts"));
  EXPECT_EQ(entryOf(QStringLiteral("vless://u@h.example.com:443?type=ws"))["ws-opts"], (OrderedJson{{"path", "/"}}));
  EXPECT_FALSE(entryOf(QStringLiteral("vless://u@h.example.com:443?allowInsecure=0")).contains("skip-cert-verify"));
  EXPECT_EQ(entryOf(QStringLiteral("trojan://pw@t.example.com:443"))["sni"], "t.example.com");
  EXPECT_FALSE(entryOf(QStringLiteral("trojan://pw@t.example.com:443")).contains("tls"));
  EXPECT_EQ(entryOf(QStringLiteral("  vless://u@h.example.com:443  ")), entryOf(QStringLiteral("vless://u@h.example.com:443")));
}

TEST(ProxyLinkParser, OtherSchemeRules) {
  EXPECT_EQ(entryOf(QStringLiteral("snell://k@h.example.com?version=2"))["udp"], false);
  const OrderedJson snell = entryOf(QStringLiteral("snell://k@h.example.com"));
  EXPECT_EQ(snell["version"], 4);
  EXPECT_EQ(snell["udp"], true);
  EXPECT_EQ(entryOf(QStringLiteral("hy2://pw@h.example.com?hop_interval=30"))["hop-interval"], "30");
  const OrderedJson wg = entryOf(QStringLiteral("wg://h.example.com?private_key=+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0="
                                                "&public-key=bmXOC%2BF1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo="));
  EXPECT_EQ(wg["private-key"], "+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0=");
  EXPECT_EQ(wg["allowed-ips"], OrderedJson::array({"0.0.0.0/0"}));
  EXPECT_EQ(entryOf(QStringLiteral("tuic://uuid@h.example.com:443"))["password"], "");
  const OrderedJson mieru = entryOf(QStringLiteral("mieru://u:p@h.example.com?transport=udp"));
  EXPECT_EQ(mieru["transport"], "UDP");
  EXPECT_EQ(mieru["udp"], false);
  EXPECT_EQ(entryOf(QStringLiteral("ssh://h.example.com?user=root"))["username"], "root");
  const OrderedJson https = entryOf(QStringLiteral("https://proxy.example.com"));
  EXPECT_EQ(https["sni"], "proxy.example.com");
  EXPECT_EQ(https["port"], 443);
  const OrderedJson http = entryOf(QStringLiteral("http://proxy.example.com"));
  EXPECT_EQ(http["tls"], false);
  EXPECT_FALSE(http.contains("sni"));
  const OrderedJson legacy = entryOf(QStringLiteral("ss://") +
                                     QString::fromLatin1(QByteArray("aes-128-gcm:pw@[::1]:8388").toBase64()));
  EXPECT_EQ(legacy["server"], "::1");
  EXPECT_EQ(legacy["port"], 8388);
  const OrderedJson socks = entryOf(QStringLiteral("socks5://:pw@h.example.com"));
  EXPECT_FALSE(socks.contains("username") || socks.contains("password"));
}

TEST(ProxyLinkParser, KeysOfTheEntryComeInTheDocumentedOrder) {
  const OrderedJson entry = entryOf(QStringLiteral("vless://u@h.example.com:443?security=tls&sni=s.example.com&type=ws&path=%2Fp"));
  QStringList keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys.join(QLatin1Char(',')),
            QStringLiteral("name,type,server,port,uuid,udp,tls,network,encryption,servername,ws-opts"));
}

// The SIP002 form with a "/" before the query, and an "@" in the query: the
// port is the link's, the host the authority's.
TEST(ProxyLinkParser, ShadowsocksPathBeforeTheQuery) {
  const QString user = QString::fromLatin1(QByteArray("aes-256-gcm:n0tS3cret").toBase64());
  struct Case {
    QString link;
    const char *server;
    int port;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("ss://") + user + QStringLiteral("@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example"),
       "192.168.100.1", 8888},
      {QStringLiteral("ss://") + user + QStringLiteral("@real.example.com:2377/?obfs-host=(TG@name)x:53325#n"),
       "real.example.com", 2377},
      {QStringLiteral("ss://") + user + QStringLiteral("@[2001:db8::1]:8388/"), "2001:db8::1", 8388},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    const OrderedJson entry = entryOf(c.link);
    EXPECT_EQ(entry["server"], c.server);
    EXPECT_EQ(entry["port"], c.port);
    EXPECT_EQ(entry["password"], "n0tS3cret");
  }
}

// WireGuard links often copy the configuration file's spellings.
TEST(ProxyLinkParser, WireGuardConfigurationFileSpellings) {
  const QString key = QStringLiteral("+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0=");
  const QString peer = QStringLiteral("bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=");
  const OrderedJson wg = entryOf(QStringLiteral("wireguard://%1@h.example.com:51820?publickey=%2&presharedkey=%3"
                                                "&address=10.0.0.2/32,%20fd00::2/128#wg")
                                     .arg(key, QString(peer).replace(QLatin1Char('+'), QStringLiteral("%2B")),
                                          QString(key).replace(QLatin1Char('+'), QStringLiteral("%2B"))));
  EXPECT_EQ(wg["public-key"], peer.toStdString());
  EXPECT_EQ(wg["pre-shared-key"], key.toStdString());
  EXPECT_EQ(wg["ip"], "10.0.0.2/32");
  EXPECT_EQ(wg["ipv6"], "fd00::2/128");
  // An explicit "ipv6" option wins over the address list; a single address stays "ip".
  const OrderedJson explicitV6 = entryOf(
      QStringLiteral("wg://%1@h.example.com?public-key=%2&address=10.0.0.2/32,fd00::2/128&ipv6=fd00::9").arg(key, peer));
  EXPECT_EQ(explicitV6["ipv6"], "fd00::9");
  EXPECT_EQ(entryOf(QStringLiteral("wg://%1@h.example.com?pbk=%2&address=10.0.0.3").arg(key, peer))["ip"], "10.0.0.3");
  // Without a public key under any spelling the core has no peer to talk to.
  for (const QString &link : {QStringLiteral("wireguard://%1@h.example.com:51820").arg(key),
                              QStringLiteral("wg://%1@h.example.com?publickey=%20").arg(key)}) {
    EXPECT_EQ(errorOf(link), QStringLiteral("WireGuard 链接缺少公钥"));
  }
}

// A NUL in any field but the name is refused like a NUL in a URI host.
TEST(ProxyLinkParser, NulInAFieldIsRefused) {
  const auto vmess = [](const char *json) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(json).toBase64());
  };
  const std::vector<QString> links = {
      vmess(R"({"add":"exa\u0000mple.com","port":443,"id":"u"})"),
      vmess(R"({"add":"h.example.com","port":443,"id":"u","sni":"a\u0000b"})"),
      QStringLiteral("trojan://pass%00word@h.example.com:443"),
      QStringLiteral("vless://u@h.example.com:443?security=reality&pbk=ab%00cd"),
      QStringLiteral("ssh://root:pass%00word@h.example.com"),
  };
  for (const QString &link : links) {
    SCOPED_TRACE(link.toStdString());
    EXPECT_EQ(errorOf(link), QStringLiteral("节点链接格式无效"));
  }
  EXPECT_EQ(ProxyLinkParser::parse(QStringLiteral("trojan://pw@h.example.com:443"), QStringLiteral("a\0b"))["name"],
            std::string("a\0b", 3));
}
