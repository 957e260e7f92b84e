// Rule values the core would refuse, or read differently from what the user
// wrote, are refused where they enter (saving, importing) with a message in
// the interface language, and left out of the document when already stored.
#include "features/policy/services/policy_config_codec.h"
#include "features/policy/services/policy_rule_checks.h"
#include "features/policy/services/yaml_builder.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/json/json.h"
#include "features/policy/models/policy.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// The action is fixed to proxy, so the cases differ only in what is checked, and the rule lines
// expected further down end in "Proxy".
Rule rule(RuleType type, const QString &value, RuleDnsMode dns = RuleDnsMode::automatic,
          RuleNetwork network = RuleNetwork::any, const QString &port = QString()) {
  return Rule::make(RuleAction::proxy, type, value, dns, std::nullopt, network, port);
}

// Turns the outcome into text, so one comparison covers both results: the message of the refusal,
// or "accepted". Only FormatException is caught; an exception of another type fails the calling
// test.
std::string refusal(const Rule &r) {
  try {
    ensureRuleWritable(r);
  } catch (const FormatException &error) {
    return error.message().toStdString();
  }
  return "accepted";
}

// A rule that must be refused, with the exact English message. Other languages are checked only
// for differing from it.
struct BadCase {
  Rule rule;
  std::string message;
};

std::vector<BadCase> badCases() {
  // Some values are bad only in combination. Parentheses are refused once a network or port
  // condition is set, since the rule is then written inside nested parentheses, and
  // "keyword:video" is refused only with a DNS choice. A comma separates values, so a regular
  // expression with {1,3} would be cut in two. One bad port refuses the whole list, as in
  // "80,65536".
  return {
      {rule(RuleType::ip, QStringLiteral("not-an-ip/32")), "Not an IP address or prefix: not-an-ip/32"},
      {rule(RuleType::ip, QStringLiteral("10.0.0.0/33")), "Not an IP address or prefix: 10.0.0.0/33"},
      {rule(RuleType::ip, QStringLiteral("2001:db8::/129")), "Not an IP address or prefix: 2001:db8::/129"},
      {rule(RuleType::ip, QStringLiteral("1.2.3.4/")), "Not an IP address or prefix: 1.2.3.4/"},
      {rule(RuleType::geoip, QStringLiteral("cn,10.0.0.0/x")), "Not an IP address or prefix: 10.0.0.0/x"},
      {rule(RuleType::domain, QStringLiteral("a(b).test"), RuleDnsMode::automatic, RuleNetwork::udp),
       "A rule with a network or port condition cannot contain \"(\" or \")\": a(b).test"},
      {rule(RuleType::domain, QStringLiteral("regexp:^(a|b)\\.test$"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("443")),
       "A rule with a network or port condition cannot contain \"(\" or \")\": regexp:^(a|b)\\.test$"},
      {rule(RuleType::domain, QStringLiteral("x.test, keyword:")), "Nothing follows the prefix: keyword:"},
      {rule(RuleType::domain, QStringLiteral("full: ")), "Nothing follows the prefix: full:"},
      {rule(RuleType::domain, QStringLiteral("regexp:^a{1,3}\\.test$")),
       "A regular expression in a rule cannot contain a comma: regexp:^a{1,3}\\.test$"},
      {rule(RuleType::domain, QStringLiteral("ok.test,*.")), "A domain is missing after the wildcard: *."},
      {rule(RuleType::domain, QStringLiteral("full:例 子.测试")), "Not a valid domain name: full:例 子.测试"},
      {rule(RuleType::domain, QStringLiteral("regexp:[a-")),
       "Not a valid regular expression (commas cannot be used): regexp:[a-"},
      {rule(RuleType::domain, QStringLiteral("regexp:^(?!ads)")),
       "Not a valid regular expression (commas cannot be used): regexp:^(?!ads)"},
      {rule(RuleType::domain, QStringLiteral("ok.test,keyword:video"), RuleDnsMode::foreign),
       "A rule with a DNS choice needs domain names: keyword:video"},
      {rule(RuleType::domain, QStringLiteral("bad..test"), RuleDnsMode::china),
       "A rule with a DNS choice needs domain names: bad..test"},
      {rule(RuleType::domain, QStringLiteral("a b.test"), RuleDnsMode::china),
       "A rule with a DNS choice needs domain names: a b.test"},
      {rule(RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any, QStringLiteral("0")),
       "Ports must lie between 1 and 65535, and a range cannot start above its end"},
      {rule(RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("80,65536")),
       "Ports must lie between 1 and 65535, and a range cannot start above its end"},
      {rule(RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("2000-1000")),
       "Ports must lie between 1 and 65535, and a range cannot start above its end"},
  };
}

// The active language is shared by the whole process, and the messages depend on it. It is set to
// English before each test and again afterwards, so a test that stops while another language is
// active does not affect the next.
class PolicyRuleChecks : public ::testing::Test {
protected:
  void SetUp() override { AppI18n::setActiveLanguage(QStringLiteral("en")); }
  void TearDown() override { AppI18n::setActiveLanguage(QStringLiteral("en")); }
};

} // namespace

