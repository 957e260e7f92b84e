#pragma once

// The home page's pickers without their dialogs: each picker's precondition
// (a message instead of a dialog), what its dialog opens with, the node
// picker's sections and search, and the row texts of the other pickers.

#include "features/nodes/models/node.h"
#include "features/node_groups/models/node_group.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/providers/node_list_view.h"
#include "features/policy/models/policy.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

// A picker to open, or the message shown instead.
struct NodePickerRequest {
  std::optional<QString> message;
  QList<Node> nodes;
  QList<NodeSubscription> subscriptions;
  std::optional<qint64> selectedId;
  bool frontProxyMode = false;
  // Only nodes that passed a test can be switched to: when none has but
  // some could (untested, or failed their last test), the message says so
  // and these are the nodes to test.
  QList<qint64> nodesToTest;
};
// The nodes available for switching, fastest first.
// The candidates come with the published list, sorted on a worker.
NodePickerRequest nodePickerRequest(const NodeListView &nodes, const QList<NodeSubscription> &subscriptions,
                                    std::optional<qint64> currentNodeId, const QString &language);
// The available nodes other than the current node and the current group's
// members; it opens also when none is left.
NodePickerRequest frontProxyPickerRequest(const NodeListView &nodes, const QList<NodeSubscription> &subscriptions,
                                          const std::optional<Node> &currentNode,
                                          const std::optional<NodeGroup> &currentGroup,
                                          std::optional<qint64> frontProxyNodeId, const QString &language);

struct GroupPickerRequest {
  std::optional<QString> message;
  QList<NodeGroup> groups;
  std::optional<qint64> selectedGroupId;
};
GroupPickerRequest groupPickerRequest(const QList<NodeGroup> &groups, std::optional<qint64> currentGroupId,
                                      const QString &language);

struct PolicyPickerRequest {
  std::optional<QString> message;
  QList<Policy> policies;
  std::optional<qint64> activePolicyId;
};
// Saved policies with at least one rule, in list order.
PolicyPickerRequest policyPickerRequest(const QList<Policy> &policies, const std::optional<Policy> &activePolicy,
                                        const QString &language);

// One entry of the node picker's list: a section header or a node.
struct NodePickerEntry {
  bool header = false;
  QString title;    // header: the section title; node: its name
  QString subtitle; // node: "<protocol> · <server>"
  int count = 0;    // header: matching nodes of the section
  QString key;      // element name: "node-picker-source-<id|mine>" or "node-picker-node-<id>"
  std::optional<Node> node;
};

// The node picker's whole list, made once when it opens: sections (own
// nodes, then each subscription in list order, each node under the first
// subscription that lists it), and beside each node the lower-cased text a
// search is matched against. Names, servers and subscription names enter as
// the picker shows them (a stored name as its bounded prefix), so that a
// name of any stored length costs what a short one does, and what is found
// is what can be seen and typed.
struct NodePickerSource {
  struct Section {
    NodePickerEntry header;
    QList<NodePickerEntry> nodes;
    QStringList haystacks; // one per node, lower-cased
  };
  QList<Section> sections;
};
NodePickerSource nodePickerSource(const QList<Node> &nodes, const QList<NodeSubscription> &subscriptions,
                                  const QString &language);
// The sections narrowed by the query's tokens (case and blanks aside).
QList<NodePickerEntry> nodePickerEntries(const NodePickerSource &source, const QString &query);
QList<NodePickerEntry> nodePickerEntries(const QList<Node> &nodes, const QList<NodeSubscription> &subscriptions,
                                         const QString &query, const QString &language);
// Enter in the search field: the node when exactly one section with exactly
// one node is left.
std::optional<Node> nodePickerSubmitChoice(const QList<NodePickerEntry> &entries);
// The text of an empty list.
QString nodePickerEmptyText(bool frontProxyMode, bool noNodes, const QString &language);
QString nodePickerTitle(bool frontProxyMode, const QString &language);
// The question offering the test when no node has passed one: title, text
// (with the number of nodes) and the button.
struct NodeTestOffer {
  QString title;
  QString text;
  QString confirm;
};
NodeTestOffer nodeTestOffer(int count, const QString &language);
// "Testing <n> nodes…", and the answer when none of them passed.
QString nodeTestRunningText(int count, const QString &language);
QString nodeTestNonePassedText(const QString &language);

// "<strategy> · <n> nodes", counting the members found in the node list.
QString groupPickerSubtitle(const NodeGroup &group, const NodeListView &nodes, const QString &language);
// The description, or "<n> rules" when it is empty.
QString policyPickerSubtitle(const Policy &policy, const QString &language);
// "<n> nodes".
QString subscriptionPickerSubtitle(const NodeSubscription &subscription, const QString &language);
QString nodeGroupStrategyText(NodeGroupStrategy strategy, const QString &language);

} // namespace zarv
