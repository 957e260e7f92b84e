/*
 * Feeds share links to NodeLinkParser and pins what comes out: the parsed record, or the exact
 * failure text. Four entry points are compared. parse throws on a bad link, tryParse gives an
 * empty optional, parseImport refuses a whole paste and names the bad line, and parseSubscription
 * drops bad lines and keeps the rest. Later tests hold the parser to what the core can run, so a
 * link is refused when no core entry can be built from it, and the TLS preview is compared with
 * ProxyLinkParser's entry for the same link.
 */
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/proxy_link_parser.h"
#include "support/golden_file.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Standard alphabet with padding. Passing a QByteArray lets embedded NULs through, provided the
// caller built it with an explicit length.
QString b64(const QByteArray &text) { return QString::fromLatin1(text.toBase64()); }

// Turns the outcome into one string so a single EXPECT_EQ checks both exception type and text: a
// FormatException gets a prefix, a NodeLinkParseException does not, and success gives "<ok>". An
// exception of another type escapes and fails the test.
QString errorOf(const QString &text) {
  try {
    NodeLinkParser::parse(text);
  } catch (const NodeLinkParseException &error) {
    return error.message();
  } catch (const FormatException &error) {
    return QStringLiteral("FormatException: ") + error.message();
  }
  return QStringLiteral("<ok>");
}

// Catches NodeLinkParseException alone, because parseImport is expected to turn a bad line's own
// error into its "line N" message. A plain FormatException getting out would fail the test.
QString importError(const QString &text) {
  try {
    NodeLinkParser::parseImport(text);
  } catch (const NodeLinkParseException &error) {
    return error.message();
  }
  return QStringLiteral("<ok>");
}

// The good link that is mixed with bad ones below. It has no blanks around it, so it can be
// compared directly with the trimmed link of a parsed record.
const QString kVless = QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?security=tls#A");

} // namespace

// What a new node takes from each fixture link, or the parser's failure.
TEST(NodeLinkParser, FixtureLinksGiveTheGoldenRecords) {
  // Keyed by case name, so two fixture entries with the same name would leave just the later
  // result in the comparison.
  OrderedJson results = OrderedJson::object();
  for (const OrderedJson &item : test::readJsonFixture(QStringLiteral("tests/features/policy/fixtures/proxy_links.json"))) {
    OrderedJson result;
    // The try sits inside the loop: a refused link is recorded as that case's result and the
    // remaining cases still run. Failure texts are thus part of the golden file too.
    try {
      const ParsedNodeLink parsed = NodeLinkParser::parse(QString::fromStdString(item["link"].get<std::string>()));
      result = {{"name", parsed.name.toStdString()},      {"protocol", key(parsed.protocol).toStdString()},
                {"server", parsed.server.toStdString()},  {"port", parsed.port},
                {"tls", parsed.tls},                      {"text", parsed.toString().toStdString()}};
    } catch (const std::exception &error) {
      result = {{"error", describeException(error).toStdString()}};
    }
    results[item["case"].get<std::string>()] = result;
  }
  EXPECT_TRUE(test::matchesGolden(QStringLiteral("tests/features/nodes/fixtures/parsed_links.golden.json"), results));
}

