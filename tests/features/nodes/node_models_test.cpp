/*
 * Checks how node and subscription records are read from stored JSON and written back, and the
 * rules computed from them. Reading is lenient in places and strict in others: some unusable
 * values become "unknown" or empty, while a wrong JSON type in fields such as the port or name
 * throws FormatException. Fields the record does not know travel along through copyWith and are
 * written after the known ones. The file also covers protocol and country lookups, the effective
 * status and how long a connection test stays fresh.
 */
#include "base/exceptions.h"
#include "features/nodes/models/country_names.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"

#include <nlohmann/json.hpp>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Takes JSON text, so a test can leave out keys or give them the wrong type, which a Node built in
// code could not express.
Node nodeFrom(const char *text) { return Node::fromJson(json::parse(std::string(text))); }

// Gives the stored fields recognizable values, so a field lost on the way shows up. otherFields
// stays empty, which a later test depends on.
Node sampleNode() {
  Node node;
  node.id = 7;
  node.name = QStringLiteral("东京 01");
  node.country = QStringLiteral("JP");
  node.protocol = NodeProtocol::vlessReality;
  node.ipType = NodeIpType::idc;
  node.riskScore = 12;
  node.ipInfoSource = QStringLiteral("ippure");
  node.server = QStringLiteral("192.0.2.10");
  node.port = 443;
  node.monthlyLimit = 1000;
  node.monthlyUsed = 10;
  node.expiresAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
  node.link = QStringLiteral("vless://u@192.0.2.10:443#x");
  node.pingLatencyMs = 40;
  node.latencyMs = 120;
  // Deliberately one hour ahead of UTC: 12:00 here must be written as 11:00Z.
  node.connectionTestedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone(3600));
  node.connectionTestUrl = QStringLiteral("https://probe.example.com/generate_204");
  node.status = NodeStatus::active;
  return node;
}

} // namespace

