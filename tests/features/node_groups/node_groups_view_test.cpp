/*
 * Checks the logic behind the node group editor and its member list without any widgets. Small
 * helpers build nodes, subscriptions and languages, and one shared set of three sections feeds the
 * selection, saving and model tests. An editor state starts from a stored group or from defaults,
 * holds its fields as typed text, collects toggled ids in order, and is turned into a group or an
 * error message against the sections of the moment. The list model then flattens the same sections
 * and state into rows.
 */
#include "base/i18n/desktop_locale_scope.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/node_groups/models/node_groups_view.h"
#include "features/node_groups/providers/node_group_member_model.h"
#include "features/nodes/models/node_name.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

Node sectionNode(qint64 id, const QString &country = QString(), int latency = -1) {
  Node n;
  n.id = id;
  n.name = QStringLiteral("N%1").arg(id);
  n.country = country;
  n.server = QStringLiteral("192.0.2.%1").arg(id);
  n.port = 443;
  n.latencyMs = latency;
  return n;
}

NodeSubscription sectionSubscription(qint64 id, const QList<qint64> &nodeIds) {
  NodeSubscription s;
  s.id = id;
  s.name = QStringLiteral("Sub%1").arg(id);
  s.nodeIds = nodeIds;
  return s;
}

// Each instance owns the object its language is set on, so several languages can be alive in one
// test without replacing each other. Contexts are built from the address of that object, so keep
// the instance alive while they are used.
class I18n {
public:
  explicit I18n(const QString &language) { DesktopLocaleScope::set(&m_scope, language); }
  DesktopI18nContext context() const { return DesktopI18nContext(&m_scope); }

private:
  QObject m_scope;
};

// Own nodes 1 and 2; subscription 10 with node 3 (passed) and 4 (failed);
// subscription 20 with node 5, never tested.
QList<NodeGroupMemberSection> sampleSections() {
  // The latency decides what a subscription section lists: node 3 (120) is listed, node 4 (0) and
  // node 5 (-1) are not. Own nodes 1 and 2 are listed although they were never tested either.
  const QList<Node> nodes = {sectionNode(1), sectionNode(2), sectionNode(3, {}, 120), sectionNode(4, {}, 0), sectionNode(5)};
  return nodeGroupMemberSections(nodes, {sectionSubscription(10, {3, 4}), sectionSubscription(20, {5})},
                                 NodeGroupMemberSort::original, true);
}

} // namespace

// Codes are trimmed and upper-cased before counting, so "US", "us " and "US" make 3, and "uk" is
// counted as GB. The empty code, "USA" and "1A" are dropped. GB comes before JP at one node each
// although the JP node stands first in the input, so a tie is not settled by order of appearance.
TEST(NodeGroupsView, RanksMemberCountries) {
  const QList<Node> members = {sectionNode(1, QStringLiteral("US")), sectionNode(2, QStringLiteral("us ")),
                               sectionNode(3, QStringLiteral("US")), sectionNode(4, QStringLiteral("JP")),
                               sectionNode(5, QStringLiteral("uk")), sectionNode(6), sectionNode(7, QStringLiteral("USA")),
                               sectionNode(8, QStringLiteral("1A"))};
  const QList<NodeGroupCountryCount> expected = {{QStringLiteral("US"), 3}, {QStringLiteral("GB"), 1},
                                                 {QStringLiteral("JP"), 1}};
  EXPECT_EQ(rankNodeGroupCountries(members), expected);
  // With no usable code at all the ranking is empty; there is no entry for unknown countries.
  EXPECT_TRUE(rankNodeGroupCountries({sectionNode(1), sectionNode(2, QStringLiteral("ZZZ"))}).isEmpty());
}

// The three languages exist side by side, so a label taken from shared state instead of the
// context passed in would come out in the wrong language.
TEST(NodeGroupsView, StrategyTextsFollowTheLanguage) {
  const I18n en(QStringLiteral("en"));
  const I18n zh(QStringLiteral("zh"));
  const I18n de(QStringLiteral("de"));
  EXPECT_EQ(nodeGroupStrategyLabel(en.context(), NodeGroupStrategy::leastPing), QStringLiteral("Lowest latency"));
  EXPECT_EQ(nodeGroupStrategyLabel(zh.context(), NodeGroupStrategy::fallback), QStringLiteral("主备切换"));
  EXPECT_EQ(nodeGroupStrategyLabel(en.context(), NodeGroupStrategy::loadBalance),
            QStringLiteral("Load balance"));
  EXPECT_EQ(nodeGroupStrategyLabel(de.context(), NodeGroupStrategy::loadBalance),
            QStringLiteral("Lastverteilung"));
  EXPECT_EQ(nodeGroupStrategyDescription(en.context(), NodeGroupStrategy::fallback),
            QStringLiteral("Switch to backup nodes in order when the primary is unavailable"));
}