TEST(NodeLinkParser, FixedMessages) {
  // Blanks are trimmed before the emptiness check, so two spaces count as an empty link.
  EXPECT_EQ(errorOf(QStringLiteral("  ")), QStringLiteral("链接为空"));
  // A share link of megabytes is no node: refused, not stored whole. One at
  // the limit is read.
  const QString at = QStringLiteral("trojan://pw@192.0.2.1:443#");
  EXPECT_EQ(errorOf(at + QString(10 * 1000 * 1000, QLatin1Char('n'))), QStringLiteral("链接过长（最多 8192 个字符）"));
  // The prefix is 26 characters. With the limit of 8192, 8167 more make 8193 and are refused,
  // while the 8166 of the next check make exactly 8192 and are read.
  EXPECT_EQ(errorOf(at + QString(NodeLinkParser::kMaxLinkLength + 1 - at.size(), QLatin1Char('n'))),
            QStringLiteral("链接过长（最多 8192 个字符）"));
  EXPECT_EQ(NodeLinkParser::parse(at + QString(NodeLinkParser::kMaxLinkLength - at.size(), QLatin1Char('n'))).link.size(),
            NodeLinkParser::kMaxLinkLength);
  // userMessage is given the text with its exception type in front; the type must not reach the
  // user, and the number must survive the translation.
  EXPECT_EQ(userMessage(QStringLiteral("NodeLinkParseException: 链接过长（最多 8192 个字符）"), QStringLiteral("en")),
            QStringLiteral("The link is too long (at most 8192 characters)"));
  // Without a "://" the whole text is reported as the scheme.
  EXPECT_EQ(errorOf(QStringLiteral("foo")), QStringLiteral("不支持的协议：foo"));
  // The scheme is matched in its exact case and quoted back as the user wrote it.
  EXPECT_EQ(errorOf(QStringLiteral("Vless://u@h:1")), QStringLiteral("不支持的协议：Vless"));
  // These schemes have no default port, so a link without one is refused. The message names the
  // protocol that belongs to the scheme: vless-vision even with security=reality in the query, and
  // hysteria2 for the short form hy2.
  EXPECT_EQ(errorOf(QStringLiteral("vless://u@h.example.com?security=reality")), QStringLiteral("vless-vision 链接缺少 host/port"));
  EXPECT_EQ(errorOf(QStringLiteral("hy2://pw@h.example.com")), QStringLiteral("hysteria2 链接缺少 host/port"));
  EXPECT_EQ(errorOf(QStringLiteral("socks5://:0")), QStringLiteral("socks5 链接缺少 host/port"));
  // A port may be a string, but zero counts as missing, just like an absent "add".
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + b64(R"({"add":"h","port":"0"})")), QStringLiteral("vmess 缺少 add/port"));
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + b64(R"({"port":443})")), QStringLiteral("vmess 缺少 add/port"));
  // Valid JSON that is not an object gets its own message, apart from text that is not JSON at
  // all.
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + b64(R"([1])")), QStringLiteral("vmess JSON 格式错误"));
  // A vmess payload runs to the end of the link, so "#name" reaches the base64 decoder and fails
  // there; it is not taken as a name.
  EXPECT_TRUE(errorOf(QStringLiteral("vmess://") + b64(R"({"add":"h","port":1})") + QStringLiteral("#name"))
                  .startsWith(QStringLiteral("vmess base64 解码失败: Invalid ")));
  // The base64 is sound here, but 0xff cannot occur in UTF-8. Both failures are reported under the
  // same prefix.
  EXPECT_EQ(errorOf(QStringLiteral("vmess://") + b64("\xff\xfe")), QStringLiteral("vmess base64 解码失败: Invalid UTF-8 byte"));
  // The JSON library's own text follows the prefix, so just its start is compared.
  EXPECT_TRUE(errorOf(QStringLiteral("vmess://") + b64("{bad")).startsWith(QStringLiteral("FormatException: [json.exception")));
  EXPECT_EQ(errorOf(QStringLiteral("ss://nohost")), QStringLiteral("ss 链接缺少 @"));
  EXPECT_EQ(errorOf(QStringLiteral("ss://a:b@host")), QStringLiteral("ss 链接缺少端口"));
  EXPECT_EQ(errorOf(QStringLiteral("ss://a:b@:8388")), QStringLiteral("ss server/port 无效"));
  EXPECT_EQ(errorOf(QStringLiteral("ss://a:b@h.example.com:8388#%zz")), QStringLiteral("FormatException: Illegal percent encoding in URI"));
  // Five fields where six are needed; the next link has all six, but its port is not a number.
  EXPECT_EQ(errorOf(QStringLiteral("ssr://") + b64("h:1:origin:plain:none")), QStringLiteral("ssr 链接格式无效"));
  EXPECT_EQ(errorOf(QStringLiteral("ssr://") + b64("h:x:origin:none:plain:cHc")), QStringLiteral("ssr 链接格式无效"));
  EXPECT_EQ(errorOf(QStringLiteral("trojan://pw@h.example.com:70000")), QStringLiteral("FormatException: Invalid port or port number out of range"));
}

