/*
 * Prepares what the home page's pickers open with and show, as plain values computed from the
 * lists passed in. A request function either sets a message and returns early or fills in the
 * choices and the current selection, so a caller looks at the message first. The node picker works
 * in two steps: nodePickerSource() builds sections with a search text beside each node, then
 * nodePickerEntries() filters them for a query into one flat list, which nodePickerSubmitChoice()
 * can read. The other functions supply titles, subtitles and notices in the given language.
 */
#include "features/home/providers/home_pickers.h"

#include "features/nodes/models/node_name.h"

#include "base/i18n/app_i18n.h"
#include "base/text/bounded_text.h"
#include "base/i18n/user_message.h"
#include "features/nodes/providers/nodes_filter.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zarv {

namespace {

const QString kDot = QStringLiteral(" · ");

// A section without a subscription holds the user's own nodes.
QString sourceTitle(const NodeGroupMemberSection &section, const QString &language) {
  if (!section.subscription) {
    return pickUtf8(language, "My nodes", "我的节点");
  }
  return pickUtf8(language, "Subscriptions", "订阅节点") + kDot + shownName(section.subscription->name);
}

} // namespace

NodePickerRequest nodePickerRequest(const NodeListView &nodes, const QList<NodeSubscription> &subscriptions,
                                    std::optional<qint64> currentNodeId, const QString &language) {
  NodePickerRequest request;
  request.nodes = nodes.switchCandidates();
  if (request.nodes.isEmpty()) {
    for (const Node &node : nodes.nodes()) {
      // Expired and disabled nodes stay out whatever a test says.
      if (node.status != NodeStatus::expired && node.status != NodeStatus::disabled) {
        request.nodesToTest.append(node.id);
      }
    }
    // Three cases are told apart: no nodes at all, some worth testing, and only expired or
    // disabled ones. With one disabled node and two that are neither, nodesToTest has two ids and
    // the message offers to test 2 nodes.
    if (nodes.isEmpty()) {
      request.message = pickUtf8(language, "Add a node first", "请先添加节点");
    } else if (!request.nodesToTest.isEmpty()) {
      request.message = nodeTestOffer(static_cast<int>(request.nodesToTest.size()), language).text;
    } else {
      request.message = pickUtf8(language, "The current exit has no available nodes", "当前出口没有可用节点");
    }
    return request;
  }
  request.subscriptions = subscriptions;
  request.selectedId = currentNodeId;
  return request;
}

// Unlike nodePickerRequest(), this sets no message when no node is left; the list opens empty and
// nodePickerEmptyText() has the wording for it.
NodePickerRequest frontProxyPickerRequest(const NodeListView &nodes, const QList<NodeSubscription> &subscriptions,
                                          const std::optional<Node> &currentNode,
                                          const std::optional<NodeGroup> &currentGroup,
                                          std::optional<qint64> frontProxyNodeId, const QString &language) {
  NodePickerRequest request;
  request.frontProxyMode = true;
  if (!currentNode && !currentGroup) {
    request.message = pickUtf8(language, "Select an outlet first", "请先选择出口");
    return request;
  }
  // Node and group exclusions add up when both are given: current node 4 and group members 4 and 7
  // leave out 4 and 7.
  QSet<qint64> excluded;
  if (currentNode) {
    excluded.insert(currentNode->id);
  }
  if (currentGroup) {
    for (qint64 id : currentGroup->nodeIds) {
      excluded.insert(id);
    }
  }
  for (const Node &node : nodes.switchCandidates()) {
    if (!excluded.contains(node.id)) {
      request.nodes.append(node);
    }
  }
  request.subscriptions = subscriptions;
  request.selectedId = frontProxyNodeId;
  return request;
}

GroupPickerRequest groupPickerRequest(const QList<NodeGroup> &groups, std::optional<qint64> currentGroupId,
                                      const QString &language) {
  GroupPickerRequest request;
  if (groups.isEmpty()) {
    request.message = pickUtf8(language, "Create a node group first", "请先创建节点组");
    return request;
  }
  request.groups = groups;
  request.selectedGroupId = currentGroupId;
  return request;
}

