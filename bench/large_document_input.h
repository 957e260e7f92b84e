/*
 * Fills one YamlBuilder::Input in memory, with names, links and options computed from loop
 * counters rather than read or drawn at random. Nodes come first, because the groups, the front
 * proxy and the process rules then refer to them by id or name. Those references are plain numbers
 * and strings, so changing the node numbering or naming means changing them too.
 */
#pragma once

// The large configuration-document scope the document benchmarks build:
// 10,000 nodes of mixed schemes, 20 node groups, 5,000 policy rules and 200
// process rules.
#include "features/policy/services/yaml_builder.h"

#include <QString>

namespace zarv::bench {

inline QString linkFor(int i) {
  const QString host = QStringLiteral("n%1.example.com").arg(i);
  switch (i % 4) {
  case 0:
    return QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@%1:443?encryption=none&security=reality&"
                          "sni=www.example.com&fp=chrome&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw&sid=6b&"
                          "type=tcp&flow=xtls-rprx-vision#n")
        .arg(host);
  case 1:
    return QStringLiteral("trojan://pw%2@%1:8443?sni=%1#n").arg(host).arg(i);
  case 2:
    return QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ=@%1:8388#n").arg(host);
  default:
    return QStringLiteral("hy2://pw@%1:443?sni=%1&obfs=salamander").arg(host);
  }
}

inline YamlBuilder::Input largeInput() {
  YamlBuilder::Input in;
  in.secret = QStringLiteral("bench-secret");
  in.speedTestPort = 41001;
  in.sourceGeoPort = 41002;
  for (int i = 0; i < 10000; ++i) {
    Node node;
    node.id = i + 1;
    // Nodes 1, 2501, 5001 and 7501 are all "Node 0"; as 2500 divides by 4, they share a scheme
    // too.
    node.name = QStringLiteral("Node %1").arg(i % 2500); // repeated names get numbered
    node.link = linkFor(i);
    in.nodes.append(node);
  }
  for (int g = 0; g < 20; ++g) {
    NodeGroup group;
    // Starts above the highest node id, 10000, so group and node ids never overlap.
    group.id = 100000 + g;
    group.name = QStringLiteral("Group %1").arg(g);
    group.strategy = g % 2 ? NodeGroupStrategy::fallback : NodeGroupStrategy::leastPing;
    for (int m = 0; m < 50; ++m) {
      // Groups take consecutive, separate runs: group 0 has nodes 1 to 50, group 19 has 951 to
      // 1000.
      group.nodeIds.append(g * 50 + m + 1);
    }
    group.healthCheckUrl = QStringLiteral("https://probe.example.com/generate_204");
    in.nodeGroups.append(group);
  }
  // first() needs a non-empty list, so this must follow the loop.
  in.selectedGroup = in.nodeGroups.first();
  in.frontProxyNodeId = 9999;
  in.policy.name = QStringLiteral("Large");
  for (int r = 0; r < 5000; ++r) {
    // The cast depends on the declared order of RuleType.
    const RuleType type = static_cast<RuleType>(r % 5); // geosite .. process
    const QString value = type == RuleType::ip ? QStringLiteral("10.%1.0.0/16").arg(r % 256)
                                               : QStringLiteral("v%1.example,w%1.example").arg(r);
    // The divisors share no factor, so the options fall in shifting combinations: r = 21 is direct
    // with foreign DNS, r = 22 proxy with UDP.
    in.policy.rules.append(Rule::make(r % 3 ? RuleAction::proxy : RuleAction::direct, type, value,
                                      r % 7 == 0 ? RuleDnsMode::foreign : RuleDnsMode::automatic, std::nullopt,
                                      r % 11 == 0 ? RuleNetwork::udp : RuleNetwork::any,
                                      r % 13 == 0 ? QStringLiteral("80,443") : QString()));
  }
  in.policy.rules.append(Rule::make(RuleAction::proxy, RuleType::match, QString()));
  in.processRoutingEnabled = true;
  for (int p = 0; p < 200; ++p) {
    in.processRules.append(ProcessRule::make(ProcessRuleAction::proxy, QString(), std::nullopt, std::nullopt,
                                             RuleMatchType::processName, QStringLiteral("app%1").arg(p),
                                             QStringLiteral("Node %1").arg(p)));
  }
  return in;
}

} // namespace zarv::bench
