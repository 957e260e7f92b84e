// The process rule record: its core line, its stored form and the identity
// keys of executables and process names.
#include "features/process_rules/models/process_identity_keys.h"
#include "features/process_rules/models/process_rule.h"
#include "base/text/bounded_text.h"
#include "features/process_rules/services/process_rules_service.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Builds a rule through ProcessRule::make with the app name fixed to "App" and the two optional
// arguments after it empty, so cases differ in action, match, target and enabled flag alone. The
// value is handed on as given: any trimming a test sees comes from the code under test.
ProcessRule rule(ProcessRuleAction action, RuleMatchType type, const QString &value,
                 std::optional<QString> target = std::nullopt, bool enabled = true) {
  return ProcessRule::make(action, QStringLiteral("App"), std::nullopt, std::nullopt, type, value, target, enabled);
}

TEST(ProcessRuleTest, CoreLines) {
  const auto name = RuleMatchType::processName;
  // The target counts for the proxy action only: a missing or blank one becomes "Proxy", " Auto "
  // is trimmed to "Auto", and a direct rule that carries "Auto" still ends in DIRECT. The match
  // value is never trimmed, so the spaces around /usr/bin/firefox stay in the line.
  const std::vector<std::pair<ProcessRule, std::string>> cases = {
      {rule(ProcessRuleAction::proxy, name, QStringLiteral("chrome"), QStringLiteral("Auto")), "PROCESS-NAME,chrome,Auto"},
      {rule(ProcessRuleAction::proxy, name, QStringLiteral("chrome")), "PROCESS-NAME,chrome,Proxy"},
      {rule(ProcessRuleAction::proxy, name, QStringLiteral("chrome"), QStringLiteral("  ")), "PROCESS-NAME,chrome,Proxy"},
      {rule(ProcessRuleAction::proxy, name, QStringLiteral("chrome"), QStringLiteral(" Auto ")),
       "PROCESS-NAME,chrome,Auto"},
      {rule(ProcessRuleAction::direct, name, QStringLiteral("chrome"), QStringLiteral("Auto")),
       "PROCESS-NAME,chrome,DIRECT"},
      {rule(ProcessRuleAction::reject, name, QStringLiteral("chrome")), "PROCESS-NAME,chrome,REJECT"},
      {rule(ProcessRuleAction::direct, RuleMatchType::processPath, QStringLiteral(" /usr/bin/firefox ")),
       "PROCESS-PATH, /usr/bin/firefox ,DIRECT"},
  };
  for (const auto &[r, line] : cases) {
    EXPECT_EQ(r.toMihomoLine().toStdString(), line);
  }

  // Four of these seven rules give a line. A disabled rule, an empty value and a value with a
  // comma drop the whole rule, while a comma in the target ("HK, fast") only sends the rule
  // through "Proxy". The order of the list is kept.
  const QList<ProcessRule> list = {
      rule(ProcessRuleAction::direct, name, QStringLiteral("b")),
      rule(ProcessRuleAction::direct, name, QStringLiteral("off"), std::nullopt, false),
      rule(ProcessRuleAction::direct, name, QString()),
      rule(ProcessRuleAction::direct, name, QStringLiteral(" ")), // kept: the stored length counts here
      rule(ProcessRuleAction::direct, name, QStringLiteral("a,b")), // would split: left out
      rule(ProcessRuleAction::proxy, name, QStringLiteral("c"), QStringLiteral("HK, fast")),
      rule(ProcessRuleAction::proxy, name, QStringLiteral("d"), QStringLiteral("Gone")),
  };
  // Without a set of known names a target cannot be checked for existence, so "Gone" is written as
  // it stands.
  EXPECT_EQ(ProcessRulesService::toMihomoLines(list),
            (QStringList{"PROCESS-NAME,b,DIRECT", "PROCESS-NAME, ,DIRECT", "PROCESS-NAME,c,Proxy",
                         "PROCESS-NAME,d,Gone"}));
  // With the names given, "Gone" is not among them and falls back to "Proxy"; the other lines do
  // not change.
  EXPECT_EQ(ProcessRulesService::toMihomoLines(list, QSet<QString>{QStringLiteral("Proxy"), QStringLiteral("DIRECT")}),
            (QStringList{"PROCESS-NAME,b,DIRECT", "PROCESS-NAME, ,DIRECT", "PROCESS-NAME,c,Proxy",
                         "PROCESS-NAME,d,Proxy"}));
}

// A stored value longer than any process name or path (by hand, or from an
// older version) matches no program: its rule stays out of the core's
// document, which it would make megabytes long; one at the limit goes in.
TEST(ProcessRuleTest, AValueLongerThanAnyProcessNameOrPathStaysOutOfTheDocument) {
  const QString atLimit(kMaxProcessValueLength, QLatin1Char('p'));
  // The limit is inclusive and holds for both match types: one character over it drops the name
  // rule, exactly at it the path rule stays. The short rule at the end shows that an overlong one
  // does not stop those after it.
  const QList<ProcessRule> list = {
      rule(ProcessRuleAction::direct, RuleMatchType::processName, QString(kMaxProcessValueLength + 1, QLatin1Char('n'))),
      rule(ProcessRuleAction::direct, RuleMatchType::processPath, QLatin1Char('/') + QString(50000, QLatin1Char('x'))),
      rule(ProcessRuleAction::direct, RuleMatchType::processPath, atLimit),
      rule(ProcessRuleAction::reject, RuleMatchType::processName, QStringLiteral("short")),
  };
  EXPECT_EQ(ProcessRulesService::toMihomoLines(list),
            (QStringList{QStringLiteral("PROCESS-PATH,") + atLimit + QStringLiteral(",DIRECT"),
                         QStringLiteral("PROCESS-NAME,short,REJECT")}));
}