PolicyPickerRequest policyPickerRequest(const QList<Policy> &policies, const std::optional<Policy> &activePolicy,
                                        const QString &language) {
  PolicyPickerRequest request;
  for (const Policy &policy : policies) {
    if (policy.id && !policy.rules.isEmpty()) {
      request.policies.append(policy);
    }
  }
  if (request.policies.isEmpty()) {
    request.message = pickUtf8(language, "No available policies", "当前没有可用策略");
    return request;
  }
  // The id is passed on even when the active policy was filtered out above, for instance because
  // it has no rules, so it may match none of the listed policies.
  request.activePolicyId = activePolicy ? activePolicy->id : std::nullopt;
  return request;
}

// The haystacks and nodes of a section are appended in the same loop, one each per node. That
// order must be kept, since nodePickerEntries() pairs them by index.
NodePickerSource nodePickerSource(const QList<Node> &nodes, const QList<NodeSubscription> &subscriptions,
                                  const QString &language) {
  NodePickerSource source;
  for (const NodeGroupMemberSection &section :
       nodeGroupMemberSections(nodes, subscriptions, NodeGroupMemberSort::original)) {
    // Sections without nodes are dropped, so each stored section has at least one node under its
    // header.
    if (section.nodes.isEmpty()) {
      continue;
    }
    const QString title = sourceTitle(section, language);
    const QString lowerTitle = title.toLower();
    const QString id = section.subscription ? QString::number(section.subscription->id) : QStringLiteral("mine");
    NodePickerSource::Section out;
    out.header = NodePickerEntry{true, title, QString(), 0, QStringLiteral("node-picker-source-") + id, std::nullopt};
    out.nodes.reserve(section.nodes.size());
    out.haystacks.reserve(section.nodes.size());
    for (const Node &node : section.nodes) {
      const QString name = shownName(node.name);
      const QString server = shownName(node.server);
      // The section title is part of each node's search text, so typing a subscription's name
      // finds all its nodes. A node named Tokyo on port 443 under "My nodes" is found by "tokyo
      // 443" as well as by "my tokyo".
      out.haystacks.append(QStringList{name, server, QString::number(node.port), key(node.protocol),
                                       label(node.protocol), shownName(node.country)}
                               .join(QLatin1Char(' '))
                               .toLower() +
                           QLatin1Char(' ') + lowerTitle);
      out.nodes.append(NodePickerEntry{false, isolatedName(node.name), label(node.protocol) + kDot + server, 0,
                                       QStringLiteral("node-picker-node-%1").arg(node.id), node});
    }
    source.sections.append(std::move(out));
  }
  return source;
}

QList<NodePickerEntry> nodePickerEntries(const NodePickerSource &source, const QString &query) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // A query longer than anything searched cannot match; it is not lower-cased whole.
  const QStringList tokens = shownName(query).toLower().trimmed().split(blanks, Qt::SkipEmptyParts);
  QList<NodePickerEntry> entries;
  for (const NodePickerSource::Section &section : source.sections) {
    QList<NodePickerEntry> matches;
    for (qsizetype i = 0; i < section.nodes.size(); ++i) {
      const QString &haystack = section.haystacks.at(i);
      // Each token must occur somewhere in the text, in any order and also inside a word: "443
      // tok" finds Tokyo on port 443.
      const bool all = std::all_of(tokens.cbegin(), tokens.cend(),
                                   [&haystack](const QString &token) { return haystack.contains(token); });
      if (all) {
        matches.append(section.nodes.at(i));
      }
    }
    if (matches.isEmpty()) {
      continue;
    }
    // The header is copied because the source serves later queries too; only the copy gets the
    // count of matches. A section of 12 nodes with 3 matches shows 3.
    NodePickerEntry header = section.header;
    header.count = static_cast<int>(matches.size());
    entries.append(header);
    entries.append(matches);
  }
  return entries;
}