TEST(NodeLinkParser, UriFormRules) {
  // The security value is compared without regard to case, and it both selects the reality
  // protocol and turns TLS on. With no fragment the name falls back to the protocol's default.
  const ParsedNodeLink reality = NodeLinkParser::parse(QStringLiteral("vless://u@h.example.com:443?security=REALITY"));
  EXPECT_EQ(reality.protocol, NodeProtocol::vlessReality);
  EXPECT_TRUE(reality.tls);
  EXPECT_EQ(reality.name, QStringLiteral("VLESS-V 节点"));
  // The brackets belong to the URI syntax and are taken off the stored address; the fragment is
  // percent-decoded.
  const ParsedNodeLink v6 = NodeLinkParser::parse(QStringLiteral("vless://u@[2001:db8::1]:443#My%20node"));
  EXPECT_EQ(v6.server, QStringLiteral("2001:db8::1"));
  EXPECT_EQ(v6.name, QStringLiteral("My node"));
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("https://h.example.com:8443")).port, 8443);
  // http and https are the exception to the port rule: a missing port becomes 80 or 443, and an
  // explicit one wins.
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("https://h.example.com")).port, 443);
  const ParsedNodeLink http = NodeLinkParser::parse(QStringLiteral("http://h.example.com"));
  EXPECT_EQ(http.port, 80);
  EXPECT_EQ(http.name, QStringLiteral("HTTP 节点"));
  EXPECT_TRUE(NodeLinkParser::parse(QStringLiteral("trojan://pw@h.example.com:443?tls=TRUE")).tls);
  // A plus sign in the fragment stays a plus; the form-encoding rule that makes it a space does
  // not apply.
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("trojan://pw@h.example.com:443#a+b")).name, QStringLiteral("a+b"));
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("  ") + kVless + QStringLiteral("\n")).link, kVless);
  // An empty "ps" is kept as an empty name, with no default put in its place. When "ps" is absent,
  // "name" is read instead.
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("vmess://") + b64(R"({"add":"h","port":443,"id":"u","ps":""})")).name, QString());
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("vmess://") + b64(R"({"add":"h","port":"443","id":"u","name":"n"})")).name, QStringLiteral("n"));
}

TEST(NodeLinkParser, ShadowsocksForms) {
  // First form: just the method and password are encoded, and the host and port stay readable
  // after the "@".
  const QString user = b64("aes-256-gcm:n0tS3cret");
  const ParsedNodeLink ss = NodeLinkParser::parse(QStringLiteral("ss://") + user + QStringLiteral("@1.2.3.4:8388#n"));
  EXPECT_EQ(ss.server, QStringLiteral("1.2.3.4"));
  EXPECT_EQ(ss.port, 8388);
  EXPECT_EQ(ss.name, QStringLiteral("n"));
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("ss://") + user + QStringLiteral("@1.2.3.4:8388?plugin=obfs-local%3Bobfs%3Dhttp")).port, 8388);
  // Second form: everything after the scheme is encoded, so the "@" appears only once it is
  // decoded. The standard and the URL-safe alphabets are both accepted.
  const QByteArray whole = "aes-128-gcm:pw@h.example.com:8443";
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("ss://") + b64(whole)).server, QStringLiteral("h.example.com"));
  const QString urlSafe = QString::fromLatin1(whole.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("ss://") + urlSafe).port, 8443);
  EXPECT_EQ(NodeLinkParser::parse(QStringLiteral("ss://") + urlSafe).name, QStringLiteral("SS 节点"));
}

