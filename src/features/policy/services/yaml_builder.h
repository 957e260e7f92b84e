#pragma once

// Writes the proxy core's complete configuration document: listeners,
// controller, general switches, TUN, DNS, sniffing, proxies from the nodes'
// share links, proxy groups and the ordered rule list. Despite the file name
// the core reads it from ("config.yaml") the text is JSON, which YAML reads.
//
// A pure function of its input: no storage, clock or I/O. The rule list
// always starts with the frame the running core's process-rule update splices
// at: the two self rules, the process rules, then "GEOSITE,private,DIRECT".

#include "features/nodes/models/node.h"
#include "features/node_groups/models/node_group.h"
#include "features/policy/models/policy.h"
#include "mihomo/proxy_listener_settings.h"
#include "features/process_rules/models/process_rule.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

class ProxyEntryCache;

class YamlBuilder {
public:
  struct Input {
    int apiPort = 9090;
    bool tunEnabled = false;
    std::optional<qint64> frontProxyNodeId;
    int mixedPort = 7890;
    QList<NodeGroup> nodeGroups;
    QList<Node> nodes;
    Policy policy;
    bool processRoutingEnabled = false;
    QList<ProcessRule> processRules;
    ProxyListenerSettings proxyListeners;
    // The controller secret of the run; required, so that no other local
    // program can drive the core.
    QString secret;
    std::optional<NodeGroup> selectedGroup;
    std::optional<qint64> selectedNodeId;
    int sourceGeoPort = 0;
    int speedTestPort = 0;
    // Entries of earlier builds; links found there are not parsed again.
    // Optional; the builder adds the links it parsed and drops the unused.
    ProxyEntryCache *entryCache = nullptr;
  };

  // Throws FormatException "没有可用于连接的节点" when no node has a link, the
  // share-link parser's FormatException for a link it cannot read, and
  // ArgumentError for a bad or clashing auxiliary port, bad listener settings
  // or an empty secret.
  // The document as UTF-8 bytes, serialized once, ready for the file.
  static QByteArray buildBytes(const Input &input);
  // The document, and the node each of its proxies belongs to: a node whose
  // link does not convert is left out, so the entries do not pair with the
  // linked nodes by position.
  struct Document {
    QByteArray bytes;
    QHash<QString, qint64> proxyNodeIds; // proxy name in the document -> node id
  };
  static Document buildDocument(const Input &input);
  // The same document as text.
  static QString build(const Input &input);

  // The rule lines of one non-MATCH policy rule; a MATCH rule gives
  // "MATCH,<target>".
  static QStringList policyRuleLines(const Rule &rule);

  // The self rules and the first line of the fixed block: the frame that the
  // running core's process-rule update relies on.
  static QStringList selfRules();
  static QString processRuleBoundary();
  // The URL the groups "Auto" and "Fallback" test with; the same probe the
  // core runtime uses for its delay tests.
  static QString probeUrl();
};

} // namespace zarv