// Builds the whole source for a single query. A caller that searches repeatedly should keep a
// source and use the other overload.
QList<NodePickerEntry> nodePickerEntries(const QList<Node> &nodes, const QList<NodeSubscription> &subscriptions,
                                         const QString &query, const QString &language) {
  return nodePickerEntries(nodePickerSource(nodes, subscriptions, language), query);
}

// Two entries can only be one header and its node, because nodePickerEntries() puts a header
// before each section and leaves out sections without matches. Two sections with one match each
// make four entries and give no choice.
std::optional<Node> nodePickerSubmitChoice(const QList<NodePickerEntry> &entries) {
  if (entries.size() == 2 && entries.first().header && entries.last().node) {
    return entries.last().node;
  }
  return std::nullopt;
}

// Only the front proxy picker needs a text for having no nodes at all: nodePickerRequest() returns
// a message instead of an empty list.
QString nodePickerEmptyText(bool frontProxyMode, bool noNodes, const QString &language) {
  if (frontProxyMode && noNodes) {
    return pickUtf8(language, "No other node is available as a front proxy.", "没有可作为前置代理的其他节点");
  }
  return pickUtf8(language, "No matches", "没有匹配项");
}

QString nodePickerTitle(bool frontProxyMode, const QString &language) {
  return frontProxyMode ? pickUtf8(language, "Set front proxy", "设置前置代理") : pickUtf8(language, "Select node", "切换节点");
}

// nodePickerRequest() uses the text of this offer as its message, so the two stay the same.
NodeTestOffer nodeTestOffer(int count, const QString &language) {
  NodeTestOffer offer;
  offer.title = pickUtf8(language, "No node has passed a test yet", "还没有检测通过的节点");
  offer.text = pickUtf8(language, "Only nodes that passed a test can be chosen here. Test your %1 nodes now?",
                        "这里只能选择检测通过的节点。现在检测这 %1 个节点吗？")
                   .arg(count);
  offer.confirm = pickUtf8(language, "Test all", "测试全部");
  return offer;
}

QString nodeTestRunningText(int count, const QString &language) {
  return pickUtf8(language, "Testing %1 nodes…", "正在检测 %1 个节点…").arg(count);
}

QString nodeTestNonePassedText(const QString &language) {
  return pickUtf8(language, "No node passed the test. Check the nodes on the Nodes page.",
                  "没有节点通过检测，请在节点页面查看。");
}

// Lowest latency is also the answer for a value outside the enumerators, since the final return
// stands after the switch.
QString nodeGroupStrategyText(NodeGroupStrategy strategy, const QString &language) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return pickUtf8(language, "Fallback", "主备切换");
  case NodeGroupStrategy::loadBalance:
    return pickUtf8(language, "Load balance", "负载均衡");
  case NodeGroupStrategy::leastPing:
    break;
  }
  return pickUtf8(language, "Lowest latency", "最快延迟");
}

QString groupPickerSubtitle(const NodeGroup &group, const NodeListView &nodes, const QString &language) {
  return nodeGroupStrategyText(group.strategy, language) + kDot + pickPlural(nodes.resolve(group.nodeIds).size(), QStringLiteral("%n node|%n nodes"), language, QStringLiteral("%n 个节点"));
}

QString policyPickerSubtitle(const Policy &policy, const QString &language) {
  if (!policy.description.isEmpty()) {
    return policy.description;
  }
  return pickPlural(policy.rules.size(), QStringLiteral("%n rule|%n rules"), language, QStringLiteral("%n 条规则"));
}

// Counts the ids the subscription lists without looking them up, whereas groupPickerSubtitle()
// counts only members that are found in the node list.
QString subscriptionPickerSubtitle(const NodeSubscription &subscription, const QString &language) {
  return pickPlural(subscription.nodeIds.size(), QStringLiteral("%n node|%n nodes"), language, QStringLiteral("%n 个节点"));
}

} // namespace zarv
