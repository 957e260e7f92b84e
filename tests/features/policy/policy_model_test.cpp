/*
 * Checks how rules and policies are read from JSON and written back, how a policy's mark maps to
 * an icon name, and how the editor's summary line is put together. JSON text goes through fromJson
 * and its fields are compared; the round trips then feed toJson's output back in and compare whole
 * objects. There is no fixture: each test builds the values it needs.
 */
#include "base/exceptions.h"
#include "features/policy/models/policy.h"
#include "features/policy/providers/policy_summary_line.h"
#include "features/policy/services/builtin_policies.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {
Rule ruleFrom(const char *text) { return Rule::fromJson(json::parse(std::string(text))); }
} // namespace

TEST(RuleModel, ReadsLegacyMapsWithPrefixes) {
  // The old value is split at commas, the pieces are trimmed, empty ones dropped, and each gets
  // the prefix its old type stands for.
  const Rule domain = ruleFrom(R"({"type":"DOMAIN","value":" intranet , corp,, "})");
  EXPECT_EQ(domain.type, RuleType::domain);
  EXPECT_EQ(domain.matchValue, QStringLiteral("full:intranet,full:corp"));
  // A piece that already has the prefix does not get a second one.
  EXPECT_EQ(ruleFrom(R"({"type":"domain-keyword","value":"keyword:video,music"})").matchValue,
            QStringLiteral("keyword:video,keyword:music"));
  // With both sets of keys present the newer ones win, so the value stays bare instead of becoming
  // "full:corp".
  EXPECT_EQ(ruleFrom(R"({"rule_type":"domain","type":"DOMAIN","match_value":"corp"})").matchValue, QStringLiteral("corp"));
  // A map without a type reads as the catch-all, which holds no value; a missing id is filled in.
  const Rule match = ruleFrom(R"({"match_value":"ignored"})");
  EXPECT_EQ(match.type, RuleType::match);
  EXPECT_TRUE(match.matchValue.isEmpty());
  EXPECT_FALSE(match.id.isEmpty());
}

TEST(RuleModel, EnumerationKeysFallBack) {
  // Keys are trimmed and compared without case; an unknown one such as "forward" falls back to
  // proxy.
  EXPECT_EQ(ruleFrom(R"({"action":" REJECT "})").action, RuleAction::block);
  EXPECT_EQ(ruleFrom(R"({"action":"Direct"})").action, RuleAction::direct);
  EXPECT_EQ(ruleFrom(R"({"action":"forward"})").action, RuleAction::proxy);
  // An IP rule cannot hold a DNS choice: "cn" is dropped on reading and written back as empty,
  // while a geosite rule keeps it.
  const Rule ip = ruleFrom(R"({"rule_type":"ip","match_value":"10.0.0.0/8","dns_mode":"cn","network":"UDP"})");
  EXPECT_EQ(ip.dnsMode, RuleDnsMode::automatic);
  EXPECT_EQ(ip.network, RuleNetwork::udp);
  EXPECT_EQ(ip.toJson()["dns_mode"], "");
  const Rule geosite = Rule::make(RuleAction::proxy, RuleType::geosite, QStringLiteral("google"), RuleDnsMode::china);
  EXPECT_EQ(geosite.toJson()["dns_mode"], "cn");
  EXPECT_EQ(Rule::make(RuleAction::proxy, RuleType::geosite, QStringLiteral("g")).toJson()["dns_mode"], "");
}

TEST(RuleModel, CopyWithAndRoundTrip) {
  const Rule domain = Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("example.com"), RuleDnsMode::china);
  // Turning a rule into the catch-all clears its value and DNS choice but keeps its id; changing
  // just the value keeps the DNS choice.
  const Rule match = domain.copyWith({.type = RuleType::match});
  EXPECT_EQ(match.type, RuleType::match);
  EXPECT_TRUE(match.matchValue.isEmpty());
  EXPECT_EQ(match.dnsMode, RuleDnsMode::automatic);
  EXPECT_EQ(match.id, domain.id);
  EXPECT_EQ(domain.copyWith({.value = QStringLiteral("b.example")}).dnsMode, RuleDnsMode::china);

  const Rule stored = Rule::make(RuleAction::block, RuleType::process, QStringLiteral("/usr/bin/app"), RuleDnsMode::automatic,
                                 std::nullopt, RuleNetwork::tcp, QStringLiteral("443-8443"));
  // The argument is the rule's position in the list; it does not make the rule read back differ
  // from the original.
  const OrderedJson map = stored.toJson(3);
  EXPECT_EQ(json::dumpCompact(map).find("\"sort_order\":3") != std::string::npos, true);
  EXPECT_EQ(Rule::fromJson(map), stored);
}