TEST(NodeGroupsView, EditorStartsFromTheGroupOrTheDefaults) {
  // Without a group the state is new and takes the URL given here as its health check URL.
  // Interval and tolerance are text, because they hold what the user types until the group is
  // built.
  const NodeGroupEditorState fresh(std::nullopt, QStringLiteral("https://probe.example/204"));
  EXPECT_TRUE(fresh.isNew());
  EXPECT_EQ(fresh.interval, QStringLiteral("300"));
  EXPECT_EQ(fresh.tolerance, QStringLiteral("50"));
  EXPECT_EQ(fresh.healthCheckUrl, QStringLiteral("https://probe.example/204"));
  EXPECT_EQ(fresh.strategy, NodeGroupStrategy::leastPing);
  EXPECT_EQ(fresh.sort, NodeGroupMemberSort::proxy);

  NodeGroup group;
  group.id = 7;
  group.name = QStringLiteral("G");
  group.strategy = NodeGroupStrategy::fallback;
  // The repeated 3 must collapse to its first position: {3, 1, 3} becomes {3, 1}.
  group.nodeIds = {3, 1, 3};
  group.interval = 60;
  group.tolerance = 20;
  const NodeGroupEditorState edit(group, QStringLiteral("https://probe.example/204"));
  EXPECT_EQ(edit.selectedIds(), (QList<qint64>{3, 1}));
  EXPECT_EQ(edit.healthCheckUrl, QStringLiteral("https://probe.example/204")); // none stored
  EXPECT_EQ(edit.interval, QStringLiteral("60"));
  EXPECT_EQ(edit.strategy, NodeGroupStrategy::fallback);
}

