/*
 * Feeds subscription bodies to parseSubscriptionPayload and checks which node links come out. A
 * body may be a JSON object, base64 of a line list, or the bare list itself. Bad entries inside a
 * readable body are skipped, and text in none of these forms gives an empty list. A JSON body of
 * the wrong shape throws FormatException, whose message failure() turns into a string to compare.
 */
#include "base/exceptions.h"
#include "features/nodes/services/subscription_payload.h"

#include <gtest/gtest.h>

using namespace zarv;

namespace {

const QString kA = QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?security=tls#A");
const QString kB = QStringLiteral("trojan://pw@192.0.2.11:443#B");

QString failure(const QString &body) {
  try {
    parseSubscriptionPayload(body);
  } catch (const FormatException &error) {
    return error.message();
  }
  return QStringLiteral("<ok>");
}

} // namespace

TEST(SubscriptionPayload, JsonForm) {
  // The body opens and closes with a blank, so its form must be found despite outer whitespace. Of
  // five entries, the bad link, the bare string and the numeric link are dropped without failing
  // the rest, which leaves two.
  const QString body = QStringLiteral(R"( {"version":1,"extra":true,"nodes":[
    {"link":"%1","ip_type":"家庭宽带IP","risk_score":12,"ip_source":"ping0"},
    {"link":"%2","risk_score":150,"ip_source":"other"},
    {"link":"not a link"}, "text", {"link":5}]} )").arg(kA, kB);
  const QList<ParsedNodeLink> links = parseSubscriptionPayload(body);
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0].ipType, NodeIpType::home);
  EXPECT_EQ(links[0].riskScore, 12);
  EXPECT_EQ(links[0].ipInfoSource, QStringLiteral("ping0"));
  // 150 and "other" are dropped, not clamped or passed on, yet the link itself stays.
  EXPECT_FALSE(links[1].riskScore.has_value());
  EXPECT_TRUE(links[1].ipInfoSource.isEmpty());
  // The second entry counts as having IP metadata although neither of its values was usable.
  EXPECT_TRUE(links[0].hasIpMetadata && links[1].hasIpMetadata);
  EXPECT_EQ(links[1].name, QStringLiteral("B"));

  EXPECT_TRUE(parseSubscriptionPayload(QStringLiteral(R"({"version":1,"nodes":[]})")).isEmpty());
  EXPECT_EQ(failure(QStringLiteral(R"({"version":2,"nodes":[]})")), QStringLiteral("Unsupported subscription response"));
  EXPECT_EQ(failure(QStringLiteral(R"({"version":1})")), QStringLiteral("Unsupported subscription response"));
  EXPECT_EQ(failure(QStringLiteral(R"({"version":"1","nodes":[]})")), QStringLiteral("Unsupported subscription response"));
  // The text comes from the JSON library, so only its start is pinned.
  EXPECT_TRUE(failure(QStringLiteral("{broken")).startsWith(QStringLiteral("[json.exception")));
}

TEST(SubscriptionPayload, Base64AndPlainLists) {
  const QByteArray list = (kA + QStringLiteral("\r\n# comment\n") + kB + QStringLiteral("\nbad line\n")).toUtf8();
  EXPECT_EQ(parseSubscriptionPayload(QString::fromLatin1(list.toBase64())).size(), 2);
  const QString urlSafe = QString::fromLatin1(list.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  EXPECT_EQ(parseSubscriptionPayload(urlSafe).size(), 2);
  EXPECT_EQ(parseSubscriptionPayload(QString::fromUtf8(list)).size(), 2);
  // A line break inside base64 means it is read as lines, not decoded.
  const QString broken = QString::fromLatin1(list.toBase64());
  EXPECT_TRUE(parseSubscriptionPayload(broken.left(20) + QStringLiteral("\n") + broken.mid(20)).isEmpty());
  // Broken base64 and random text give no links, never a failure.
  EXPECT_TRUE(parseSubscriptionPayload(QStringLiteral("YWJj=ZGVm")).isEmpty());
  EXPECT_TRUE(parseSubscriptionPayload(QStringLiteral("%%%")).isEmpty());
  EXPECT_TRUE(parseSubscriptionPayload(QString()).isEmpty());
  // Base64 of bytes that are not UTF-8 stays as it was.
  EXPECT_TRUE(parseSubscriptionPayload(QString::fromLatin1(QByteArray("\xff\xfe\xfd").toBase64())).isEmpty());
}

TEST(SubscriptionPayload, ByteOrderMarkIsTrimmed) {
  EXPECT_EQ(parseSubscriptionPayload(QChar(0xFEFF) + kA).size(), 1);
  // These three bytes are U+FEFF in UTF-8. Here the mark shows up only after base64 decoding, so
  // trimming the body beforehand is not enough.
  const QByteArray bom = QByteArray("\xEF\xBB\xBF") + kB.toUtf8();
  EXPECT_EQ(parseSubscriptionPayload(QString::fromLatin1(bom.toBase64())).size(), 1);
}

TEST(SubscriptionPayload, HugeBodyParsesEveryLine) {
  QStringList lines;
  for (int i = 0; i < 20000; ++i) {
    lines.append(QStringLiteral("trojan://pw%1@192.0.2.%2:443#n%1").arg(i).arg(i % 250 + 1));
  }
  lines.append(QString(100000, QLatin1Char('x')));
  EXPECT_EQ(parseSubscriptionPayload(lines.join(QLatin1Char('\n'))).size(), 20000);
}

// A JSON subscription nested far deeper than any real one fails like other
// malformed JSON instead of overflowing the stack.
TEST(SubscriptionPayload, DeeplyNestedJsonIsRefused) {
  // The brackets balance, so depth and not a syntax slip is what gets refused.
  const QString deep = QStringLiteral(R"({"version":1,"nodes":[)") + QString(100000, QLatin1Char('[')) +
                       QString(100000, QLatin1Char(']')) + QStringLiteral("]}");
  EXPECT_THROW(parseSubscriptionPayload(deep), FormatException);
}