TEST(NodeRecord, WritesTheStoredMapAndReadsItBack) {
  const Node node = sampleNode();
  const OrderedJson map = node.toJson();
  // Compares the text and not the parsed value, so key order and number format are pinned as well.
  // The connection latency is written twice, as "connection_latency" and as "latency".
  EXPECT_EQ(json::dumpCompact(map),
            R"({"id":7,"name":"东京 01","country":"JP","protocol":"vless-reality","ip_type":"idc","risk_score":12,)"
            R"("ip_source":"ippure","server":"192.0.2.10","port":443,"monthly_limit":1000,"monthly_used":10,)"
            R"("expires_at":"2026-01-02T03:04:05.678Z","link":"vless://u@192.0.2.10:443#x","ping_latency":40,)"
            R"("connection_latency":120,"connection_tested_at":"2025-06-01T11:00:00.000Z",)"
            R"("connection_test_url":"https://probe.example.com/generate_204","latency":120,"status":"active"})");
  const Node back = Node::fromJson(map);
  EXPECT_EQ(back.connectionTestedAt->timeSpec(), Qt::UTC);
  EXPECT_EQ(back.connectionTestedAt->toMSecsSinceEpoch(), node.connectionTestedAt->toMSecsSinceEpoch());
  // The offset is not stored: what is read back is the same instant in UTC, so the expected copy
  // is converted before the two are compared.
  Node expected = node;
  expected.connectionTestedAt = node.connectionTestedAt->toUTC();
  EXPECT_EQ(back, expected);
}

TEST(NodeRecord, LenientReads) {
  // "latency" alone is enough to fill latencyMs. When both keys are null the value is -1, which
  // means not tested.
  EXPECT_EQ(nodeFrom(R"({"latency":120})").latencyMs, 120);
  EXPECT_EQ(nodeFrom(R"({"connection_latency":null,"latency":null})").latencyMs, -1);
  EXPECT_EQ(nodeFrom(R"({"risk_score":100})").riskScore, 100);
  // Above the range, below it, a fraction and a string: each leaves the score unset and does not
  // throw.
  for (const char *risk : {"101", "-1", "55.5", "\"55\""}) {
    EXPECT_FALSE(nodeFrom((std::string(R"({"risk_score":)") + risk + "}").c_str()).riskScore.has_value()) << risk;
  }
  EXPECT_TRUE(nodeFrom(R"({"ip_source":"PING0"})").ipInfoSource.isEmpty());
  // Status keys are matched in their exact case.
  EXPECT_EQ(nodeFrom(R"({"status":"Active"})").status, NodeStatus::unknown);
  // Fractions are cut off, not rounded, so 443.9 gives 443.
  EXPECT_EQ(nodeFrom(R"({"port":443.9,"id":3.2})").port, 443);
  EXPECT_FALSE(nodeFrom(R"({"expires_at":"soon"})").expiresAt.has_value());
  const Node empty = nodeFrom("{}");
  EXPECT_EQ(empty.pingLatencyMs, -1);
  EXPECT_EQ(empty.protocol, NodeProtocol::unknown);
  // A string is not converted to a port, and 1e300 does not fit an integer; both throw, unlike the
  // lenient cases above.
  EXPECT_THROW(nodeFrom(R"({"port":"443"})"), FormatException);
  EXPECT_THROW(nodeFrom(R"({"name":5})"), FormatException);
  EXPECT_THROW(nodeFrom(R"({"port":1e300})"), FormatException);
}

TEST(NodeRecord, ProtocolKeys) {
  // Keys are not simply the enum names: "ss" is the key for Shadowsocks, while the full word is
  // unknown. Plain "vless" means the vision variant, and "https" shares the http protocol.
  const std::pair<const char *, NodeProtocol> cases[] = {
      {"vless", NodeProtocol::vlessVision}, {"vless-reality", NodeProtocol::vlessReality},
      {"hy2", NodeProtocol::hysteria2},     {"ss", NodeProtocol::shadowsocks},
      {"shadowsocks", NodeProtocol::unknown}, {"socks", NodeProtocol::socks5},
      {"https", NodeProtocol::http},        {"wg", NodeProtocol::wireGuard},
      {"trusttunnel", NodeProtocol::trustTunnel}};
  for (const auto &[text, protocol] : cases) {
    EXPECT_EQ(nodeProtocolFromKey(QString::fromLatin1(text)), protocol) << text;
  }
  EXPECT_EQ(nodeProtocolFromKey(std::nullopt), NodeProtocol::unknown);
  // The Chinese display texts are accepted as keys for the IP type.
  EXPECT_EQ(nodeIpTypeFromKey(QStringLiteral("家庭宽带IP")), NodeIpType::home);
  EXPECT_EQ(nodeIpTypeFromKey(QStringLiteral("IDC机房IP")), NodeIpType::idc);
  EXPECT_EQ(label(NodeProtocol::anyTls), QStringLiteral("AnyTLS"));
}

TEST(NodeRecord, EffectiveStatusAndFreshTests) {
  Node node = sampleNode();
  // The stored status is still active here; a latency of 0 marks a failed test and overrides it.
  // -1 gives unknown, while disabled wins even over a good latency of 80.
  node = node.copyWith({.latencyMs = 0});
  EXPECT_EQ(node.effectiveStatus(), NodeStatus::unreachable);
  EXPECT_FALSE(node.isOnline());
  EXPECT_EQ(node.copyWith({.latencyMs = 80, .status = NodeStatus::disabled}).effectiveStatus(), NodeStatus::disabled);
  EXPECT_EQ(node.copyWith({.latencyMs = -1}).effectiveStatus(), NodeStatus::unknown);
  // copyWith leaves fields it is not given as they were, so emptying the score needs a flag of its
  // own.
  EXPECT_FALSE(node.copyWith({.clearRiskScore = true}).riskScore.has_value());
  EXPECT_EQ(node.hostPort(), QStringLiteral("192.0.2.10:443"));

  const QString url = QStringLiteral("https://probe.example.com/generate_204");
  const QDateTime tested = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
  const Node fresh = sampleNode().copyWith({.latencyMs = 90, .connectionTestedAt = tested, .connectionTestUrl = url});
  // One hour after the test it still counts, at exactly 24 hours it no longer does, and a test one
  // second in the future is refused. The URL must match to the character, so a trailing slash is
  // enough to make the test stale.
  EXPECT_TRUE(fresh.hasFreshSuccessfulConnectionTest(tested.addSecs(3600), url));
  EXPECT_FALSE(fresh.hasFreshSuccessfulConnectionTest(tested.addSecs(24 * 3600), url));
  EXPECT_FALSE(fresh.hasFreshSuccessfulConnectionTest(tested.addSecs(-1), url));
  EXPECT_FALSE(fresh.hasFreshSuccessfulConnectionTest(tested.addSecs(60), url + QLatin1Char('/')));
  EXPECT_FALSE(fresh.copyWith({.status = NodeStatus::expired}).hasFreshSuccessfulConnectionTest(tested.addSecs(60), url));
}

TEST(NodeSubscriptionRecord, Reads) {
  const NodeSubscription subscription =
      NodeSubscription::fromJson(json::parse(std::string(R"({"id":1700000000000000,"node_ids":[3,"4",5.9,"x",null],"updated_at":"2025-01-02T03:04:05.000Z"})")));
  EXPECT_EQ(subscription.name, QStringLiteral("Subscription"));
  // The number 3 and the string "4" are taken, 5.9 is cut to 5, and "x" and null are dropped
  // without failing the record.
  EXPECT_EQ(subscription.nodeIds, (QList<qint64>{3, 4, 5}));
  // An absent interval becomes 21600, but one of the wrong type throws, as does a node list that
  // is not an array.
  EXPECT_EQ(subscription.autoUpdateInterval, 21600);
  EXPECT_TRUE(subscription.updatedAt.has_value());
  EXPECT_THROW(NodeSubscription::fromJson(json::parse(std::string(R"({"node_ids":"1,2"})"))), FormatException);
  EXPECT_THROW(NodeSubscription::fromJson(json::parse(std::string(R"({"auto_update_interval":"60"})"))), FormatException);
}

TEST(CountryNames, Names) {
  // Blanks and case are ignored, and "uk" is accepted beside the ISO code "GB".
  EXPECT_EQ(countryName(QStringLiteral(" gb ")), QStringLiteral("英国"));
  EXPECT_EQ(countryName(QStringLiteral("uk")), QStringLiteral("英国"));
  EXPECT_EQ(countryName(QStringLiteral("AD")), QStringLiteral("安道尔"));
  EXPECT_EQ(countryName(QStringLiteral("ZW")), QStringLiteral("津巴布韦"));
  EXPECT_EQ(countryName(QStringLiteral("ZZ")), QStringLiteral("未知"));
}

// A stored field this version does not know is read with the node and
// written back after the known ones, in its stored order; a node without
// any writes exactly the known fields.
TEST(NodeRecord, KeepsTheFieldsItDoesNotKnow) {
  const Node node = nodeFrom(R"({"x_new":{"k":[1,"二"]},"id":4,"name":"A","flag":false,"link":"trojan://p@h:1","z":null})");
  EXPECT_EQ(node.id, 4);
  // The copy must carry the unknown fields along, or renaming a node would erase them from
  // storage.
  const Node renamed = node.copyWith({.name = QStringLiteral("B")});
  const std::string written = json::dumpCompact(renamed.toJson());
  // "x_new" stood first in the input and "flag" between known fields; both come out after
  // "status", with their order among themselves unchanged.
  EXPECT_TRUE(written.ends_with(R"("status":"unknown","x_new":{"k":[1,"二"]},"flag":false,"z":null})")) << written;
  EXPECT_EQ(Node::fromJson(renamed.toJson()), renamed) << "read back, the same record";
  EXPECT_TRUE(sampleNode().otherFields.isEmpty());
  // A known key must not land in otherFields as well, or it would be written twice.
  EXPECT_TRUE(Node::fromJson(sampleNode().toJson()).otherFields.isEmpty());
}
