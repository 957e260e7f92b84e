// The exit check's delay tests against a scripted controller on 127.0.0.1:
// the probe through the selected group, and, when it fails and an automatic
// group is on the chain, that group's test, the members it left out reported
// as 0, and the one further probe a live member earns.
#include "base/async/async.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/proxy_egress_check.h"
#include "mihomo/proxy_egress_target.h"
#include "support/fake_controller.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

namespace zarv {
namespace {

using test::FakeAnswer;
using test::FakeController;
using test::FakeRequest;

// One scripted answer: a delay above 0, or a refusal of the test.
FakeAnswer delayAnswer(int delay) {
  if (delay > 0) {
    return FakeAnswer{200, QByteArray(R"({"delay":)") + QByteArray::number(delay) + "}"};
  }
  return FakeAnswer{503, R"({"message":"An error occurred in the delay test"})"};
}

TEST(ProxyEgressCheck, TheGroupTestAndTheSecondProbeFollowTheFirstProbesFailure) {
  const QString probeUrl = QStringLiteral("http://probe.test/generate_204");
  struct Case {
    const char *name;
    bool autoGroup;
    int firstProbe;
    // The group test's answer body; none: 504, no member answered.
    std::optional<QByteArray> groupAnswer;
    int secondProbe;
    // The check stops being current right after the group test.
    bool staleAfterGroup;
    bool expected;
    QStringList paths;
    std::optional<QMap<QString, int>> recorded;
  };
  const QString probe = QStringLiteral("/proxies/Proxy/delay");
  const QString group = QStringLiteral("/group/Auto/delay");
  const std::vector<Case> cases{
      {"the first probe passes", true, 80, std::nullopt, 0, false, true, {probe}, std::nullopt},
      {"no automatic group on the chain", false, -1, std::nullopt, 0, false, false, {probe}, std::nullopt},
      {"a live member and a passing second probe", true, -1, QByteArray(R"({"node-a":50})"), 70, false, true,
       {probe, group, probe}, QMap<QString, int>{{QStringLiteral("node-a"), 50}, {QStringLiteral("node-b"), 0}}},
      {"a live member and a failing second probe", true, -1, QByteArray(R"({"node-b":40})"), -1, false, false,
       {probe, group, probe}, QMap<QString, int>{{QStringLiteral("node-a"), 0}, {QStringLiteral("node-b"), 40}}},
      {"no member answered", true, -1, std::nullopt, 70, false, false, {probe, group},
       QMap<QString, int>{{QStringLiteral("node-a"), 0}, {QStringLiteral("node-b"), 0}}},
      {"a newer operation began during the group test", true, -1, QByteArray(R"({"node-a":50})"), 70, true, false,
       {probe, group}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int probes = 0;
    bool current = true;
    FakeController core([&](const FakeRequest &request) {
      const QString path = QUrl(QString::fromLatin1(request.target)).path();
      if (path == group) {
        current = !c.staleAfterGroup;
        return c.groupAnswer ? FakeAnswer{200, *c.groupAnswer} : FakeAnswer{504, R"({"message":"Timeout"})"};
      }
      return delayAnswer(++probes == 1 ? c.firstProbe : c.secondProbe);
    });
    MihomoControllerApi api(core.port(), QStringLiteral("secret"));
    ProxyEgressTarget target;
    target.group = QStringLiteral("Proxy");
    target.url = probeUrl;
    target.chainKey = QStringLiteral("Proxy|Auto|node-a");
    target.leaf = QStringLiteral("node-a");
    if (c.autoGroup) {
      target.autoGroup = QStringLiteral("Auto");
      target.autoMembers = {QStringLiteral("node-a"), QStringLiteral("node-b")};
    }
    std::optional<QMap<QString, int>> recorded;
    QString recordedUrl;
    const GroupDelayCallback onGroupDelay = [&](QMap<QString, int> delays, QString url) -> QCoro::Task<void> {
      recorded = delays;
      recordedUrl = url;
      co_return;
    };
    const bool passed = waitForTask(checkProxyEgress(api, target, [&current] { return current; }, onGroupDelay));

    EXPECT_EQ(passed, c.expected);
    QStringList paths;
    for (const FakeRequest &request : core.requests()) {
      const QUrl url(QString::fromLatin1(request.target));
      paths << url.path();
      // Every test probes the group's own URL.
      EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), probeUrl);
    }
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(recorded, c.recorded);
    if (recorded) {
      EXPECT_EQ(recordedUrl, probeUrl);
    }
  }
}

} // namespace
} // namespace zarv
