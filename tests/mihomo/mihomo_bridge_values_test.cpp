// The pure parts of the core bridge: state copies, the TUN comparison, the
// process-rule splice, the exit chain and the exit's traffic counter.
#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_state.h"
#include "mihomo/process_rule_splice.h"
#include "mihomo/proxy_egress_target.h"
#include "mihomo/proxy_traffic_activity.h"
#include "mihomo/tun_runtime_match.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using namespace std::chrono_literals;

OrderedJson j(const char *text) { return json::parse(std::string(text)); }

TEST(MihomoStateTest, CopyWithKeepsClearsAndNeverSetsProtection) {
  MihomoState::Changes failing;
  failing.errorMessage = QStringLiteral("代理出口检测失败");
  failing.egressFailed = true;
  failing.connectedSince = QDateTime::currentDateTime();
  failing.version = QStringLiteral("v1");
  // None of the four changes set here concerns protection, so the copy must leave it off and must
  // not infer it from the recovering status or the egress failure.
  const MihomoState recovering = MihomoState::initial().copyWith(MihomoStatus::recovering, failing);
  EXPECT_TRUE(recovering.egressFailed);
  EXPECT_FALSE(recovering.protectionActive);

  // With no changes passed, only the status is taken from the call. An unset field means "keep",
  // so the error text and the version carry over.
  const MihomoState kept = recovering.copyWith(MihomoStatus::recovering);
  EXPECT_EQ(kept.errorMessage, failing.errorMessage);
  EXPECT_EQ(kept.version, QStringLiteral("v1"));

  MihomoState::Changes restored;
  restored.clearError = true;
  restored.egressFailed = true; // clearError wins
  // Clearing the error removes the text and the egress flag together. connectedSince is not
  // mentioned in these changes and therefore survives from the recovering state.
  const MihomoState connected = recovering.copyWith(MihomoStatus::connected, restored);
  EXPECT_FALSE(connected.errorMessage.has_value());
  EXPECT_FALSE(connected.egressFailed);
  EXPECT_TRUE(connected.connectedSince.has_value());

  // Since an unset connectedSince means "keep", removing the time needs a flag of its own.
  MihomoState::Changes stopped;
  stopped.clearConnectedSince = true;
  EXPECT_FALSE(connected.copyWith(MihomoStatus::error, stopped).connectedSince.has_value());
  EXPECT_EQ(mihomoStatusName(MihomoStatus::disconnecting), QStringLiteral("disconnecting"));
}

TEST(TunRuntimeMatchTest, ComparesTheRequestedKeysOnly) {
  struct Case {
    const char *requested;
    const char *running;
    bool matches;
  };
  // A missing "enable" counts as off on both sides, so an empty request matches a null runtime.
  // Keys present only in the running block are ignored. A requested false matches an absent key,
  // as with strict-route, but a requested true or a device name does not. A differing "stack" is
  // not held against the match: gvisor against system still passes.
  const std::vector<Case> cases = {
      {R"({})", R"(null)", true},
      {R"({"enable":true})", R"(null)", false},
      {R"({"enable":false})", R"({"enable":true})", false},
      {R"({})", R"({"enable":false,"device":"x"})", true},
      {R"({"enable":true,"device":"Zarv","auto-route":true})", R"({"enable":true,"device":"Zarv","auto-route":true})", true},
      {R"({"enable":true,"device":"Zarv"})", R"({"enable":true,"device":"utun"})", false},
      {R"({"enable":true,"strict-route":true})", R"({"enable":true})", false},
      {R"({"enable":true,"strict-route":false})", R"({"enable":true})", true},
      {R"({"enable":true,"device":"Zarv"})", R"({"enable":true})", false},
      {R"({"enable":true,"stack":"gvisor"})", R"({"enable":true,"stack":"system"})", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tunRuntimeMatches(j(c.requested), j(c.running)), c.matches) << c.requested << " vs " << c.running;
  }
  // These two helpers take the whole configuration, not its "tun" block. A "tun" that is not an
  // object, or a root that is not one, counts as no request instead of raising an error.
  EXPECT_TRUE(tunRequested(j(R"({"tun":{"enable":true}})")));
  EXPECT_FALSE(tunRequested(j(R"({"tun":"on"})")));
  EXPECT_EQ(requestedTun(j(R"([1])")), OrderedJson::object());
}

