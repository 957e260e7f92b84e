#include "features/nodes/models/node.h"
#include "features/nodes/services/node_connection_key.h"
#include "support/golden_file.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

QString keyOf(const QString &link, const QString &name = QStringLiteral("n")) {
  Node node;
  node.name = name;
  node.link = link;
  return nodeConnectionKey(node);
}

QString vmess(const QByteArray &json) { return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64()); }

} // namespace

// Keys are stored: any change that would orphan stored test results or
// unusable-member records fails here.
TEST(NodeConnectionKey, FixtureKeysArePinned) {
  OrderedJson keys = OrderedJson::object();
  for (const OrderedJson &item : test::readJsonFixture(QStringLiteral("tests/features/policy/fixtures/proxy_links.json"))) {
    keys[item["case"].get<std::string>()] =
        keyOf(QString::fromStdString(item["link"].get<std::string>()), QString::fromStdString(item["name"].get<std::string>()))
            .toStdString();
  }
  EXPECT_TRUE(test::matchesGolden(QStringLiteral("tests/features/nodes/fixtures/connection_keys.golden.json"), keys));
}

TEST(NodeConnectionKey, IndependentlyComputedValues) {
  // sha256 of the canonical entry and of the quoted link, computed with another
  // JSON library (sorted keys, no blanks); every fixture key was checked the same way.
  EXPECT_EQ(keyOf(QStringLiteral("trojan://p%40ssw0rd@192.0.2.30:443?sni=t.example.com&alpn=h2&fp=safari#T1")),
            QStringLiteral("5a67ce7c43226addb90a819916aa2a538d6597e9d52b6d5191db595256d2c85d"));
  EXPECT_EQ(keyOf(QStringLiteral("  bogus://192.0.2.1:1?x=\"y\"\\z#fragment ")), QStringLiteral("9cac45c3fa37015dc93a89f70e37211482f92d1abfeed3d18a706e4d0201029f"));
}

TEST(NodeConnectionKey, SameConnectionSameKey) {
  EXPECT_EQ(keyOf(QStringLiteral("trojan://pw@192.0.2.1:443#A"), QStringLiteral("A")),
            keyOf(QStringLiteral("trojan://pw@192.0.2.1:443#B"), QStringLiteral("B")));
  EXPECT_EQ(keyOf(vmess(R"({"ps":"one","add":"192.0.2.2","port":443,"id":"u","net":"ws"})")),
            keyOf(vmess(R"({"net":"ws","id":"u","port":"443","add":"192.0.2.2","ps":"two"})")));
  EXPECT_NE(keyOf(QStringLiteral("trojan://pw@192.0.2.1:443")), keyOf(QStringLiteral("trojan://pw@192.0.2.1:8443")));
  // An unreadable link still gets a key, from its text before "#".
  EXPECT_EQ(keyOf(QStringLiteral("bogus://x#a")), keyOf(QStringLiteral("bogus://x#b")));
  EXPECT_EQ(keyOf(QStringLiteral("bogus://x")).size(), 64);
}

TEST(NodeConnectionKey, CanonicalJsonOrdersKeysByUtf16) {
  const OrderedJson value = json::parse(std::string(R"({"b":[{"z":1,"a":"\n\"é"}],"a":null,"\uffff":1,"\ud83d\ude00":2})"));
  EXPECT_EQ(canonicalJsonText(value), "{\"a\":null,\"b\":[{\"a\":\"\\n\\\"é\",\"z\":1}],\"\xF0\x9F\x98\x80\":2,\"\xEF\xBF\xBF\":1}");
}