// A stored group name longer than one may be typed (a hand edit, an older
// version) opens in the editor as its first allowed characters, as a node's
// does: the field lays out what it holds at every keystroke, and what it
// holds can be saved as it is.
TEST(NodeGroupsView, TheEditorHoldsAStoredNameOfAnyLengthAsWhatCanBeTyped) {
  // One character to the reader, but a surrogate pair in a QString, so it counts as two in size().
  // The last case puts its first half on the last allowed position. Cutting there would leave half
  // a character, so the whole pair goes and the result is one short of the limit.
  const QString emoji = QString::fromUtf8("😀");
  const struct {
    const char *name;
    QString stored;
    QString edited;
  } cases[] = {
      {"short", QStringLiteral("Work"), QStringLiteral("Work")},
      {"at the limit", QString(kMaxNodeNameLength, QLatin1Char('g')), QString(kMaxNodeNameLength, QLatin1Char('g'))},
      {"two megabytes", QString(2 * 1000 * 1000, QLatin1Char('g')), QString(kMaxNodeNameLength, QLatin1Char('g'))},
      {"a pair across the limit", QString(kMaxNodeNameLength - 1, QLatin1Char('g')) + emoji + QStringLiteral("tail"),
       QString(kMaxNodeNameLength - 1, QLatin1Char('g'))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NodeGroup group;
    group.id = 7;
    group.name = c.stored;
    const NodeGroupEditorState edit(group, QString());
    // Compared by size first: a failure does not print megabytes.
    ASSERT_EQ(edit.name.size(), c.edited.size());
    EXPECT_EQ(edit.name, c.edited);
    // Runs the shortened name through the typing rule once more: it must come back unchanged, or
    // saving an untouched group would alter its name.
    EXPECT_EQ(typedNodeName(edit.name, NameOwner::group), c.edited) << "saved as it is";
  }
}

TEST(NodeGroupsView, SelectionKeepsEntryOrderAndSectionStates) {
  const QList<NodeGroupMemberSection> sections = sampleSections();
  // Fatal on purpose, as the sections are indexed below. Subscription 20 still has its section
  // although it lists no member.
  ASSERT_EQ(sections.size(), 3);
  EXPECT_EQ(NodeGroupEditorState::listedIds(sections), (QList<qint64>{1, 2, 3}));

  NodeGroupEditorState state(std::nullopt, QString());
  // One of the two own nodes is selected, which gives the partial state for their section and
  // leaves the other section at none.
  state.toggle(2);
  EXPECT_EQ(state.sectionCheck(sections[0]), NodeGroupEditorState::Check::some);
  EXPECT_EQ(state.sectionCheck(sections[1]), NodeGroupEditorState::Check::none);
  state.toggleSection(sections[0]); // adds the missing 1 after 2
  EXPECT_EQ(state.selectedIds(), (QList<qint64>{2, 1}));
  EXPECT_EQ(state.sectionCheck(sections[0]), NodeGroupEditorState::Check::all);
  EXPECT_FALSE(state.allSelected(sections));
  // While anything listed is missing, this only adds: 3 goes to the end and the existing order 2,
  // 1 stays.
  state.toggleAll(sections);
  EXPECT_EQ(state.selectedIds(), (QList<qint64>{2, 1, 3}));
  EXPECT_TRUE(state.allSelected(sections));
  // Deselecting and selecting again moves a member to the end.
  state.toggle(2);
  state.toggle(2);
  EXPECT_EQ(state.selectedIds(), (QList<qint64>{1, 3, 2}));
  state.toggleSection(sections[0]); // all of it selected: removes it
  EXPECT_EQ(state.selectedIds(), (QList<qint64>{3}));
  // Starting from {3}, the first call adds 1 and 2 and so completes the selection; the second
  // finds everything selected and clears it.
  state.toggleAll(sections);
  state.toggleAll(sections);
  EXPECT_TRUE(state.selectedIds().isEmpty());
}

// Building gives either the group to store or a message for the user. The first half edits an
// existing group, the second creates one.
TEST(NodeGroupsView, BuildsTheStoredGroup) {
  const I18n en(QStringLiteral("en"));
  const QList<NodeGroupMemberSection> sections = sampleSections();
  NodeGroup group;
  group.id = 4;
  group.name = QStringLiteral("old");
  group.strategy = NodeGroupStrategy::loadBalance;
  group.nodeIds = {3, 4, 99, 1}; // 4 lost its latency, 99 is gone
  group.healthCheckUrl = QStringLiteral("http://probe.example/x");
  NodeGroupEditorState state(group, QStringLiteral("https://default.example/204"));
  state.name = QStringLiteral("  Gaming  ");
  // Text that is not a number falls back to the default of 300, whereas a number below 1 is
  // refused with a message, as the next test shows.
  state.interval = QStringLiteral("soon");
  state.tolerance = QStringLiteral("0"); // hidden for load balance: kept as typed
  const auto built = state.buildGroup(sections, en.context());
  // The message after << is evaluated only when the check fails, that is, when the result does
  // hold the text; otherwise std::get would throw.
  ASSERT_TRUE(std::holds_alternative<NodeGroup>(built)) << std::get<QString>(built).toStdString();
  const NodeGroup &saved = std::get<NodeGroup>(built);
  EXPECT_EQ(saved.id, std::optional<qint64>(4));
  EXPECT_EQ(saved.name, QStringLiteral("Gaming"));
  // The stored {3, 4, 99, 1} is reduced to the ids the sections list, with their order kept.
  EXPECT_EQ(saved.nodeIds, (QList<qint64>{3, 1}));
  EXPECT_EQ(saved.interval, 300);
  EXPECT_EQ(saved.tolerance, 0);
  EXPECT_EQ(saved.healthCheckUrl, QStringLiteral("http://probe.example/x"));
  EXPECT_FALSE(saved.subscriptionBinding.has_value());

  NodeGroupEditorState fresh(std::nullopt, QStringLiteral("https://default.example/204"));
  fresh.name = QStringLiteral("New");
  fresh.toggle(2);
  fresh.interval = QStringLiteral("12");
  // Not a number, so the tolerance becomes 50, just as an unreadable interval becomes 300.
  fresh.tolerance = QStringLiteral("x");
  fresh.healthCheckUrl = QStringLiteral("  ");
  // Should a message come back instead, std::get throws and the test fails here.
  const NodeGroup created = std::get<NodeGroup>(fresh.buildGroup(sections, en.context()));
  EXPECT_FALSE(created.id.has_value());
  EXPECT_EQ(created.interval, 12);
  EXPECT_EQ(created.tolerance, 50);
  EXPECT_EQ(created.healthCheckUrl, QString()); // empty: the core's default probe
}

// Each case breaks one rule and keeps the other fields valid, so the expected message shows which
// check refused it.
TEST(NodeGroupsView, RefusesWhatTheCoreWouldRefuse) {
  const I18n en(QStringLiteral("en"));
  const I18n zh(QStringLiteral("zh"));
  const QList<NodeGroupMemberSection> sections = sampleSections();
  struct Case {
    const char *what;
    QString name;
    QList<qint64> select;
    NodeGroupStrategy strategy;
    QString url;
    QString interval;
    QString tolerance;
    QString message;
  };
  const QString ok = QStringLiteral("https://probe.example/204");
  // Node 4 in the second case can be toggled, but no section lists it, so the selection counts as
  // empty once it is filtered.
  const Case cases[] = {
      {"empty name", QStringLiteral("  "), {1}, NodeGroupStrategy::leastPing, ok, "300", "50",
       QStringLiteral("Enter a name")},
      {"nothing listed selected", QStringLiteral("G"), {4}, NodeGroupStrategy::leastPing, ok, "300", "50",
       QStringLiteral("Select at least one node")},
      {"ftp probe", QStringLiteral("G"), {1}, NodeGroupStrategy::leastPing, QStringLiteral("ftp://probe.example/x"),
       "300", "50", QStringLiteral("The health check URL must be an http:// or https:// address")},
      {"probe without host", QStringLiteral("G"), {1}, NodeGroupStrategy::fallback, QStringLiteral("https://"), "300",
       "50", QStringLiteral("The health check URL must be an http:// or https:// address")},
      {"zero interval", QStringLiteral("G"), {1}, NodeGroupStrategy::fallback, ok, "0", "50",
       QStringLiteral("The check interval must be at least 1 second")},
      {"negative interval", QStringLiteral("G"), {1}, NodeGroupStrategy::leastPing, ok, "-5", "50",
       QStringLiteral("The check interval must be at least 1 second")},
      {"shown tolerance below 1", QStringLiteral("G"), {1}, NodeGroupStrategy::leastPing, ok, "300", "-1",
       QStringLiteral("The latency tolerance must be at least 1 ms")},
  };
  for (const Case &c : cases) {
    NodeGroupEditorState state(std::nullopt, ok);
    state.name = c.name;
    state.strategy = c.strategy;
    state.healthCheckUrl = c.url;
    state.interval = c.interval;
    state.tolerance = c.tolerance;
    for (qint64 id : c.select) {
      // Toggling knows nothing of the sections, so even an unlisted id is accepted here; the
      // filtering happens when the group is built.
      state.toggle(id);
    }
    const auto built = state.buildGroup(sections, en.context());
    ASSERT_TRUE(std::holds_alternative<QString>(built)) << c.what;
    EXPECT_EQ(std::get<QString>(built), c.message) << c.what;
    // The Chinese wording is not pinned down, only that the same refusal has some text in that
    // language.
    EXPECT_FALSE(std::get<QString>(state.buildGroup(sections, zh.context())).isEmpty()) << c.what;
  }
}

// Each section gives a header row followed by its listed members. Subscription 20 has none and was
// never tested, so a single test row stands in their place, which makes seven rows in all.
TEST(NodeGroupsView, MemberModelRows) {
  const QList<NodeGroupMemberSection> sections = sampleSections();
  NodeGroupEditorState state(std::nullopt, QString());
  state.toggle(3);
  NodeGroupMemberModel model;
  // The selection is passed by pointer. It is declared before the model and therefore destroyed
  // after it.
  model.setSections(sections, &state, QStringLiteral("Mine"), QStringLiteral("Subs"));
  QStringList keys;
  for (int row = 0; row < model.rowCount(); ++row) {
    keys.append(model.index(row).data(NodeGroupMemberModel::KeyRole).toString());
  }
  EXPECT_EQ(keys, (QStringList{"node-group-source-mine", "node-group-member-1", "node-group-member-2",
                               "node-group-source-10", "node-group-member-3", "node-group-source-20",
                               "node-group-subscription-test-20"}));
  const int sub10 = model.rowOfKey(QStringLiteral("node-group-source-10"));
  EXPECT_EQ(model.index(sub10).data(NodeGroupMemberModel::TitleRole).toString(), QStringLiteral("Subs · Sub10"));
  // Selected over listed members: node 3 is both, and the failed node 4 is not counted, so a
  // section with two nodes reads 1 / 1 and its check is complete.
  EXPECT_EQ(model.index(sub10).data(NodeGroupMemberModel::CountRole).toString(), QStringLiteral("1 / 1"));
  EXPECT_EQ(model.index(sub10).data(NodeGroupMemberModel::CheckRole).toInt(),
            static_cast<int>(NodeGroupEditorState::Check::all));
  // Row 0 is the header of the own nodes, so row 1 is node 1, shown by server and port.
  EXPECT_EQ(model.index(1).data(NodeGroupMemberModel::DetailRole).toString(), QStringLiteral("192.0.2.1:443"));
  // Subscription 10 had a node tested (and failed); 20 none.
  EXPECT_TRUE(sections[1].tested);
  EXPECT_FALSE(model.index(model.rowOfKey(QStringLiteral("node-group-subscription-test-20")))
                   .data(NodeGroupMemberModel::TestedRole)
                   .toBool());
}