// A proxy rule's target is a node or group; the built-in outbounds of the
// core are never one, so the running document's names cannot turn such a rule
// into direct or blocked traffic.
TEST(ProcessRuleTest, ProxyRulesNeverTargetABuiltInOutbound) {
  // DIRECT and REJECT are in the set on purpose: a check for membership alone would accept them as
  // targets.
  const QSet<QString> running{QStringLiteral("Proxy"), QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                              QStringLiteral("HK")};
  QList<ProcessRule> list;
  for (const char *target : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "HK"}) {
    list.append(rule(ProcessRuleAction::proxy, RuleMatchType::processName, QStringLiteral("p"),
                     QString::fromLatin1(target)));
  }
  // The ban covers targets of proxy rules only; a direct rule still writes DIRECT as its own
  // outbound.
  list.append(rule(ProcessRuleAction::direct, RuleMatchType::processName, QStringLiteral("d")));
  const QStringList expected{"PROCESS-NAME,p,Proxy", "PROCESS-NAME,p,Proxy", "PROCESS-NAME,p,Proxy",
                             "PROCESS-NAME,p,Proxy", "PROCESS-NAME,p,Proxy", "PROCESS-NAME,p,HK",
                             "PROCESS-NAME,d,DIRECT"};
  EXPECT_EQ(ProcessRulesService::toMihomoLines(list, running), expected);
  // The same result without names: built-in outbounds are turned away before and apart from the
  // lookup in the running document.
  EXPECT_EQ(ProcessRulesService::toMihomoLines(list), expected);
}

TEST(ProcessRuleTest, StoredFormAndLenientReading) {
  ProcessRule full = rule(ProcessRuleAction::proxy, RuleMatchType::processPath, QStringLiteral("/opt/x"),
                          QStringLiteral("Auto"));
  full.iconPath = QStringLiteral("/i.png");
  full.executablePath = QStringLiteral("/opt/x");
  full.order = 4;
  // Compared as text, so the key names and their order are both pinned. The id is taken from the
  // rule because make chose it.
  EXPECT_EQ(json::dumpCompact(full.toJson()),
            R"({"id":")" + full.id.toStdString() +
                R"(","app_name":"App","match_type":"process_path","match_value":"/opt/x","action":"proxy",)"
                R"("target_proxy":"Auto","icon_path":"/i.png","executable_path":"/opt/x","enabled":true,"order":4})");
  EXPECT_EQ(ProcessRule::fromJson(full.toJson()), full);

  // Each odd field falls back on its own: 2.7 is cut to 2, the unknown action "block" reads as
  // proxy, the null id is replaced by a new one of 36 characters, and the absent match type and
  // enabled flag become process name and true.
  const ProcessRule minimal = ProcessRule::fromJson(json::parse(std::string(R"({"match_value": "x", "order": 2.7,
      "action": "block", "id": null})")));
  EXPECT_EQ(minimal.action, ProcessRuleAction::proxy);
  EXPECT_EQ(minimal.matchType, RuleMatchType::processName);
  EXPECT_EQ(minimal.order, 2);
  EXPECT_TRUE(minimal.enabled);
  EXPECT_TRUE(minimal.appName.isEmpty());
  EXPECT_EQ(minimal.id.size(), 36);
  // Leniency ends at a wrong type for these two fields: a number as id or a text as enabled throws
  // instead of taking the default.
  EXPECT_THROW(ProcessRule::fromJson(json::parse(std::string(R"({"id": 5})"))), FormatException);
  EXPECT_THROW(ProcessRule::fromJson(json::parse(std::string(R"({"enabled": "yes"})"))), FormatException);

  // When a new target and the clear flag are both set, the flag wins, so "Auto" is removed and
  // "ignored" is not stored.
  ProcessRule::Changes clear;
  clear.targetProxy = QStringLiteral("ignored");
  clear.clearTargetProxy = true;
  EXPECT_FALSE(full.copyWith(clear).targetProxy);
}

TEST(ProcessIdentityKeysTest, PathsAndNames) {
  // The form of the path decides, not the platform the test runs on: a drive letter gives
  // backslashes and lower case, other paths keep their case. A ".." removes the part before it, is
  // dropped at the root ("/../x" gives "/x") and stays at the start of a relative path, where
  // there is nothing to remove.
  const std::vector<std::pair<QString, QString>> paths = {
      {QStringLiteral("   "), QString()},
      {QStringLiteral("/opt/App/bin/../bin/App"), QStringLiteral("/opt/App/bin/App")},
      {QStringLiteral("/usr//lib/../bin/app/"), QStringLiteral("/usr/bin/app")},
      {QStringLiteral("/../x"), QStringLiteral("/x")},
      {QStringLiteral("../a/./b"), QStringLiteral("../a/b")},
      {QStringLiteral("c:\\Tools\\APP.exe"), QStringLiteral("c:\\tools\\app.exe")},
      {QStringLiteral("C:/Program Files/App/App.EXE"), QStringLiteral("c:\\program files\\app\\app.exe")},
  };
  for (const auto &[path, key] : paths) {
    EXPECT_EQ(executablePathKey(path), key) << path.toStdString();
  }
  // Both names are trimmed, but only one ending in .exe, in whatever case, is lowered; "Code"
  // keeps its capital.
  EXPECT_EQ(processNameKey(QStringLiteral(" Code.EXE ")), QStringLiteral("code.exe"));
  EXPECT_EQ(processNameKey(QStringLiteral(" Code ")), QStringLiteral("Code"));
}

} // namespace
} // namespace zarv