TEST(ProcessRuleSpliceTest, ReplacesEverythingBeforeTheFixedBlock) {
  const OrderedJson rules = j(R"(["PROCESS-NAME,mihomo.exe,DIRECT","PROCESS-NAME,mihomo,DIRECT","PROCESS-NAME,A,Proxy",
                                  "GEOSITE,private,DIRECT","MATCH,Proxy"])");
  // The two DIRECT rules for the core's own process stay first and "GEOSITE,private,DIRECT" starts
  // the fixed block. What lies between them is replaced: the rule for A goes and the one for B
  // takes its place.
  EXPECT_EQ(mergeProcessRuleOverrides(rules, {QStringLiteral("PROCESS-NAME,B,DIRECT")}),
            j(R"(["PROCESS-NAME,mihomo.exe,DIRECT","PROCESS-NAME,mihomo,DIRECT","PROCESS-NAME,B,DIRECT",
                  "GEOSITE,private,DIRECT","MATCH,Proxy"])"));
  // An empty override list still removes the old process rules, so A does not linger after the
  // last override is deleted.
  EXPECT_EQ(mergeProcessRuleOverrides(rules, {}),
            j(R"(["PROCESS-NAME,mihomo.exe,DIRECT","PROCESS-NAME,mihomo,DIRECT","GEOSITE,private,DIRECT","MATCH,Proxy"])"));

  // The first list lacks the GEOSITE rule and the second lacks the mihomo.exe rule. Without both
  // boundaries the splice throws and does not guess a position.
  for (const char *broken : {R"(["PROCESS-NAME,mihomo.exe,DIRECT","PROCESS-NAME,mihomo,DIRECT","MATCH,Proxy"])",
                             R"(["PROCESS-NAME,mihomo,DIRECT","GEOSITE,private,DIRECT"])"}) {
    try {
      mergeProcessRuleOverrides(j(broken), {});
      ADD_FAILURE() << broken;
    } catch (const FormatException &error) {
      EXPECT_EQ(error.message(), QStringLiteral("当前 Mihomo 配置缺少进程规则边界"));
    }
  }
}

TEST(ProxyEgressTargetTest, FollowsTheChoicesToTheExit) {
  // The 7 among the members is not a text and must be left out of autoMembers.
  const OrderedJson document = j(R"({"proxy-groups":[{"name":"Proxy","type":"select","proxies":["Auto"]},
      {"name":"Auto","type":"url-test","proxies":["node-a","node-b",7]}]})");
  const OrderedJson proxies = j(R"({"Proxy":{"now":"Auto"},"Auto":{"now":"node-a"},"node-a":{"type":"Socks5"}})");
  // The walk goes from Proxy to Auto and on to node-a, which has no "now" and is therefore the
  // leaf. Auto has no "url" of its own, so the default probe address is used.
  const ProxyEgressTarget target =
      ProxyEgressTarget::resolve(document, {{QStringLiteral("Proxy"), QStringLiteral("Auto")}}, proxies);
  EXPECT_EQ(target.group, QStringLiteral("Proxy"));
  EXPECT_EQ(target.chainKey, QStringLiteral("Proxy|Auto|node-a"));
  EXPECT_EQ(target.leaf, QStringLiteral("node-a"));
  EXPECT_EQ(target.autoGroup, QStringLiteral("Auto"));
  EXPECT_EQ(target.autoMembers, (QStringList{QStringLiteral("node-a"), QStringLiteral("node-b")}));
  EXPECT_EQ(target.url, defaultNodeProbeUrl());

  // A loop ends the walk at the name seen again; a group's own "url" wins.
  const OrderedJson looping = j(R"({"proxy-groups":[{"name":"A","type":"fallback","url":"http://probe.test/204"}]})");
  // Proxy leads to A, A to B, and B back to A. The repeated name is not added to the key, which
  // stays Proxy|A|B, yet it is reported as the leaf.
  const ProxyEgressTarget loop = ProxyEgressTarget::resolve(
      looping, {{QStringLiteral("Proxy"), QStringLiteral("A")}}, j(R"({"A":{"now":"B"},"B":{"now":"A"}})"));
  EXPECT_EQ(loop.chainKey, QStringLiteral("Proxy|A|B"));
  EXPECT_EQ(loop.leaf, QStringLiteral("A"));
  EXPECT_EQ(loop.url, QStringLiteral("http://probe.test/204"));
  // Without a selection there is no starting point, even though the runtime proxies name a current
  // choice for Proxy.
  EXPECT_THROW(ProxyEgressTarget::resolve(document, {}, proxies), ArgumentError);
}