TEST(NodeLinkParser, ImportAndSubscriptionBlocks) {
  EXPECT_EQ(importError(QStringLiteral("a\n\n") + kVless), QStringLiteral("第 1 行链接无效，请检查协议、服务器和端口"));
  EXPECT_EQ(importError(QStringLiteral("\r\n\r") + kVless + QStringLiteral("\nbad")),
            QStringLiteral("第 4 行链接无效，请检查协议、服务器和端口"));
  // An import treats a comment line as a bad link, whereas a subscription skips it, as checked
  // below.
  EXPECT_EQ(importError(QStringLiteral("# comment\n") + kVless), QStringLiteral("第 1 行链接无效，请检查协议、服务器和端口"));
  EXPECT_EQ(importError(QStringLiteral("\n  \r\n")), QStringLiteral("请粘贴节点链接"));
  // The second copy differs by a leading space. Import trims and then merges equal links into one;
  // a subscription keeps both copies.
  EXPECT_EQ(NodeLinkParser::parseImport(kVless + QStringLiteral("\n ") + kVless).size(), 1);
  EXPECT_EQ(NodeLinkParser::parseSubscription(QStringLiteral("# comment\r\n\r\n") + kVless + QStringLiteral("\nbad")).size(), 1);
  EXPECT_EQ(NodeLinkParser::parseSubscription(kVless + QStringLiteral("\n") + kVless).size(), 2);
  EXPECT_FALSE(NodeLinkParser::tryParse(QStringLiteral("vmess://???")).has_value());
}

// The SIP002 form may put a "/" before the query, and the query or the name
// may hold an "@" of their own: the host and port are those of the authority.
TEST(NodeLinkParser, ShadowsocksHostEndsAtThePathAndOnlyAnAtBeforeTheQueryCounts) {
  const QString user = b64("aes-256-gcm:n0tS3cret");
  struct Case {
    QString link;
    QString server;
    int port;
  };
  // Splitting at the last "@" would go wrong in the third row, giving port 53325 from the query,
  // and in the fourth, giving host "y" and port 2 from the name. The last row checks that the
  // colons inside an IPv6 address are not taken for the port separator.
  const std::vector<Case> cases = {
      {QStringLiteral("ss://") + user + QStringLiteral("@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example"),
       QStringLiteral("192.168.100.1"), 8888},
      {QStringLiteral("ss://") + user + QStringLiteral("@1.2.3.4:8388/?plugin=obfs-local%3Bobfs%3Dtls"), QStringLiteral("1.2.3.4"), 8388},
      {QStringLiteral("ss://") + user + QStringLiteral("@real.example.com:2377/?obfs-host=(TG@name)x:53325#n"),
       QStringLiteral("real.example.com"), 2377},
      {QStringLiteral("ss://") + user + QStringLiteral("@real.example.com:2377?obfs-host=a@b.example.com:1#x@y:2"),
       QStringLiteral("real.example.com"), 2377},
      {QStringLiteral("ss://") + user + QStringLiteral("@[2001:db8::1]:8388/#v6"), QStringLiteral("2001:db8::1"), 8388},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    const ParsedNodeLink parsed = NodeLinkParser::parse(c.link);
    EXPECT_EQ(parsed.server, c.server);
    EXPECT_EQ(parsed.port, c.port);
  }
}

// A link the core-entry reader refuses is no node: stored, it would make
// every configuration document fail.
TEST(NodeLinkParser, LinksWithoutACoreEntryAreRefused) {
  // Host and port are present in each of these, so a check of those two alone would let them pass.
  // The refusal comes from the rest of the link, such as the VMess object without an "id".
  const std::vector<QString> links = {
      QStringLiteral("hysteria2://pw@h.example.com:443?hop-interval=30s#hy"),
      QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?security=tls&fingerprint=chrome#v"),
      QStringLiteral("mieru://u:p@h.example.com:2999?multiplexing=smux#m"),
      QStringLiteral("vmess://") + b64(R"({"add":"h.example.com","port":443})"),
      QStringLiteral("wireguard://key@h.example.com:51820#no-public-key"),
  };
  for (const QString &link : links) {
    SCOPED_TRACE(link.toStdString());
    EXPECT_THROW(NodeLinkParser::parse(link), FormatException);
    EXPECT_TRUE(NodeLinkParser::parseSubscription(link + QStringLiteral("\n") + kVless).size() == 1);
    EXPECT_EQ(importError(kVless + QStringLiteral("\n") + link), QStringLiteral("第 2 行链接无效，请检查协议、服务器和端口"));
  }
}