TEST_F(PolicyRuleChecks, ValuesTheCoreWouldRefuseOrMisreadAreRefusedWhenEntered) {
  for (const BadCase &c : badCases()) {
    SCOPED_TRACE(c.rule.matchValue.toStdString() + " port " + c.rule.port.toStdString());
    EXPECT_EQ(refusal(c.rule), c.message);
  }
  // Close neighbours of the refused values: addresses without a prefix length, spaces around
  // commas, a repeat count without a comma, the highest port 65535, non-ASCII and underscore names
  // with a DNS choice, and parentheses in a process path with no network or port condition.
  const std::vector<Rule> good = {
      rule(RuleType::ip, QStringLiteral("10.0.0.0/8, 2001:db8::/32 ,203.0.113.5,::1")),
      rule(RuleType::geoip, QStringLiteral("cn,private,10.0.0.0/8")),
      rule(RuleType::domain, QStringLiteral("*.intranet,keyword:video,regexp:^ads[0-9]{2}\\.,full:api.test"),
           RuleDnsMode::automatic, RuleNetwork::tcp, QStringLiteral("80,1000-2000,65535")),
      rule(RuleType::domain, QStringLiteral("+.viber.com,*.corp.test,例え.テスト,x_y.test"), RuleDnsMode::foreign),
      rule(RuleType::geosite, QStringLiteral("geolocation-!cn"), RuleDnsMode::china),
      rule(RuleType::process, QStringLiteral("C:\\\\App (x86)\\\\app.exe")),
  };
  for (const Rule &r : good) {
    SCOPED_TRACE(r.matchValue.toStdString());
    EXPECT_EQ(refusal(r), "accepted");
  }
}

TEST_F(PolicyRuleChecks, EveryRefusalReadsInEveryLanguage) {
  for (const BadCase &c : badCases()) {
    SCOPED_TRACE(c.message);
    // English must match exactly, while every other language must give a different text. A message
    // that lacks a translation and comes out in English is therefore caught, though the wording of
    // a translation is not checked.
    for (const AppLanguage &language : AppLanguage::all()) {
      AppI18n::setActiveLanguage(language.code);
      const std::string text = refusal(c.rule);
      if (language.code == QLatin1String("en")) {
        EXPECT_EQ(text, c.message);
      } else {
        EXPECT_NE(text, c.message) << language.code.toStdString();
      }
    }
    AppI18n::setActiveLanguage(QStringLiteral("en"));
  }
}

TEST_F(PolicyRuleChecks, ImportRefusesTheSameValues) {
  for (const BadCase &c : badCases()) {
    SCOPED_TRACE(c.message);
    // The rule is written by its own toJson into an otherwise valid version 1 file, so its value
    // is the one reason to refuse it. The message must equal the one given on saving, with nothing
    // added around it.
    OrderedJson file = {{"schema", "zarv.policy"},
                        {"version", 1},
                        {"policy", {{"name", "Imported"}, {"rules", OrderedJson::array({c.rule.toJson()})}}}};
    try {
      PolicyConfigCodec::decode(QString::fromStdString(json::dumpPretty(file)));
      ADD_FAILURE() << "imported";
    } catch (const FormatException &error) {
      EXPECT_EQ(error.message().toStdString(), c.message);
    }
  }
}

// Stored before these checks existed: each bad value is left out, the rest of
// the rule is still written.
TEST_F(PolicyRuleChecks, StoredBadValuesAreLeftOutOfTheRuleLines) {
  // An empty list of lines means that nothing at all is written for the rule.
  struct Case {
    Rule rule;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {rule(RuleType::ip, QStringLiteral("not-an-ip/32,10.0.0.0/33,10.0.0.0/8")), {"IP-CIDR,10.0.0.0/8,Proxy"}},
      {rule(RuleType::geoip, QStringLiteral("10.0.0.0/40,cn")), {"GEOIP,cn,Proxy"}},
      {rule(RuleType::domain, QStringLiteral("a(b).test,c.test"), RuleDnsMode::automatic, RuleNetwork::udp),
       {"AND,((DOMAIN-SUFFIX,c.test),(NETWORK,udp)),Proxy"}},
      {rule(RuleType::domain, QStringLiteral("keyword:,regexp:[a-,regexp:ok")), {"DOMAIN-REGEX,ok,Proxy"}},
      {rule(RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("443,70000")),
       {}},
      {rule(RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("2000-1000")),
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule.matchValue.toStdString());
    std::vector<std::string> lines;
    for (const QString &line : YamlBuilder::policyRuleLines(c.rule)) {
      lines.push_back(line.toStdString());
    }
    // Compares number, order and text, so an extra line for a bad value fails as well as a missing
    // one.
    EXPECT_EQ(lines, c.lines);
  }
}

// A policy file nested far deeper than any real one, well under the size cap,
// fails like other malformed JSON instead of overflowing the stack.
TEST_F(PolicyRuleChecks, DeeplyNestedPolicyFileIsRefused) {
  // The 100000 opening brackets are all closed again and the two braces end the policy and the
  // file, so the text is balanced and its depth alone must cause the refusal.
  const QString deep = QStringLiteral(R"({"schema":"zarv.policy","version":1,"policy":{"name":"x","rules":)") +
                       QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')) + QStringLiteral("}}");
  try {
    PolicyConfigCodec::decode(deep);
    ADD_FAILURE() << "decoded";
  } catch (const FormatException &error) {
    // The comparison with the English text relies on the language chosen in SetUp.
    EXPECT_EQ(error.message(), QStringLiteral("Invalid JSON configuration"));
  }
}

} // namespace zarv