TEST(ProxyTrafficActivityTest, OnlyAGrowingCounterOfTheSameRunAndChainCounts) {
  ProxyEgressTarget target;
  target.chainKey = QStringLiteral("Proxy|node-a");
  target.leaf = QStringLiteral("node-a");
  // Builds a connections answer with one outbound, so that each step below varies only the session
  // and the download counter.
  auto block = [](const char *session, int download) {
    OrderedJson answer = OrderedJson::object();
    answer["zarvTraffic"] = {{"version", 1},
                             {"session", session},
                             {"outbounds", {{"node-a", {{"upload", 0}, {"download", download}}}}}};
    return answer;
  };
  const QDateTime t0 = QDateTime::currentDateTimeUtc();
  ProxyTrafficActivity activity;
  // The 60 seconds passed to each call limit the age of the previous observation. Every call here
  // also replaces the baseline that the next one is compared with, including calls that return
  // false.
  EXPECT_FALSE(activity.observe(block("s1", 100), target, t0, 60s)); // the first observation
  EXPECT_TRUE(activity.observe(block("s1", 150), target, t0.addSecs(30), 60s));
  EXPECT_FALSE(activity.observe(block("s1", 150), target, t0.addSecs(60), 60s)); // frozen
  EXPECT_FALSE(activity.observe(block("s2", 500), target, t0.addSecs(90), 60s)); // a new core run
  // The counter grew from 500 to 900, but 110 seconds have passed since the previous observation.
  // The 900 is still stored, which is why 901 ten seconds later counts.
  EXPECT_FALSE(activity.observe(block("s2", 900), target, t0.addSecs(200), 60s)); // too long ago
  EXPECT_TRUE(activity.observe(block("s2", 901), target, t0.addSecs(210), 60s));

  // A block of another version is not merely ignored: it drops the stored baseline, although its
  // counter grew within the time limit.
  OrderedJson otherVersion = block("s2", 1000);
  otherVersion["zarvTraffic"]["version"] = 2;
  EXPECT_FALSE(activity.observe(otherVersion, target, t0.addSecs(220), 60s));
  EXPECT_FALSE(activity.sessionId().has_value()); // cleared

  // Direct and reject exits, matched regardless of the letter case used here, store no baseline at
  // all, so the session stays empty.
  for (const char *exit : {"direct", "REJECT-DROP", "Reject"}) {
    ProxyEgressTarget special = target;
    special.leaf = QString::fromLatin1(exit);
    EXPECT_FALSE(activity.observe(block("s3", 1), special, t0, 60s)) << exit;
    EXPECT_FALSE(activity.sessionId().has_value()) << exit;
  }
}

} // namespace
} // namespace zarv