TEST(PolicyModel, ReadsAndWritesPolicies) {
  // An id written as 1001.0 still reads as a whole number, and the list entry that is not a map is
  // skipped, leaving one rule.
  const Policy policy = Policy::fromJson(json::parse(std::string(R"({"id":1001.0,"rules":["text",{"rule_type":"match","action":"direct"}]})")));
  EXPECT_EQ(policy.id, 1001);
  EXPECT_EQ(policy.name, QStringLiteral("未命名策略"));
  EXPECT_EQ(policy.emoji, QStringLiteral("⚡"));
  ASSERT_EQ(policy.ruleCount(), 1);
  const OrderedJson written = policy.toJson();
  // Positions count the kept rules, so the map that stood second in the input is now 0.
  EXPECT_EQ(written["rules"][0]["sort_order"], 0);
  EXPECT_EQ(Policy::fromJson(written), policy);

  // A draft has no id, and the key is left out when written.
  const Policy draft = Policy::fromJson(json::parse(std::string(R"({"name":"x"})")));
  EXPECT_FALSE(draft.id.has_value());
  EXPECT_FALSE(draft.toJson().contains("id"));
  EXPECT_TRUE(draft.rules.isEmpty());
  EXPECT_EQ(draft.copyWith({.name = QStringLiteral("y")}).emoji, QStringLiteral("⚡"));
}

TEST(PolicyModel, WrongKindsFailTheRead) {
  // Missing keys get defaults, but a present key of the wrong kind throws, even one inside a
  // single rule.
  for (const char *text : {R"({"name":5})", R"({"rules":{}})", R"({"is_builtin":"yes"})", R"({"id":"7"})",
                           R"({"rules":[{"match_value":3}]})"}) {
    EXPECT_THROW(Policy::fromJson(json::parse(std::string(text))), FormatException) << text;
  }
}

// The program's own policy marks are drawn as line icons (a desktop may lack
// a colour emoji font); a mark the user typed stays text, and the stored mark
// is never rewritten, so older policy files load and compare as before.
TEST(PolicyModel, OwnMarksAreLineIconsAndTypedMarksStayText) {
  for (const Policy &policy : builtinPoliciesForLanguage(QStringLiteral("ar"))) {
    EXPECT_FALSE(policyIconName(policy.emoji).isEmpty()) << policy.name.toStdString();
  }
  // The same mark with and without the emoji presentation selector must give the same icon; an
  // empty icon means the mark is shown as text.
  const struct {
    const char *mark;
    const char *icon;
  } cases[] = {
      {"⚡", "zap"},       {"⚡️", "zap"},   {"🌐", "globe"}, {"🛡", "shield"}, {"🛡️", "shield"},
      {"○", "circle"},     {"✨", "sparkles"}, {"🚀", ""},      {"Work", ""},    {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(policyIconName(QString::fromUtf8(c.mark)), QString::fromUtf8(c.icon)) << c.mark;
  }
  const Policy stored = Policy::fromJson(OrderedJson{{"name", "Mine"}, {"emoji", "🌐"}});
  EXPECT_EQ(stored.emoji, QString::fromUtf8("🌐"));
  EXPECT_EQ(stored.toJson()["emoji"], "🌐");
}

// The editor's summary line: the description in a run of its own, so an
// Arabic description leaves the line in the interface's direction and the
// count in its order; the count's figure and word never part at a wrap.
TEST(PolicySummaryLine, TheDescriptionIsARunAndTheCountStaysWhole) {
  const QString arabic = QString::fromUtf8("🇸🇦 سياسة العمل");
  const struct {
    const char *language;
    QString description;
    int rules;
    bool rightToLeft;
  } cases[] = {
      {"en", arabic, 1, false}, {"zh", arabic, 1, false}, {"ru", arabic, 1, false},
      {"ar", QStringLiteral("Work"), 3, true}, {"ru", QString(), 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.description.toStdString());
    const QString line = policySummaryLine(c.description, c.rules, QString::fromLatin1(c.language));
    // Without a description there is no separator, so the whole line is the count; otherwise the
    // count starts after its three characters.
    const qsizetype dot = line.indexOf(QStringLiteral(" · "));
    const QString count = dot < 0 ? line : line.mid(dot + 3);
    if (!c.description.isEmpty()) {
      ASSERT_GT(dot, 0);
      // U+2067 opens a right-to-left isolate, U+2066 a left-to-right one, and U+2069 closes either
      // just before the separator.
      EXPECT_TRUE(line.startsWith(QChar(c.description == arabic ? 0x2067 : 0x2066)));
      EXPECT_EQ(line.at(dot - 1), QChar(0x2069));
    }
    EXPECT_TRUE(count.contains(QString::number(c.rules)));
    EXPECT_FALSE(count.contains(QLatin1Char(' '))) << "the count may break at " << count.toStdString();
    EXPECT_EQ(line.isRightToLeft(), c.rightToLeft);
  }
}