// A NUL would end the text for the core or the resolver: refused in every
// link field, like a NUL in a URI host.
TEST(NodeLinkParser, NulInALinkFieldIsRefused) {
  const std::vector<QString> links = {
      QStringLiteral("vmess://") + b64(QByteArray(R"({"add":"exa\u0000mple.com","port":443,"id":"u"})")),
      QStringLiteral("vmess://") + b64(QByteArray(R"({"add":"h.example.com","port":443,"id":"u\u0000x"})")),
      QStringLiteral("trojan://pass%00word@h.example.com:443#t"),
      QStringLiteral("vless://u@h.example.com:443?security=tls&sni=exa%00mple.com#v"),
      QStringLiteral("hy2://pw@h.example.com:443?obfs=salamander&obfs-password=a%00b#h"),
      QStringLiteral("ss://") + b64(QByteArray("aes-256-gcm:pw\0x", 16)) + QStringLiteral("@1.2.3.4:8388#s"),
  };
  for (const QString &link : links) {
    SCOPED_TRACE(link.toStdString());
    EXPECT_FALSE(NodeLinkParser::tryParse(link).has_value());
  }
  // A NUL in the name alone harms nothing: the name is ours.
  EXPECT_TRUE(NodeLinkParser::tryParse(QStringLiteral("trojan://pw@h.example.com:443#a%00b")).has_value());
}

// A vmess object nested far deeper than any real one must not take the
// application down; it fails like any other malformed object.
TEST(NodeLinkParser, DeeplyNestedVmessIsRefused) {
  // (Deeper than the reader's limit, within a link's length.)
  const QByteArray deep = R"({"add":"h.example.com","port":443,"id":"u","ps":)" + QByteArray(2000, '[') +
                          QByteArray(2000, ']') + "}";
  // The object is 4049 bytes, which makes 5400 base64 characters and a link of 5408. That is under
  // the 8192 limit, so it is the nesting and not the length that gets it refused.
  EXPECT_THROW(NodeLinkParser::parse(QStringLiteral("vmess://") + b64(deep)), FormatException);
  EXPECT_TRUE(NodeLinkParser::parseSubscription(QStringLiteral("vmess://") + b64(deep)).isEmpty());
}

// The import preview's TLS badge reads the VMess "tls" value as the entry the
// core runs reads it: the same for every way panels write it.
TEST(NodeLinkParser, AVmessPreviewShowsTheTlsThatRuns) {
  // Strings are compared without regard to case or surrounding blanks, and numbers and booleans
  // count as well. A word outside the accepted ones, such as "xtls", means off. The quotes are
  // part of each value because it is pasted into the JSON as it stands.
  const struct {
    const char *tls; // the JSON value as written
    bool on;
  } cases[] = {
      {R"("tls")", true},   {R"("TLS")", true},    {R"("true")", true},  {R"("1")", true},      {"1", true},
      {"true", true},       {R"("yes")", true},    {R"("YES")", true},   {R"("on")", true},     {R"(" On ")", true},
      {R"("none")", false}, {R"("")", false},      {R"("false")", false}, {R"("0")", false},   {"0", false},
      {"false", false},     {R"("no")", false},    {R"("off")", false},  {R"("xtls")", false}, {"null", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tls);
    const QString link = QStringLiteral("vmess://") +
                         b64(QByteArray(R"({"add":"h.example.com","port":443,"id":"u","ps":"V","tls":)") + c.tls + "}");
    const bool preview = NodeLinkParser::parse(link).tls;
    const OrderedJson entry = ProxyLinkParser::parse(link, QStringLiteral("V"));
    EXPECT_EQ(preview, c.on);
    // The fallback is the opposite of what is expected, so an entry without a "tls" key fails too:
    // for "none" the expected value is false and a missing key would read as true.
    EXPECT_EQ(entry.value("tls", !c.on), c.on);
  }
}
