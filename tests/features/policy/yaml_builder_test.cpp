// The configuration document: golden documents for whole inputs, the rule
// frame the running core's process-rule update splices at, naming, and the
// refusals.
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/subscription_payload.h"
#include "features/policy/services/builtin_policies.h"
#include "features/policy/services/policy_config_codec.h"
#include "features/policy/services/policy_rule_checks.h"
#include "features/policy/services/proxy_entry_cache.h"
#include "features/policy/services/yaml_builder.h"
#include "mihomo/default_probe_url.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace zarv {
namespace {

Node node(qint64 id, const QString &name, const QString &link) {
  Node n;
  n.id = id;
  n.name = name;
  n.link = link;
  return n;
}

// Nodes of several schemes; two share a name, one is named like the main
// group, one has no name and one no link.
QList<Node> fixtureNodes() {
  return {
      node(1, QStringLiteral("HK"),
           QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?encryption=none&flow=xtls-rprx-"
                          "vision&security=reality&sni=www.example.com&fp=chrome&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5"
                          "wMfO1dw&sid=6ba85179e30d4fc2&type=tcp#HK")),
      node(2, QStringLiteral(" HK "), QStringLiteral("trojan://secret@t.example.com:8443?sni=sni.example.com#HK2")),
      node(3, QStringLiteral("Proxy"),
           QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ=@198.51.100.7:8388#Proxy")),
      node(4, QStringLiteral("  "), QStringLiteral("hy2://pw@h.example.com:8443?sni=hy.example.com&obfs=salamander")),
      node(5, QStringLiteral("JP"), QStringLiteral("   ")),
      node(6, QStringLiteral("東京"),
           QStringLiteral("vmess://eyJ2IjoiMiIsInBzIjoiVVMiLCJhZGQiOiJ2bS5leGFtcGxlLmNvbSIsInBvcnQiOjQ0MywiaWQiOiI1ZjNjOWUy"
                          "YS04YjFkLTRjN2UtOWEyZi0xZDNiNWM3ZTlmMDEiLCJhaWQiOjAsIm5ldCI6IndzIiwicGF0aCI6Ii93cyIsImhvc3Qi"
                          "OiJ2bS5leGFtcGxlLmNvbSIsInRscyI6InRscyJ9")),
  };
}

// `type` is the core's group type the strategy must produce.
NodeGroup group(std::optional<qint64> id, const QString &name, const QString &type, QList<qint64> members) {
  NodeGroup g;
  g.id = id;
  g.name = name;
  g.strategy = type == QLatin1String("fallback")       ? NodeGroupStrategy::fallback
               : type == QLatin1String("load-balance") ? NodeGroupStrategy::loadBalance
                                                        : NodeGroupStrategy::leastPing;
  g.nodeIds = std::move(members);
  g.healthCheckUrl = QStringLiteral("https://probe.example.com/generate_204");
  g.interval = type == QLatin1String("fallback") ? 120 : 300;
  g.tolerance = 80;
  return g;
}

QList<NodeGroup> fixtureGroups() {
  return {group(10, QStringLiteral("HK"), QStringLiteral("url-test"), {1, 2}),
          group(11, QStringLiteral("Backup"), QStringLiteral("fallback"), {3, 6, 99}),
          group(12, QStringLiteral("Empty"), QStringLiteral("load-balance"), {5}),
          group(13, QStringLiteral("Spread"), QStringLiteral("load-balance"), {4, 1})};
}

ProcessRule processRule(ProcessRuleAction action, RuleMatchType type, const QString &value,
                        std::optional<QString> target = std::nullopt, bool enabled = true) {
  return ProcessRule::make(action, QString(), std::nullopt, std::nullopt, type, value, target, enabled);
}

QList<ProcessRule> fixtureProcessRules() {
  return {processRule(ProcessRuleAction::proxy, RuleMatchType::processName, QStringLiteral("chrome"),
                      QStringLiteral(" Auto ")),
          processRule(ProcessRuleAction::direct, RuleMatchType::processPath, QStringLiteral("/usr/bin/firefox")),
          processRule(ProcessRuleAction::reject, RuleMatchType::processName, QStringLiteral("telemetry")),
          // Its node was deleted: routed through "Proxy" instead.
          processRule(ProcessRuleAction::proxy, RuleMatchType::processName, QStringLiteral("steam"),
                      QStringLiteral("Gone node")),
          // No node is named "HK #2": the second "HK" only wears that name in
          // the document, so the rule goes through "Proxy" as well.
          processRule(ProcessRuleAction::proxy, RuleMatchType::processName, QStringLiteral("curl"),
                      QStringLiteral("HK #2")),
          processRule(ProcessRuleAction::direct, RuleMatchType::processName, QStringLiteral("off"), std::nullopt,
                      false),
          processRule(ProcessRuleAction::direct, RuleMatchType::processName, QStringLiteral("   "))};
}

Rule rule(RuleAction action, RuleType type, const QString &value, RuleDnsMode dns = RuleDnsMode::automatic,
          RuleNetwork network = RuleNetwork::any, const QString &port = QString()) {
  return Rule::make(action, type, value, dns, std::nullopt, network, port);
}

Policy customPolicy() {
  Policy policy;
  policy.id = 1001;
  policy.name = QStringLiteral("Work");
  policy.rules = {
      rule(RuleAction::direct, RuleType::geosite, QStringLiteral("telegram, private"), RuleDnsMode::china),
      rule(RuleAction::block, RuleType::domain, QStringLiteral(" *.intranet , keyword:video,,  "),
           RuleDnsMode::foreign, RuleNetwork::udp, QStringLiteral("80, 443")),
      rule(RuleAction::proxy, RuleType::domain, QStringLiteral("full:api.example.com,regexp:^ads\\.,domain:x.test"),
           RuleDnsMode::foreign),
      rule(RuleAction::direct, RuleType::geoip, QStringLiteral("10.0.0.0/8,cn,2001:db8::/32")),
      rule(RuleAction::proxy, RuleType::ip, QStringLiteral("2001:db8::1,203.0.113.5"), RuleDnsMode::china,
           RuleNetwork::tcp, QStringLiteral("1000-2000")),
      rule(RuleAction::direct, RuleType::process, QStringLiteral("ssh,/opt/tool/bin/tool")),
      rule(RuleAction::proxy, RuleType::geosite, QStringLiteral("google"), RuleDnsMode::automatic, RuleNetwork::udp),
      rule(RuleAction::direct, RuleType::match, QString()),
      rule(RuleAction::proxy, RuleType::geosite, QStringLiteral("after-match")),
  };
  return policy;
}

YamlBuilder::Input baseInput(const Policy &policy) {
  YamlBuilder::Input in;
  in.apiPort = 9090;
  in.mixedPort = 7890;
  in.speedTestPort = 41001;
  in.sourceGeoPort = 41002;
  in.secret = QStringLiteral("s3cr3t-of-this-run");
  in.nodes = fixtureNodes();
  in.nodeGroups = fixtureGroups();
  in.policy = policy;
  in.processRules = fixtureProcessRules();
  return in;
}

Policy builtin(int id) { return builtinPoliciesForLanguage(QStringLiteral("en")).at(id - 1); }

struct GoldenCase {
  const char *file;
  std::function<YamlBuilder::Input()> input;
};

const std::vector<GoldenCase> &goldenCases() {
  static const std::vector<GoldenCase> cases = {
      {"smart_routing_node_tun_off.json",
       [] {
         YamlBuilder::Input in = baseInput(builtin(1));
         in.selectedNodeId = 2;
         return in;
       }},
      {"global_proxy_group_tun_lan_process_rules.json",
       [] {
         YamlBuilder::Input in = baseInput(builtin(2));
         in.tunEnabled = true;
         in.selectedGroup = fixtureGroups().at(1);
         in.frontProxyNodeId = 1;
         in.processRoutingEnabled = true;
         in.proxyListeners = ProxyListenerSettings{true, QStringLiteral("192.168.1.20")};
         return in;
       }},
      {"blocked_sites_unsaved_group.json",
       [] {
         YamlBuilder::Input in = baseInput(builtin(3));
         in.selectedGroup = group(std::nullopt, QStringLiteral("Draft"), QStringLiteral("url-test"), {2, 3});
         in.frontProxyNodeId = 3;
         return in;
       }},
      {"direct_no_outbound.json", [] { return baseInput(builtin(4)); }},
      {"custom_policy_process_rules.json",
       [] {
         YamlBuilder::Input in = baseInput(customPolicy());
         in.selectedNodeId = 6;
         in.processRoutingEnabled = true;
         in.tunEnabled = true;
         return in;
       }},
  };
  return cases;
}

QString goldenPath(const char *file) {
  return test::sourcePath(QStringLiteral("tests/features/policy/golden/") + QLatin1String(file));
}

// Set ZARV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
TEST(YamlBuilderGolden, DocumentsMatchByteForByte) {
  const bool update = qEnvironmentVariableIntValue("ZARV_UPDATE_GOLDEN") == 1;
  for (const GoldenCase &golden : goldenCases()) {
    SCOPED_TRACE(golden.file);
    const QByteArray built = YamlBuilder::build(golden.input()).toUtf8();
    QFile file(goldenPath(golden.file));
    if (update) {
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(built);
      continue;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << goldenPath(golden.file).toStdString();
    EXPECT_EQ(built.toStdString(), file.readAll().toStdString());
  }
}

OrderedJson document(const YamlBuilder::Input &in) { return json::parse(YamlBuilder::build(in)); }

std::vector<std::string> strings(const OrderedJson &list) {
  std::vector<std::string> out;
  for (const OrderedJson &item : list) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

const OrderedJson &groupNamed(const OrderedJson &doc, const std::string &name) {
  for (const OrderedJson &g : doc["proxy-groups"]) {
    if (g["name"] == name) {
      return g;
    }
  }
  throw std::runtime_error("no group " + name);
}

TEST(YamlBuilderFrame, SelfRulesProcessRulesThenBoundaryAndSplicesLikeTheRunningCore) {
  for (const bool routing : {false, true}) {
    SCOPED_TRACE(routing);
    YamlBuilder::Input in = baseInput(builtin(1));
    in.processRoutingEnabled = routing;
    const auto rules = strings(document(in)["rules"]);
    ASSERT_GE(rules.size(), 3u);
    EXPECT_EQ(rules[0], "PROCESS-NAME,mihomo.exe,DIRECT");
    EXPECT_EQ(rules[1], "PROCESS-NAME,mihomo,DIRECT");
    const std::vector<std::string> expectedProcess =
        routing ? std::vector<std::string>{"PROCESS-NAME,chrome,Auto", "PROCESS-PATH,/usr/bin/firefox,DIRECT",
                                           "PROCESS-NAME,telemetry,REJECT", "PROCESS-NAME,steam,Proxy",
                                           "PROCESS-NAME,curl,Proxy"}
                : std::vector<std::string>{};
    const std::vector<std::string> process(rules.begin() + 2, rules.begin() + 2 + expectedProcess.size());
    EXPECT_EQ(process, expectedProcess);
    EXPECT_EQ(rules[2 + expectedProcess.size()], "GEOSITE,private,DIRECT");
    // The policy's own "GEOSITE,private,DIRECT" comes later; the first one is the boundary.
    EXPECT_EQ(std::find(rules.begin(), rules.end(), "GEOSITE,private,DIRECT") - rules.begin(),
              static_cast<std::ptrdiff_t>(2 + expectedProcess.size()));
  }

  // The running core's update keeps the self rules, puts the new lines after
  // them and keeps everything from the boundary on: the policy part survives.
  YamlBuilder::Input in = baseInput(builtin(1));
  in.processRoutingEnabled = true;
  OrderedJson doc = document(in);
  const auto before = strings(doc["rules"]);
  const auto boundary = std::find(before.begin(), before.end(), "GEOSITE,private,DIRECT");
  std::vector<std::string> spliced{"PROCESS-NAME,mihomo.exe,DIRECT", "PROCESS-NAME,mihomo,DIRECT",
                                   "PROCESS-NAME,wget,DIRECT"};
  spliced.insert(spliced.end(), boundary, before.end());
  in.processRules = {processRule(ProcessRuleAction::direct, RuleMatchType::processName, QStringLiteral("wget"))};
  EXPECT_EQ(strings(document(in)["rules"]), spliced);
}

TEST(YamlBuilderNames, UniqueNamesAndTheChosenOutboundFirst) {
  YamlBuilder::Input in = baseInput(builtin(2));
  in.selectedNodeId = 5; // no link: the next available name leads
  const OrderedJson doc = document(in);
  std::vector<std::string> names;
  for (const OrderedJson &proxy : doc["proxies"]) {
    names.push_back(proxy["name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"HK", "HK #2", "Proxy #2", "Node", "東京"}));
  EXPECT_EQ(strings(groupNamed(doc, "Proxy")["proxies"]),
            (std::vector<std::string>{"HK #3", "Backup", "Spread", "HK", "HK #2", "Proxy #2", "Node", "東京", "Auto",
                                      "Fallback"}));
  EXPECT_EQ(strings(groupNamed(doc, "Backup")["proxies"]), (std::vector<std::string>{"Proxy #2", "東京"}));
  EXPECT_FALSE(groupNamed(doc, "Spread").contains("tolerance"));
  EXPECT_EQ(groupNamed(doc, "Spread")["strategy"], "consistent-hashing");
  EXPECT_EQ(groupNamed(doc, "HK #3")["tolerance"], 80);
  EXPECT_THROW(groupNamed(doc, "Empty"), std::runtime_error);

  // A selected group none of whose members has a link is not written.
  in.selectedNodeId.reset();
  in.selectedGroup = fixtureGroups().at(2);
  EXPECT_EQ(strings(groupNamed(document(in), "Proxy")["proxies"]).front(), "HK #3");
}

TEST(YamlBuilderGroups, StoredProbeSettingsTheCoreWouldRefuseGiveWayToTheDefaults) {
  struct Case {
    const char *what;
    QString url;
    qint64 interval;
    qint64 tolerance;
    std::string wantUrl;
    qint64 wantInterval;
    qint64 wantTolerance;
  };
  const std::string fallback = defaultNodeProbeUrl().toStdString();
  const std::vector<Case> cases = {
      {"usable", QStringLiteral("http://probe.test/204"), 120, 80, "http://probe.test/204", 120, 80},
      {"blanks around", QStringLiteral(" https://probe.test/204 "), 1, 1, "https://probe.test/204", 1, 1},
      {"empty", QString(), 0, 0, fallback, 300, 50},
      {"blank", QStringLiteral("   "), -5, -1, fallback, 300, 50},
      {"not http", QStringLiteral("ftp://probe.test/204"), 300, 50, fallback, 300, 50},
      {"no scheme", QStringLiteral("probe.test/204"), 300, 50, fallback, 300, 50},
      {"no host", QStringLiteral("http:///204"), 300, 50, fallback, 300, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    YamlBuilder::Input in = baseInput(builtin(1));
    NodeGroup stored = group(20, QStringLiteral("Probe"), QStringLiteral("url-test"), {1, 2, 1});
    stored.healthCheckUrl = c.url;
    stored.interval = c.interval;
    stored.tolerance = c.tolerance;
    in.nodeGroups = {stored};
    const OrderedJson written = groupNamed(document(in), "Probe");
    EXPECT_EQ(written["url"], c.wantUrl);
    EXPECT_EQ(written["interval"], c.wantInterval);
    EXPECT_EQ(written["tolerance"], c.wantTolerance);
    // A repeated member id gives one member.
    EXPECT_EQ(strings(written["proxies"]), (std::vector<std::string>{"HK", "HK #2"}));
  }
}

TEST(YamlBuilderDialer, FrontProxyDialsForTheChosenOutboundOnly) {
  auto dialers = [](const YamlBuilder::Input &in) {
    std::vector<std::string> out;
    const OrderedJson doc = document(in);
    for (const OrderedJson &proxy : doc["proxies"]) {
      out.push_back(proxy.value("dialer-proxy", std::string("-")));
    }
    return out;
  };
  YamlBuilder::Input in = baseInput(builtin(1));
  in.frontProxyNodeId = 1;
  EXPECT_EQ(dialers(in), (std::vector<std::string>(5, "-"))); // nothing chosen
  in.selectedGroup = fixtureGroups().at(0);                     // members 1 (the front) and 2
  EXPECT_EQ(dialers(in), (std::vector<std::string>{"-", "HK", "-", "-", "-"}));
  in.frontProxyNodeId = 5; // front node without a link
  EXPECT_EQ(dialers(in), (std::vector<std::string>(5, "-")));
}

TEST(YamlBuilderRules, PolicyRuleLines) {
  struct Case {
    Rule rule;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {rule(RuleAction::block, RuleType::domain, QStringLiteral(" *.intranet , keyword:video,, ")),
       {"DOMAIN-SUFFIX,intranet,REJECT", "DOMAIN-KEYWORD,video,REJECT"}},
      {rule(RuleAction::block, RuleType::domain, QStringLiteral("*.intranet,keyword:video"), RuleDnsMode::automatic,
            RuleNetwork::udp, QStringLiteral("80,443")),
       {"AND,((DOMAIN-SUFFIX,intranet),(NETWORK,udp),(DST-PORT,80)),REJECT",
        "AND,((DOMAIN-SUFFIX,intranet),(NETWORK,udp),(DST-PORT,443)),REJECT",
        "AND,((DOMAIN-KEYWORD,video),(NETWORK,udp),(DST-PORT,80)),REJECT",
        "AND,((DOMAIN-KEYWORD,video),(NETWORK,udp),(DST-PORT,443)),REJECT"}},
      {rule(RuleAction::direct, RuleType::geoip, QStringLiteral("10.0.0.0/8")), {"IP-CIDR,10.0.0.0/8,DIRECT"}},
      {rule(RuleAction::proxy, RuleType::ip, QStringLiteral("2001:db8::1")), {"IP-CIDR6,2001:db8::1/128,Proxy"}},
      {rule(RuleAction::proxy, RuleType::geosite, QStringLiteral("google"), RuleDnsMode::automatic, RuleNetwork::udp),
       {"AND,((GEOSITE,google),(NETWORK,udp)),Proxy"}},
      {rule(RuleAction::direct, RuleType::process, QStringLiteral("C:\\App\\app.exe,ssh")),
       {"PROCESS-PATH,C:\\App\\app.exe,DIRECT", "PROCESS-NAME,ssh,DIRECT"}},
      {rule(RuleAction::direct, RuleType::geosite, QStringLiteral(" , ")), {}},
      {rule(RuleAction::direct, RuleType::match, QString(), RuleDnsMode::automatic, RuleNetwork::tcp), {"MATCH,DIRECT"}},
      // Stored before such values were refused: left out, never a broken line.
      {rule(RuleAction::direct, RuleType::domain, QStringLiteral("a.test\nb.test,c.test")), {}},
      {rule(RuleAction::direct, RuleType::domain, QStringLiteral("a.test"), RuleDnsMode::automatic, RuleNetwork::any,
            QStringLiteral("80;x")),
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule.matchValue.toStdString());
    std::vector<std::string> lines;
    for (const QString &line : YamlBuilder::policyRuleLines(c.rule)) {
      lines.push_back(line.toStdString());
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(YamlBuilderDns, DefaultServersAndNameserverPolicyFollowThePolicy) {
  auto keys = [](const OrderedJson &map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) {
      out.push_back(it.key());
    }
    return out;
  };
  // Global proxy: bypasses only private addresses (vacuously), proxy default.
  OrderedJson dns = document(baseInput(builtin(2)))["dns"];
  EXPECT_EQ(dns["nameserver"][0], "https://dns.google/dns-query#Proxy");
  EXPECT_EQ(keys(dns["nameserver-policy"]), (std::vector<std::string>{"geosite:private", "+.viber.com"}));
  // Direct by default: the China pair, and the cn / foreign split.
  dns = document(baseInput(builtin(3)))["dns"];
  EXPECT_EQ(dns["nameserver"][0], "https://dns.alidns.com/dns-query#DIRECT");
  EXPECT_EQ(keys(dns["nameserver-policy"]),
            (std::vector<std::string>{"geosite:private", "geosite:cn", "geosite:geolocation-!cn,gfw", "+.viber.com"}));

  // A policy whose only direct rule is geosite "private": China-mode rules
  // add nothing, foreign ones do; a repeated key keeps its place.
  Policy policy;
  policy.rules = {rule(RuleAction::direct, RuleType::geosite, QStringLiteral("private"), RuleDnsMode::china),
                  rule(RuleAction::proxy, RuleType::domain, QStringLiteral("+.viber.com,x.test"), RuleDnsMode::foreign),
                  rule(RuleAction::proxy, RuleType::geosite, QStringLiteral("cn"), RuleDnsMode::china)};
  dns = document(baseInput(policy))["dns"];
  EXPECT_EQ(keys(dns["nameserver-policy"]), (std::vector<std::string>{"geosite:private", "+.viber.com", "x.test"}));
  EXPECT_EQ(dns["direct-nameserver"], dns["nameserver"]);
}

TEST(YamlBuilderDocument, SecretAlwaysPresentAndTelegramFollowsThePolicy) {
  YamlBuilder::Input in = baseInput(builtin(1));
  OrderedJson doc = document(in);
  EXPECT_EQ(doc["secret"], "s3cr3t-of-this-run");
  EXPECT_EQ(doc["external-controller"], "127.0.0.1:9090");
  EXPECT_FALSE(doc.contains("tun"));
  EXPECT_EQ(strings(doc["rules"]).back(), "MATCH,Proxy");

  Policy telegramDirect;
  telegramDirect.rules = {rule(RuleAction::proxy, RuleType::geosite, QStringLiteral("gfw")),
                          rule(RuleAction::direct, RuleType::geoip, QStringLiteral("Telegram"))};
  const auto rules = strings(document(baseInput(telegramDirect))["rules"]);
  EXPECT_NE(std::find(rules.begin(), rules.end(), "DOMAIN-SUFFIX,t.me,DIRECT"), rules.end());
  EXPECT_NE(std::find(rules.begin(), rules.end(), "IP-CIDR6,2a0a:f280::/32,DIRECT,no-resolve"), rules.end());
  EXPECT_EQ(rules.back(), "MATCH,Proxy"); // no MATCH rule in the policy
}

TEST(YamlBuilderErrors, RefusalsNameTheirCause) {
  auto message = [](const YamlBuilder::Input &in) -> std::string {
    try {
      YamlBuilder::build(in);
    } catch (const ZarvException &error) {
      return error.toString().toStdString();
    }
    return "built";
  };
  YamlBuilder::Input in = baseInput(builtin(1));
  in.nodes = {node(1, QStringLiteral("a"), QString()), node(2, QStringLiteral("b"), QStringLiteral(" "))};
  EXPECT_EQ(message(in), "FormatException: 没有可用于连接的节点");

  // A stored node whose link does not convert is left out; choosing it gives its error.
  in = baseInput(builtin(1));
  in.nodes.append(node(7, QStringLiteral("bad"), QStringLiteral("foo://x")));
  in.selectedNodeId = 7;
  EXPECT_EQ(message(in), "FormatException: 不支持的节点协议: foo");
  in.nodes = {node(7, QStringLiteral("bad"), QStringLiteral("foo://x"))};
  in.selectedNodeId.reset();
  EXPECT_EQ(message(in), "FormatException: 不支持的节点协议: foo"); // nothing left to connect with

  struct PortCase {
    int speedTest;
    int sourceGeo;
    int mixed;
    std::string expected;
  };
  for (const PortCase &c : std::vector<PortCase>{{0, 41002, 7890, "Invalid argument(s): speedTestPort: 0"},
                                                 {9090, 41002, 7890, "Invalid argument(s): speedTestPort: 9090"},
                                                 {41001, 41001, 7890, "Invalid argument(s): sourceGeoPort: 41001"},
                                                 {41001, 7890, 7890, "Invalid argument(s): sourceGeoPort: 7890"},
                                                 {41001, 41002, 70000, "Invalid argument(s): port: 70000"}}) {
    in = baseInput(builtin(1));
    in.speedTestPort = c.speedTest;
    in.sourceGeoPort = c.sourceGeo;
    in.mixedPort = c.mixed;
    EXPECT_EQ(message(in), c.expected);
  }
  in = baseInput(builtin(1));
  in.proxyListeners = ProxyListenerSettings{true, QStringLiteral("8.8.8.8")};
  EXPECT_EQ(message(in), "Invalid argument(s): lanAddress: 8.8.8.8");
  in.proxyListeners = ProxyListenerSettings{false, QStringLiteral("8.8.8.8")};
  in.secret.clear();
  EXPECT_EQ(message(in), "Invalid argument(s): secret: the controller secret is required");
}

TEST(ProxyListenerSettingsTest, LanAddressesAndStoredForm) {
  for (const char *yes : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.5", "169.254.9.9"}) {
    EXPECT_TRUE(ProxyListenerSettings::isLanAddress(QString::fromLatin1(yes))) << yes;
  }
  for (const char *no : {"172.32.0.1", "8.8.8.8", "192.168.1", "192.168.1.256", "fe80::1", "", "10.0.0.1 "}) {
    EXPECT_FALSE(ProxyListenerSettings::isLanAddress(QString::fromLatin1(no))) << no;
  }
  const ProxyListenerSettings settings{true, QStringLiteral("10.0.0.2")};
  EXPECT_EQ(ProxyListenerSettings::fromJson(settings.toJson()), settings);
  EXPECT_EQ(ProxyListenerSettings::fromJson(OrderedJson("text")), ProxyListenerSettings());
}

// Built with kept entries, a document is the same bytes as one built without:
// the first build fills the cache, the second takes every entry from it.
TEST(YamlBuilderEntryCache, CachedBuildsGiveTheSameBytes) {
  for (const GoldenCase &golden : goldenCases()) {
    SCOPED_TRACE(golden.file);
    YamlBuilder::Input in = golden.input();
    const QByteArray plain = YamlBuilder::buildBytes(in);
    EXPECT_EQ(plain, YamlBuilder::build(in).toUtf8());
    ProxyEntryCache cache;
    in.entryCache = &cache;
    EXPECT_EQ(YamlBuilder::buildBytes(in), plain);
    const qsizetype parses = cache.parses();
    EXPECT_EQ(YamlBuilder::buildBytes(in), plain);
    EXPECT_EQ(cache.parses(), parses);
  }
}

// A changed link is parsed again and its new entry used; entries of links no
// node has any more leave the cache; a link that fails is not kept.
TEST(YamlBuilderEntryCache, OnlyChangedLinksAreParsedAgain) {
  YamlBuilder::Input in = baseInput(builtin(1));
  ProxyEntryCache cache;
  in.entryCache = &cache;
  const OrderedJson first = document(in);
  const qsizetype linked = cache.size();
  ASSERT_EQ(cache.parses(), linked);

  const auto proxyOf = [](const OrderedJson &doc, qint64 index) { return doc["proxies"][index]; };
  ASSERT_EQ(proxyOf(first, 1)["server"], "t.example.com");
  in.nodes[1].link = QStringLiteral("trojan://secret@moved.example.com:9443?sni=sni.example.com#HK2");
  const OrderedJson second = document(in);
  EXPECT_EQ(cache.parses(), linked + 1);
  EXPECT_EQ(cache.size(), linked);
  EXPECT_EQ(proxyOf(second, 1)["server"], "moved.example.com");
  EXPECT_EQ(proxyOf(second, 1)["port"], 9443);
  EXPECT_EQ(proxyOf(second, 1)["name"], proxyOf(first, 1)["name"]);
  EXPECT_EQ(proxyOf(second, 0), proxyOf(first, 0));

  // The old link comes back: parsed again, as it had left the cache.
  in.nodes[1].link = fixtureNodes()[1].link;
  EXPECT_EQ(document(in)["proxies"], first["proxies"]);
  EXPECT_EQ(cache.parses(), linked + 2);

  // A link that does not convert leaves its node out and is never cached.
  in.nodes[1].link = QStringLiteral("vmess://not-base64!");
  EXPECT_EQ(document(in)["proxies"].size(), first["proxies"].size() - 1);
  EXPECT_EQ(cache.find(in.nodes[1].link.utf8()), nullptr);
}

} // namespace
} // namespace zarv

namespace zarv {
namespace {

std::vector<std::string> proxyNames(const OrderedJson &doc) {
  std::vector<std::string> names;
  for (const OrderedJson &proxy : doc["proxies"]) {
    names.push_back(proxy["name"].get<std::string>());
  }
  return names;
}

} // namespace

// Every built-in outbound of the core is a taken name: a node of that name
// would be shadowed by it.
TEST(YamlBuilderNames, BuiltInOutboundsOfTheCoreAreReserved) {
  YamlBuilder::Input in = baseInput(builtin(2));
  in.nodes.clear();
  in.nodeGroups.clear();
  const QString link = QStringLiteral("trojan://pw@h.example.com:443");
  const std::vector<std::string> names = {"Proxy", "Auto", "Fallback", "DIRECT", "REJECT", "REJECT-DROP", "PASS",
                                          "COMPATIBLE"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    in.nodes.append(node(qint64(i + 1), QString::fromStdString(names[i]), link));
  }
  std::vector<std::string> expected;
  for (const std::string &name : names) {
    expected.push_back(name + " #2");
  }
  EXPECT_EQ(proxyNames(document(in)), expected);
}

// Stored nodes whose links no longer convert are left out: the document for
// the other nodes is still built, and nothing refers to the missing ones.
TEST(YamlBuilderNodes, NodesWhoseLinksDoNotConvertAreLeftOut) {
  YamlBuilder::Input in = baseInput(builtin(2));
  in.nodes = {node(1, QStringLiteral("ok"), QStringLiteral("trojan://pw@h.example.com:443")),
              node(2, QStringLiteral("hop"), QStringLiteral("hysteria2://pw@h.example.com:443?hop-interval=30s")),
              node(3, QStringLiteral("fp"),
                   QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?security=tls&fingerprint=chrome")),
              node(4, QStringLiteral("smux"), QStringLiteral("mieru://u:p@h.example.com:2999?multiplexing=smux"))};
  in.nodeGroups = {group(10, QStringLiteral("G"), QStringLiteral("url-test"), {1, 2, 3, 4}),
                   group(11, QStringLiteral("Gone"), QStringLiteral("fallback"), {2, 3})};
  in.frontProxyNodeId = 2;
  in.selectedNodeId = 1;
  const OrderedJson doc = document(in);
  EXPECT_EQ(proxyNames(doc), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(strings(groupNamed(doc, "G")["proxies"]), (std::vector<std::string>{"ok"}));
  EXPECT_THROW(groupNamed(doc, "Gone"), std::runtime_error);
  EXPECT_EQ(strings(groupNamed(doc, "Auto")["proxies"]), (std::vector<std::string>{"ok"}));

  for (qint64 chosen : {2, 3, 4}) {
    in.selectedNodeId = chosen;
    EXPECT_THROW(YamlBuilder::build(in), FormatException) << chosen;
  }
}

// Server panels write the "tls" of a VMess link in many ways ("none" for a
// node without TLS is common). Every way is read as one flag, and the link
// goes through the import, a subscription and the document alike.
TEST(YamlBuilderNodes, VmessLinksConvertWhateverTheirTlsSays) {
  const struct {
    const char *tls; // JSON text; nullptr: no "tls" key
    bool on;
  } cases[] = {
      {R"("tls")", true},   {R"("TLS")", true},    {R"("True")", true}, {R"("true")", true}, {R"("1")", true},
      {"true", true},       {"1", true},           {R"("none")", false}, {R"("")", false},   {R"("false")", false},
      {R"("0")", false},    {R"("xtls")", false},  {"false", false},     {"0", false},       {nullptr, false},
  };
  for (const auto &c : cases) {
    const std::string what = c.tls != nullptr ? c.tls : "(absent)";
    SCOPED_TRACE(what);
    const QString object =
        QStringLiteral(R"({"v":"2","ps":"VM","add":"192.0.2.20","port":"443","id":"5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01",)"
                       R"("aid":"0","net":"ws","path":"/vm",%1"host":"v.example.com"})")
            .arg(c.tls != nullptr ? QStringLiteral(R"("tls":%1,)").arg(QString::fromUtf8(c.tls)) : QString());
    const QString link = QStringLiteral("vmess://") + QString::fromLatin1(object.toUtf8().toBase64());

    // Each road either gives its flag or the failure's text.
    const auto flagOf = [](const std::function<bool()> &road) -> std::string {
      try {
        return road() ? "on" : "off";
      } catch (const std::exception &error) {
        return describeException(error).toStdString();
      }
    };
    const std::string expected = c.on ? "on" : "off";
    EXPECT_EQ(flagOf([&] {
                const QList<ParsedNodeLink> imported = NodeLinkParser::parseImport(link);
                if (imported.size() != 1) {
                  throw std::runtime_error("the import read no link");
                }
                return imported[0].tls;
              }),
              expected)
        << "import";
    EXPECT_EQ(flagOf([&] {
                const QList<ParsedNodeLink> subscribed =
                    parseSubscriptionPayload(QString::fromLatin1((link + QStringLiteral("\n")).toUtf8().toBase64()));
                if (subscribed.size() != 1) {
                  throw std::runtime_error("the subscription dropped the link");
                }
                return subscribed[0].tls;
              }),
              expected)
        << "subscription";
    EXPECT_EQ(flagOf([&] {
                YamlBuilder::Input in = baseInput(builtin(2));
                in.nodes = {node(1, QStringLiteral("VM"), link)};
                in.selectedNodeId = 1;
                const OrderedJson doc = document(in);
                const OrderedJson &entry = doc["proxies"][0];
                if (entry["name"] != "VM" || entry["network"] != "ws") {
                  throw std::runtime_error(entry.dump());
                }
                return entry["tls"].get<bool>();
              }),
              expected)
        << "document";
  }
}

// The connection maps the core's proxy names back to nodes through the map
// the builder returns: it names the node of every proxy written, also when a
// node before it was left out.
TEST(YamlBuilderNodes, TheDocumentNamesTheNodeOfEveryProxyItWrote) {
  const QString trojan = QStringLiteral("trojan://pw@h.example.com:443");
  const QString hop = QStringLiteral("hysteria2://pw@h.example.com:443?hop-interval=30s");
  struct Case {
    const char *what;
    QList<Node> nodes;
    QHash<QString, qint64> expected;
  };
  const std::vector<Case> cases = {
      {"a node that does not convert comes first",
       {node(2, QStringLiteral("hop"), hop), node(1, QStringLiteral("A"), trojan), node(3, QStringLiteral(" A "), trojan)},
       {{QStringLiteral("A"), 1}, {QStringLiteral("A #2"), 3}}},
      {"one between two that convert",
       {node(1, QStringLiteral("A"), trojan), node(2, QStringLiteral("hop"), hop), node(3, QStringLiteral("B"), trojan)},
       {{QStringLiteral("A"), 1}, {QStringLiteral("B"), 3}}},
      {"blank links and reserved names",
       {node(4, QStringLiteral("Proxy"), trojan), node(5, QStringLiteral("JP"), QStringLiteral("  ")),
        node(6, QString(), trojan)},
       {{QStringLiteral("Proxy #2"), 4}, {QStringLiteral("Node"), 6}}},
  };
  for (const Case &c : cases) {
    YamlBuilder::Input in = baseInput(builtin(2));
    in.nodes = c.nodes;
    in.selectedNodeId = c.expected.cbegin().value();
    const YamlBuilder::Document built = YamlBuilder::buildDocument(in);
    EXPECT_EQ(built.proxyNodeIds, c.expected) << c.what;
    const std::vector<std::string> written = proxyNames(json::parse(built.bytes.toStdString()));
    EXPECT_EQ(written.size(), static_cast<std::size_t>(c.expected.size())) << c.what;
    for (const std::string &name : written) {
      EXPECT_TRUE(c.expected.contains(QString::fromStdString(name))) << c.what << ": " << name;
    }
  }
}

// A proxy rule names its node by the node's own name; the line must name that
// node as the document does, never a built-in outbound or another node.
TEST(YamlBuilderProcessRules, TargetsResolveThroughTheNode) {
  YamlBuilder::Input in = baseInput(builtin(2));
  const QString link = QStringLiteral("trojan://pw@h.example.com:443");
  in.nodes = {node(1, QStringLiteral("DIRECT"), link), node(2, QStringLiteral("REJECT"), link),
              node(3, QStringLiteral("HK"), link),     node(4, QStringLiteral("HK"), link),
              node(5, QStringLiteral("HK #2"), link),  node(6, QStringLiteral("PASS"), link)};
  in.nodeGroups = {group(10, QStringLiteral("HK"), QStringLiteral("url-test"), {3, 4})};
  in.processRoutingEnabled = true;
  const auto proxyRule = [](const char *process, const char *target) {
    return processRule(ProcessRuleAction::proxy, RuleMatchType::processName, QLatin1String(process),
                       QString::fromLatin1(target));
  };
  in.processRules = {proxyRule("a", "DIRECT"),   proxyRule("b", "REJECT"), proxyRule("c", " HK #2 "),
                     proxyRule("d", "HK"),       proxyRule("e", "PASS"),   proxyRule("f", "Auto"),
                     proxyRule("g", "HK #3"),    proxyRule("h", "Nobody"),
                     processRule(ProcessRuleAction::direct, RuleMatchType::processName, QStringLiteral("i"),
                                 QStringLiteral("HK"))};
  const OrderedJson doc = document(in);
  EXPECT_EQ(proxyNames(doc),
            (std::vector<std::string>{"DIRECT #2", "REJECT #2", "HK", "HK #2", "HK #2 #2", "PASS #2"}));
  const auto rules = strings(doc["rules"]);
  const std::vector<std::string> processLines(rules.begin() + 2, rules.begin() + 11);
  EXPECT_EQ(processLines, (std::vector<std::string>{
                              "PROCESS-NAME,a,DIRECT #2", "PROCESS-NAME,b,REJECT #2", "PROCESS-NAME,c,HK #2 #2",
                              "PROCESS-NAME,d,HK", "PROCESS-NAME,e,PASS #2", "PROCESS-NAME,f,Auto",
                              // Names of no node: the main group, never whichever node wears the name now.
                              "PROCESS-NAME,g,Proxy", "PROCESS-NAME,h,Proxy", "PROCESS-NAME,i,DIRECT"}));
}

// The core reads the document as YAML: characters a YAML reader refuses or
// changes are written as escapes, so names and passwords arrive unchanged.
TEST(YamlBuilderDocument, NamesAndPasswordsWithCharactersYamlWouldChangeArriveIntact) {
  for (const char32_t code : {U'\u007f', U'\u0080', U'\u0085', U'\u009f', U'\ufeff', U'\ufffe', U'\uffff'}) {
    const QString odd = QString(QChar(static_cast<char16_t>(code)));
    SCOPED_TRACE(static_cast<unsigned>(code));
    YamlBuilder::Input in = baseInput(builtin(2));
    in.nodes = {node(1, QStringLiteral("n") + odd + QStringLiteral("x"),
                     QStringLiteral("trojan://p%1w@h.example.com:443").arg(QString::fromLatin1(QUrl::toPercentEncoding(odd))))};
    in.nodeGroups.clear();
    const QString text = YamlBuilder::build(in);
    EXPECT_FALSE(text.contains(odd));
    const OrderedJson doc = json::parse(text);
    EXPECT_EQ(doc["proxies"][0]["name"], (QStringLiteral("n") + odd + QStringLiteral("x")).toStdString());
    EXPECT_EQ(doc["proxies"][0]["password"], (QStringLiteral("p") + odd + QStringLiteral("w")).toStdString());
  }
}

// Domains of a DNS choice that are not domain names are left out of the DNS
// policy; the rest of the rule still counts.
TEST(YamlBuilderDns, StoredValuesThatAreNoDomainNamesAreLeftOut) {
  Policy policy;
  policy.rules = {rule(RuleAction::proxy, RuleType::domain, QStringLiteral("keyword:video,ok.test,bad..test"),
                       RuleDnsMode::foreign)};
  const OrderedJson dns = document(baseInput(policy))["dns"]["nameserver-policy"];
  EXPECT_TRUE(dns.contains("ok.test"));
  EXPECT_FALSE(dns.contains("keyword:video"));
  EXPECT_FALSE(dns.contains("bad..test"));
}

} // namespace zarv

namespace zarv {
namespace {

std::string entryRefusal(const Rule &r) {
  try {
    ensureRuleWritable(r);
  } catch (const FormatException &error) {
    return error.message().toStdString();
  }
  return "accepted";
}

std::string importRefusal(const Rule &r) {
  const OrderedJson file = {{"schema", "zarv.policy"},
                            {"version", 1},
                            {"policy", {{"name", "Imported"}, {"rules", OrderedJson::array({r.toJson()})}}}};
  try {
    PolicyConfigCodec::decode(QString::fromStdString(json::dumpPretty(file)));
  } catch (const FormatException &error) {
    return error.message().toStdString();
  }
  return "accepted";
}

} // namespace

// Values and names that reached the document as something other than what
// the user meant. Each row: the input, the lines the document holds besides
// its fixed frame (process lines, then the policy's), the DNS policy keys
// the policy adds, and what saving or importing the policy's rule says.
TEST(YamlBuilderDocument, ValuesAndNamesReachTheCoreAsMeant) {
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  const QString link = QStringLiteral("trojan://pw@h.example.com:443");
  struct Case {
    const char *what;
    std::optional<Rule> rule;
    std::function<void(YamlBuilder::Input &)> setup;
    std::vector<std::string> lines;
    std::vector<std::string> dnsKeys;
    std::string refusal;
  };
  const auto domain = [](const char *value, RuleDnsMode dns = RuleDnsMode::automatic,
                         RuleAction action = RuleAction::proxy) {
    return rule(action, RuleType::domain, QString::fromUtf8(value), dns);
  };
  const auto proxyTo = [](const char *process, const QString &target) {
    return processRule(ProcessRuleAction::proxy, RuleMatchType::processName, QLatin1String(process), target);
  };
  const std::vector<Case> cases = {
      {"names that differ only in a trailing Unicode space are different targets",
       std::nullopt,
       [&](YamlBuilder::Input &in) {
         in.nodes = {node(1, QStringLiteral("JP"), link), node(2, QStringLiteral("JP") + QChar(0x00A0), link),
                     node(3, QStringLiteral("JP") + QChar(0x3000), link)};
         in.processRoutingEnabled = true;
         in.processRules = {proxyTo("a", QStringLiteral("JP")), proxyTo("b", QStringLiteral("JP") + QChar(0x00A0)),
                            proxyTo("c", QStringLiteral("JP") + QChar(0x3000)),
                            // A name no node has exactly still finds its node trimmed.
                            proxyTo("d", QStringLiteral(" JP "))};
       },
       {"PROCESS-NAME,a,JP", "PROCESS-NAME,b,JP #2", "PROCESS-NAME,c,JP #3", "PROCESS-NAME,d,JP"},
       {},
       "accepted"},
      {"the node a target names exactly is left out: never another that trims alike",
       std::nullopt,
       [&](YamlBuilder::Input &in) {
         in.nodes = {node(1, QStringLiteral("JP"), link), node(2, QStringLiteral("JP "), QString())};
         in.processRoutingEnabled = true;
         in.processRules = {proxyTo("a", QStringLiteral("JP "))};
       },
       {"PROCESS-NAME,a,Proxy"},
       {},
       "accepted"},
      {"a regular expression holding a comma", domain(R"(regexp:^a{1,3}\.com$)", RuleDnsMode::automatic,
                                                       RuleAction::block),
       {}, {}, {}, R"(A regular expression in a rule cannot contain a comma: regexp:^a{1,3}\.com$)"},
      {"a comma inside a character class; the next value still counts", domain(R"(regexp:^[a,b]\.test$,ok.test)"),
       {}, {"DOMAIN-SUFFIX,ok.test,Proxy"}, {},
       R"(A regular expression in a rule cannot contain a comma: regexp:^[a,b]\.test$)"},
      {"a line break that makes a second value", domain("line\nMATCH,DIRECT", RuleDnsMode::foreign), {}, {}, {},
       "A rule value cannot contain a line break"},
      {"nothing after the wildcard", domain("*.,ok.test"), {}, {"DOMAIN-SUFFIX,ok.test,Proxy"}, {},
       "A domain is missing after the wildcard: *."},
      {"a leading dot means the name and its subdomains", domain(".example.com"), {},
       {"DOMAIN-SUFFIX,example.com,Proxy"}, {}, "accepted"},
      {"internationalised names in rules and DNS keys",
       domain("*.例子.测试,例子.测试", RuleDnsMode::foreign), {},
       {"DOMAIN-SUFFIX,xn--fsqu00a.xn--0zwm56d,Proxy", "DOMAIN-SUFFIX,xn--fsqu00a.xn--0zwm56d,Proxy"},
       {"*.xn--fsqu00a.xn--0zwm56d", "xn--fsqu00a.xn--0zwm56d"}, "accepted"},
      {"an exact internationalised name", domain("full:Bücher.example"), {}, {"DOMAIN,xn--bcher-kva.example,Proxy"},
       {}, "accepted"},
      {"a name that has no ASCII form", domain("例 子.测试"), {}, {}, {}, "Not a valid domain name: 例 子.测试"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    YamlBuilder::Input in = baseInput(Policy());
    in.nodeGroups.clear();
    in.processRules.clear();
    if (c.rule) {
      in.policy.rules = {*c.rule};
    }
    if (c.setup) {
      c.setup(in);
    }
    const OrderedJson doc = document(in);
    const auto rules = strings(doc["rules"]);
    const auto boundary = std::find(rules.begin(), rules.end(), "GEOSITE,private,DIRECT");
    ASSERT_NE(boundary, rules.end());
    std::vector<std::string> lines(rules.begin() + 2, boundary);
    // Past the private and Telegram blocks; the closing "MATCH,Proxy" is the writer's own.
    lines.insert(lines.end(), boundary + 30, rules.end() - 1);
    EXPECT_EQ(lines, c.lines);
    std::vector<std::string> keys;
    const OrderedJson &nameservers = doc["dns"]["nameserver-policy"];
    for (auto it = std::next(nameservers.begin(), 2); it != nameservers.end(); ++it) {
      keys.push_back(it.key());
    }
    EXPECT_EQ(keys, c.dnsKeys);
    if (c.rule) {
      EXPECT_EQ(entryRefusal(*c.rule), c.refusal);
      EXPECT_EQ(importRefusal(*c.rule), c.refusal);
    }
  }
}

} // namespace zarv
