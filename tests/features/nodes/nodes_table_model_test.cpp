// The nodes table's and the nodes page's rules without widgets: sorting,
// selection, the keyboard map, the context menu's enablement, drops, the
// badges' texts and colours, the filter chips, the subscription sections,
// the subscription URL check and the QR code of a link.
#include "features/free_subscriptions/models/sidebar_free_import.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/services/node_link_qr.h"
#include "features/nodes/services/node_qr_image_decoder.h"

#include "base/async/async.h"
#include "support/event_wait.h"
#include "support/held_work.h"

#include <QBuffer>
#include <QMimeData>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

Node makeNode(qint64 id, int ping = -1, int latency = -1) {
  Node node;
  node.id = id;
  node.name = QStringLiteral("N%1").arg(id);
  node.link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(id);
  node.pingLatencyMs = ping;
  node.latencyMs = latency;
  return node;
}

// Reduces a list to its ids in the order given, so one comparison covers both which nodes are
// there and how they are ordered, and a failure prints plain numbers.
QList<qint64> tableNodeIds(const QList<Node> &nodes) {
  QList<qint64> ids;
  for (const Node &node : nodes) {
    ids.append(node.id);
  }
  return ids;
}

// Fills the model through setNodes, as a later change of the list would. Lists this short get
// their rows before setNodes returns, so the tests can read them without running the event loop.
// Tests that need the worker give the model a large list instead.
std::unique_ptr<NodesTableModel> table(const QList<Node> &nodes, NodesTableModel::Options options = {}) {
  auto model = std::make_unique<NodesTableModel>(options);
  model->setNodes(nodes);
  return model;
}

} // namespace

TEST(NodesTableSort, LatencyPutsFailedAndUntestedLastInInputOrder) {
  // Pings are untested, 30, 10, 20 and failed; connections are 80, failed, untested, 40 and 120.
  // The two kinds without a value stand in opposite order in the two metrics (1 then 5 for ping, 2
  // then 3 for connection), which shows that they form one group in input order, with neither
  // ranked before the other.
  const QList<Node> nodes = {makeNode(1, -1, 80), makeNode(2, 30, 0), makeNode(3, 10, -1), makeNode(4, 20, 40),
                             makeNode(5, 0, 120)};
  EXPECT_EQ(tableNodeIds(sortNodesByLatency(nodes, NodeLatencySort::ascending, NodeLatencyMetric::ping)),
            (QList<qint64>{3, 4, 2, 1, 5}));
  // Descending turns round only the measured nodes: 30, 20, 10 gives 2, 4, 3, and the tail stays
  // 1, 5. Reversing the ascending result would give 5, 1, 2, 4, 3 and put the nodes without a
  // value on top.
  EXPECT_EQ(tableNodeIds(sortNodesByLatency(nodes, NodeLatencySort::descending, NodeLatencyMetric::ping)),
            (QList<qint64>{2, 4, 3, 1, 5}));
  EXPECT_EQ(tableNodeIds(sortNodesByLatency(nodes, NodeLatencySort::ascending, NodeLatencyMetric::connection)),
            (QList<qint64>{4, 1, 5, 2, 3}));
  EXPECT_EQ(tableNodeIds(sortNodesByLatency(nodes, NodeLatencySort::descending, NodeLatencyMetric::connection)),
            (QList<qint64>{5, 1, 4, 2, 3}));
  EXPECT_EQ(tableNodeIds(sortNodesByLatency(nodes, NodeLatencySort::none, NodeLatencyMetric::ping)),
            (QList<qint64>{1, 2, 3, 4, 5}));
}

TEST(NodesTableSort, FieldSortIsStableAndKeepsUnknownValuesLast) {
  QList<Node> nodes;
  // Row 2 has no known value in any field, so id 2 must close every sorted result in either
  // direction. "US" and "us" differ only in case and have the same risk, which makes rows 1 and 4
  // the tie that shows whether the sort is stable.
  const struct {
    const char *country;
    NodeProtocol protocol;
    NodeIpType type;
    std::optional<int> risk;
  } rows[] = {
      {"US", NodeProtocol::trojan, NodeIpType::idc, 50},      {"", NodeProtocol::unknown, NodeIpType::unknown, {}},
      {"JP", NodeProtocol::vmess, NodeIpType::home, 10},      {"us", NodeProtocol::hysteria2, NodeIpType::idc, 50},
      {"DE", NodeProtocol::trojan, NodeIpType::iplc, 90},
  };
  for (int i = 0; i < 5; ++i) {
    // The id is the row's place counted from one, so the expected lists below can be read as row
    // numbers.
    Node node = makeNode(i + 1);
    node.country = QString::fromLatin1(rows[i].country);
    node.protocol = rows[i].protocol;
    node.ipType = rows[i].type;
    node.riskScore = rows[i].risk;
    nodes.append(node);
  }
  // In descending order the ties still read 1, 4 and not 4, 1: the direction applies to the
  // comparison and not to the finished list. For risk that gives 90 (5), 50 (1), 50 (4), 10 (3)
  // and then the unknown one (2).
  const struct {
    NodeFieldSort field;
    NodeLatencySort direction;
    bool chinese;
    QList<qint64> expected;
  } cases[] = {
      // Codes: DE < JP < US; the two US nodes keep their order.
      {NodeFieldSort::region, NodeLatencySort::ascending, false, {5, 3, 1, 4, 2}},
      {NodeFieldSort::region, NodeLatencySort::descending, false, {1, 4, 3, 5, 2}},
      // Chinese names by code units: 德国 (5fb7) < 日本 (65e5) < 美国 (7f8e).
      {NodeFieldSort::region, NodeLatencySort::ascending, true, {5, 3, 1, 4, 2}},
      // Labels in lower case: hy2 < trojan < vmess.
      {NodeFieldSort::protocol, NodeLatencySort::ascending, false, {4, 1, 5, 3, 2}},
      // Stored keys: home < idc < iplc.
      {NodeFieldSort::ipType, NodeLatencySort::ascending, false, {3, 1, 4, 5, 2}},
      {NodeFieldSort::risk, NodeLatencySort::descending, false, {5, 1, 4, 3, 2}},
      {NodeFieldSort::risk, NodeLatencySort::none, false, {1, 2, 3, 4, 5}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tableNodeIds(sortNodesByField(nodes, c.field, c.direction, c.chinese)), c.expected)
        << static_cast<int>(c.field) << " " << static_cast<int>(c.direction);
  }
}

TEST(NodesTableSort, RegionFollowsTheLanguage) {
  // In codes GB < JP; in Chinese names 日本 (65e5) < 英国 (82f1).
  Node gb = makeNode(1);
  gb.country = QStringLiteral("GB");
  Node jp = makeNode(2);
  jp.country = QStringLiteral("JP");
  auto model = table({gb, jp});
  model->cycleFieldSort(NodeFieldSort::region);
  EXPECT_EQ(tableNodeIds(model->visibleNodes()), (QList<qint64>{1, 2}));
  // No header is clicked again: changing the language alone must sort the rows anew, because the
  // region sort goes by the names shown in that language.
  model->setLanguage(QStringLiteral("zh"));
  EXPECT_EQ(tableNodeIds(model->visibleNodes()), (QList<qint64>{2, 1}));
}

// A translated title may be longer than its column: every titled header
// offers its whole title as a tooltip, in every language.
TEST(NodesTableHeader, EveryTitleIsWholeInItsTooltip) {
  auto model = table({makeNode(1)});
  for (const char *language : {"en", "zh", "ar", "ru"}) {
    model->setLanguage(QString::fromLatin1(language));
    for (int section = 0; section < NodesTableModel::columnCount_; ++section) {
      const QString title = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
      // Columns without a title have nothing that could be cut off, so they need no tooltip here.
      if (title.isEmpty()) {
        continue;
      }
      const QString tip = model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString();
      // The two latency columns may explain themselves in other words than their title, so they
      // are let off the containment check; the next expectation still demands some tooltip from
      // them.
      EXPECT_TRUE(tip.contains(title) || section == NodesTableModel::ping || section == NodesTableModel::connection)
          << language << " section " << section << ": " << tip.toStdString();
      EXPECT_FALSE(tip.isEmpty()) << language << " section " << section;
    }
  }
}

TEST(NodesTableSort, HeaderClicksCycleOneSortAtATime) {
  // The connection values run against the pings, so the two metrics give opposite orders and a
  // sort by the wrong one shows up in the ids.
  auto model = table({makeNode(1, 30, 10), makeNode(2, 10, 30), makeNode(3, 20, 20)});
  // Each click moves one step through ascending, descending and none: pings 30, 10, 20 give 2, 3,
  // 1, then 1, 3, 2, then the input order again.
  model->cycleLatencySort(NodeLatencyMetric::ping);
  EXPECT_EQ(tableNodeIds(model->visibleNodes()), (QList<qint64>{2, 3, 1}));
  model->cycleLatencySort(NodeLatencyMetric::ping);
  EXPECT_EQ(tableNodeIds(model->visibleNodes()), (QList<qint64>{1, 3, 2}));
  model->cycleLatencySort(NodeLatencyMetric::ping);
  EXPECT_EQ(tableNodeIds(model->visibleNodes()), (QList<qint64>{1, 2, 3}));
  // Connection while PING is sorted clears the PING sort.
  model->cycleLatencySort(NodeLatencyMetric::ping);
  // Another column starts its own cycle at ascending, wherever the column before it had got to.
  model->cycleLatencySort(NodeLatencyMetric::connection);
  EXPECT_EQ(model->pingSort(), NodeLatencySort::none);
  EXPECT_EQ(model->connectionSort(), NodeLatencySort::ascending);
  // A field sort clears both latency sorts; a latency sort clears the field.
  model->cycleFieldSort(NodeFieldSort::risk);
  EXPECT_EQ(model->connectionSort(), NodeLatencySort::none);
  EXPECT_EQ(model->headerDirection(NodesTableModel::risk), NodeLatencySort::ascending);
  model->cycleFieldSort(NodeFieldSort::protocol);
  EXPECT_EQ(model->headerDirection(NodesTableModel::risk), NodeLatencySort::none);
  EXPECT_EQ(model->headerDirection(NodesTableModel::protocol), NodeLatencySort::ascending);
  // Protocol is already ascending from the click above; these two take it through descending to
  // none, and none is stored as no field at all.
  model->cycleFieldSort(NodeFieldSort::protocol);
  model->cycleFieldSort(NodeFieldSort::protocol);
  EXPECT_FALSE(model->fieldSort().has_value());
  model->cycleLatencySort(NodeLatencyMetric::ping);
  EXPECT_FALSE(model->fieldSort().has_value());

  // A subscription section starts sorted by connection; the first click turns it around.
  auto section = table({makeNode(1, -1, 30), makeNode(2, -1, 10)}, {.sortByConnectionInitially = true});
  EXPECT_EQ(tableNodeIds(section->visibleNodes()), (QList<qint64>{2, 1}));
  // The initial sort counts as the first step of the cycle, so this click goes to descending and
  // not to ascending once more.
  section->cycleLatencySort(NodeLatencyMetric::connection);
  EXPECT_EQ(section->connectionSort(), NodeLatencySort::descending);
  EXPECT_EQ(tableNodeIds(section->visibleNodes()), (QList<qint64>{1, 2}));
}

TEST(NodesTableSelection, ClickShiftAndControlFollowTheAnchor) {
  // The two flags of click() are Shift and then Control. A plain click selects one row, Shift
  // selects from the anchor to the row, Control toggles the row, and both together add the range
  // without dropping what was selected.
  auto model = table({makeNode(1), makeNode(2), makeNode(3), makeNode(4), makeNode(5)});
  // Shift without an anchor is a plain click.
  model->click(3, true, false);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{3}));
  EXPECT_EQ(model->anchor(), 3);
  model->click(2, false, false);
  model->click(4, true, false);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{2, 3, 4}));
  EXPECT_EQ(model->anchor(), 2); // the anchor stays
  // Ctrl+Shift adds the range to the selection.
  model->click(5, false, true);
  EXPECT_EQ(model->anchor(), 5);
  // Traced: 1 alone; 1 and 2 by the range from anchor 1; then 5 is added and becomes the anchor;
  // the last range runs upwards from 5 to 4. Row 3 stays out only because the Control click moved
  // the anchor: a range from 1 to 4 would have taken it in.
  model->click(1, false, false);
  model->click(2, true, true);
  model->click(5, false, true);
  model->click(4, true, true);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{1, 2, 4, 5}));
  // Ctrl on a selected row removes it and still moves the anchor.
  model->click(2, false, true);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{1, 4, 5}));
  EXPECT_EQ(model->anchor(), 2);
  // Selected nodes come in visible order.
  model->cycleLatencySort(NodeLatencyMetric::ping);
  // Every ping here is -1, so the sorted rows keep the input order, and the full selection reads 1
  // to 5.
  model->selectAll();
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{1, 2, 3, 4, 5}));
  model->clearSelection();
  EXPECT_TRUE(model->selectedNodes().isEmpty());
  EXPECT_EQ(model->anchor(), 2); // Escape keeps the anchor
}

TEST(NodesTableSelection, RemovedNodesLeaveTheSelectionAndTheAnchor) {
  auto model = table({makeNode(1), makeNode(2), makeNode(3)});
  model->click(2, false, false);
  // The selection is now 2 and 3 with the anchor on 3, so the next list takes away one of the two
  // selected nodes and the anchor's node.
  model->click(3, false, true);
  model->setNodes({makeNode(1), makeNode(2)});
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{2}));
  model->setNodes({makeNode(1)});
  EXPECT_FALSE(model->anchor().has_value());
  // The next Shift-click acts as a plain click.
  model->setNodes({makeNode(1), makeNode(2), makeNode(3)});
  // Nodes 2 and 3 are listed again, but coming back does not restore what they had. With no anchor
  // to start a range from, the Shift-click selects 3 alone.
  model->click(3, true, false);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{3}));

  // A list of the same size with another id in the selected row's place:
  // the selection and the anchor go, and the new node's row answers a click.
  model->setNodes({makeNode(1), makeNode(2), makeNode(4)});
  // The row count is the same before and after, so comparing sizes cannot tell that the list
  // changed; selection, anchor and row lookup have to follow ids. An id that is not listed has row
  // -1.
  EXPECT_TRUE(model->selectedNodes().isEmpty());
  EXPECT_FALSE(model->isSelected(3));
  EXPECT_FALSE(model->anchor().has_value());
  EXPECT_EQ(model->rowOf(3), -1);
  EXPECT_EQ(model->rowOf(4), 2);
  model->click(4, true, false);
  EXPECT_EQ(tableNodeIds(model->selectedNodes()), (QList<qint64>{4}));
}

// The rows of a large list are made on a worker. A smaller list given while
// they are made is shown, and stays shown when the older rows come; rows
// that come after their model is gone touch nothing.
TEST(NodesTableRows, ANewerListWinsOverRowsStillBeingMade) {
  QList<Node> large;
  int fastest = 1000;
  // Ten more nodes than the size from which rows are made on a worker, so setNodes cannot finish
  // them on the spot.
  for (qint64 id = 1; id <= NodesTableModel::kRowsOnWorkerFrom + 10; ++id) {
    // The values run from 101 to 1000 and then repeat, so all of them count as measured. The
    // smallest depends on how long the list is, which is why it is tracked here and not written
    // down as a number.
    large.append(makeNode(id, -1, static_cast<int>(1000 - id % 900)));
    fastest = std::min(fastest, large.last().latencyMs);
  }
  NodesTableModel::Options options;
  options.sortByConnectionInitially = true;
  {
    test::HeldWork held(QStringLiteral("Nodes table rows"));
    NodesTableModel model(options);
    model.setNodes(large);
    // The rest of the block means something only while the large list's work is stopped halfway,
    // so the test ends here if it is not.
    ASSERT_TRUE(held.isHeld());
    EXPECT_TRUE(model.preparingRows());
    EXPECT_EQ(model.rowCount(), 0);
    // Two nodes are few enough to be sorted at once, so the model stops preparing before any event
    // is handled. Connection 30 comes before 90, giving 6, 5.
    model.setNodes({makeNode(5, -1, 90), makeNode(6, -1, 30)});
    EXPECT_FALSE(model.preparingRows());
    EXPECT_EQ(tableNodeIds(model.visibleNodes()), (QList<qint64>{6, 5}));
    held.release();
    // Waiting for the pool ends the worker's part, and the short wait after it runs the event
    // loop, through which the old rows would arrive. Checking without both could pass simply
    // because the late rows had not come yet.
    workerPool().waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(tableNodeIds(model.visibleNodes()), (QList<qint64>{6, 5}));
    // Id 1 is in the large list only, so finding it would mean that the older rows had been taken
    // in. Ids 5 and 6 are in both lists and could not show that.
    EXPECT_EQ(model.rowOf(1), -1);

    // Without a newer list the worker's rows are taken over, sorted.
    model.setNodes(large);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.preparingRows(); }, test::kEventWaitMs));
    EXPECT_EQ(model.rowCount(), large.size());
    // The initial connection sort must also apply to rows made on the worker, so the smallest
    // latency stands in the first row.
    EXPECT_EQ(model.nodeAt(0).latencyMs, fastest);
    // None of these nodes has a country, and together they give a single entry, the empty region.
    EXPECT_EQ(model.regions(), QStringList{QString()});
  }
  {
    test::HeldWork held(QStringLiteral("Nodes table rows"));
    // On the heap, so that the model can be destroyed at a chosen moment while its rows are still
    // held on the worker.
    auto model = std::make_unique<NodesTableModel>(options);
    model->setNodes(large);
    ASSERT_TRUE(held.isHeld());
    // The work is still held, so it finishes only after its model is destroyed. There is no value
    // left to compare: the test passes if delivering the result reaches no freed memory.
    model.reset();
    held.release();
    workerPool().waitForDone();
    QTest::qWait(50); // the rows come back to a model that is gone
  }
}

TEST(NodesTableKeyboard, TheKeyMap) {
  auto model = table({makeNode(1), makeNode(2)});
  using K = NodesTableModel::KeyAction;
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  // Delete needs a selection, the table's own focus and no modifier.
  EXPECT_EQ(model->keyAction(Qt::Key_Delete, none, true), K::none);
  model->click(1, false, false);
  EXPECT_EQ(model->keyAction(Qt::Key_Delete, none, true), K::deleteSelected);
  // The last argument says whether the table itself has the focus. Delete is the one key tried
  // here that depends on it: select all, copy and Escape are answered with false as well.
  EXPECT_EQ(model->keyAction(Qt::Key_Delete, none, false), K::none);
  for (const Qt::KeyboardModifier modifier :
       {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    EXPECT_EQ(model->keyAction(Qt::Key_Delete, modifier, true), K::none) << modifier;
  }
  EXPECT_EQ(model->keyAction(Qt::Key_A, Qt::ControlModifier, false), K::selectAll);
  // Control and Meta are equal for the letter shortcuts, whatever the platform; the bare letters
  // do nothing.
  EXPECT_EQ(model->keyAction(Qt::Key_A, Qt::MetaModifier, false), K::selectAll);
  EXPECT_EQ(model->keyAction(Qt::Key_A, none, false), K::none);
  EXPECT_EQ(model->keyAction(Qt::Key_C, Qt::ControlModifier, false), K::copyLinks);
  EXPECT_EQ(model->keyAction(Qt::Key_C, none, false), K::none);
  EXPECT_EQ(model->keyAction(Qt::Key_Escape, none, false), K::clearSelection);
  EXPECT_EQ(model->keyAction(Qt::Key_Space, none, true), K::none);
  // keyAction only names the action for a key, while handleKey also carries it out, as the
  // selection of both rows on the next line shows.
  EXPECT_EQ(model->handleKey(Qt::Key_A, Qt::ControlModifier, false), K::selectAll);
  EXPECT_EQ(model->selectedNodes().size(), 2);
  // Copy acts also with an empty selection (copying nothing).
  model->handleKey(Qt::Key_Escape, none, false);
  EXPECT_EQ(model->keyAction(Qt::Key_C, Qt::ControlModifier, false), K::copyLinks);
}

TEST(NodesTableMenu, EntriesFollowTheSelection) {
  // A link of spaces only counts as no link: it takes away copy and share but leaves enable and
  // edit, as the menu for node 3 shows.
  Node blank = makeNode(3);
  blank.link = QStringLiteral("  ");
  Node expired = makeNode(4);
  expired.status = NodeStatus::expired;
  auto model = table({makeNode(1), makeNode(2), blank, expired}, {.editable = true});

  // A right-click on an unselected row selects it alone.
  model->click(1, false, false);
  model->click(2, false, true);
  // Node 2 is already part of the selection, so the menu is for both nodes. Enable, edit and share
  // are for one node only and go off; copying, testing and removing work on the whole selection.
  NodesTableModel::MenuState two = model->openContextMenu(2);
  EXPECT_EQ(tableNodeIds(two.selected), (QList<qint64>{1, 2})); // a selected row keeps the selection
  EXPECT_FALSE(two.enable);
  EXPECT_FALSE(two.edit);
  EXPECT_FALSE(two.share);
  EXPECT_TRUE(two.copy);
  EXPECT_TRUE(two.tests);
  EXPECT_TRUE(two.remove);

  NodesTableModel::MenuState one = model->openContextMenu(3);
  EXPECT_EQ(tableNodeIds(one.selected), (QList<qint64>{3}));
  EXPECT_EQ(model->anchor(), 3);
  EXPECT_TRUE(one.enable && one.edit);
  EXPECT_FALSE(one.copy);
  EXPECT_FALSE(one.share);

  // An expired node cannot be enabled; a node under test can be neither enabled nor edited.
  EXPECT_FALSE(model->openContextMenu(4).enable);
  model->setTestingNodeIds({1});
  NodesTableModel::MenuState testing = model->openContextMenu(1);
  // This flag is more than a count: one node is selected here, yet it is false because that node
  // is under test. Sharing needs only the link and stays on.
  EXPECT_FALSE(testing.single);
  EXPECT_FALSE(testing.enable);
  EXPECT_FALSE(testing.edit);
  EXPECT_TRUE(testing.share);

  // Without an edit action there is no edit entry to enable.
  auto section = table({makeNode(1)});
  // The default options are not editable, and that alone turns the entry off even for one idle
  // node.
  EXPECT_FALSE(section->openContextMenu(1).edit);
}

TEST(NodesTableRows, ActionsAndDoubleClick) {
  // It answers a ping in 20 ms, but its connection check failed. The failed connection decides:
  // the node is dimmed and cannot be used, in spite of the good ping.
  Node unreachable = makeNode(2, 20, 0);
  auto model = table({makeNode(1), unreachable}, {.editable = false});
  model->setCurrentNode(1, true);
  // For the node in use the button is marked as current and disabled, since there is nothing to
  // switch to; a double click on the same row still gives the use action.
  EXPECT_TRUE(model->rowActions(makeNode(1)).useIsCurrent);
  EXPECT_FALSE(model->rowActions(makeNode(1)).useEnabled);
  EXPECT_TRUE(model->isConnected(makeNode(1)));
  EXPECT_FALSE(model->rowActions(unreachable).useEnabled);
  EXPECT_TRUE(NodesTableModel::isDimmed(unreachable));
  EXPECT_EQ(model->doubleClickAction(makeNode(1)), NodesTableModel::DoubleClick::use);
  EXPECT_EQ(model->doubleClickAction(unreachable), NodesTableModel::DoubleClick::none);
  // A running test blocks the row in every way checked here: double click does nothing, the test
  // button spins and is disabled, and the last action is disabled too.
  model->setTestingNodeIds({1});
  EXPECT_EQ(model->doubleClickAction(makeNode(1)), NodesTableModel::DoubleClick::none);
  NodesTableModel::RowActions testing = model->rowActions(makeNode(1));
  EXPECT_TRUE(testing.testSpinning);
  EXPECT_FALSE(testing.testEnabled);
  EXPECT_FALSE(testing.lastEnabled);
  model->setTestingNodeIds({});
  // No id is under test any more, but a run is still going on; the test button of a row outside it
  // stays disabled as well.
  model->setTestRunning(true);
  EXPECT_FALSE(model->rowActions(unreachable).testEnabled);
  // In an editable table a double click opens the editor, where the same kind of node gave the use
  // action above.
  auto own = table({makeNode(1)}, {.editable = true});
  EXPECT_EQ(own->doubleClickAction(makeNode(1)), NodesTableModel::DoubleClick::edit);
}

TEST(NodesTableDrop, QtDropRowsBecomeTheMovedIdList) {
  // Qt gives the row the drop lands before; past the last row it gives -1
  // with no parent, onto a row it gives -1 with that row as parent.
  const struct {
    int from;
    int row;
    int parentRow;
    QList<qint64> expected;
  } cases[] = {
      {2, 0, -1, {3, 1, 2, 4}},   // third row to the top
      {0, 2, -1, {2, 1, 3, 4}},   // first row between the second and the third
      {0, -1, -1, {2, 3, 4, 1}},  // past the end
      {3, -1, 1, {1, 4, 2, 3}},   // onto the second row
      {1, 1, -1, {1, 2, 3, 4}},   // onto itself
  };
  for (const auto &c : cases) {
    auto model = table({makeNode(1), makeNode(2), makeNode(3), makeNode(4)}, {.manualOrder = true});
    // Starts empty, so a drop that sends no signal fails the comparison, also in the case where
    // the order stays the same.
    QList<qint64> emitted;
    QObject::connect(model.get(), &NodesTableModel::reorderRequested,
                     [&emitted](const QList<qint64> &ids) { emitted = ids; });
    // mimeData hands over a new object that the caller must delete. The drag starts from the
    // handle column, and the dragged row travels inside this data.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(c.from, NodesTableModel::handle)}));
    const QModelIndex parent = c.parentRow >= 0 ? model->index(c.parentRow, 1) : QModelIndex();
    model->dropMimeData(data.get(), Qt::MoveAction, c.row, 0, parent);
    EXPECT_EQ(emitted, c.expected) << c.from << " -> " << c.row;
  }
  // Dragging the third row to the top while sorted by ping moves it in the
  // sorted order and clears the sort.
  auto sorted = table({makeNode(1, 30), makeNode(2, 10), makeNode(3, 20)}, {.manualOrder = true});
  sorted->cycleLatencySort(NodeLatencyMetric::ping); // 2, 3, 1
  QList<qint64> emitted;
  QObject::connect(sorted.get(), &NodesTableModel::reorderRequested,
                   [&emitted](const QList<qint64> &ids) { emitted = ids; });
  // Row 2 of the sorted view is node 1, so the result is 1 followed by 2 and 3. Had the row been
  // looked up in the input order, node 3 would have moved and the list would be 3, 1, 2.
  std::unique_ptr<QMimeData> data(sorted->mimeData({sorted->index(2, NodesTableModel::handle)}));
  sorted->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex());
  EXPECT_EQ(emitted, (QList<qint64>{1, 2, 3}));
  // With the ping sort left on, the table would go on showing 2, 3, 1 and hide the order just made
  // by hand.
  EXPECT_EQ(sorted->pingSort(), NodeLatencySort::none);
  // Without manual order nothing can be dropped.
  auto section = table({makeNode(1), makeNode(2)});
  std::unique_ptr<QMimeData> other(section->mimeData({section->index(0, 0)}));
  EXPECT_FALSE(section->canDropMimeData(other.get(), Qt::MoveAction, 1, 0, {}));
}

TEST(NodeBadges, RiskLevelsSignalAndLatencyTexts) {
  // Each band is given by its lowest and highest score, so a border moved by one fails: 9 is still
  // pristine and 10 is clean, 70 is elevated and 71 extreme. Scores outside 0 to 100 have no risk
  // at all and are not pulled to the nearest band.
  const struct {
    std::optional<int> score;
    std::optional<NodeIPRisk> risk;
  } risks[] = {
      {0, NodeIPRisk::pristine},  {9, NodeIPRisk::pristine},  {10, NodeIPRisk::clean},     {24, NodeIPRisk::clean},
      {25, NodeIPRisk::neutral},  {39, NodeIPRisk::neutral},  {40, NodeIPRisk::mild},      {54, NodeIPRisk::mild},
      {55, NodeIPRisk::elevated}, {70, NodeIPRisk::elevated}, {71, NodeIPRisk::extreme},   {100, NodeIPRisk::extreme},
      {-1, std::nullopt},         {101, std::nullopt},        {std::nullopt, std::nullopt},
  };
  for (const auto &r : risks) {
    // The -999 is only for the message: it tells an absent score from the real case -1.
    EXPECT_EQ(nodeIPRiskForScore(r.score), r.risk) << r.score.value_or(-999);
  }
  EXPECT_EQ(nodeIPRiskDot(std::nullopt).label.en, QStringLiteral("Risk unknown"));
  // The numbers hold alpha, red, green and blue. fromRgba keeps the alpha, so the comparison
  // covers opacity too.
  EXPECT_EQ(nodeIPRiskDot(std::nullopt).main, QColor::fromRgba(0xFF8A94A8));
  EXPECT_EQ(nodeIPRiskLegend(QStringLiteral("en")).first().text,
            QStringLiteral("0–9  Extremely clean — Less likely to trigger extra checks"));

  // Each limit belongs to the weaker level: 49 has four bars and 50 has three, and from 200 on one
  // bar is left. Untested and failed both show none, so the bars alone do not tell them apart.
  const struct {
    int latency;
    int level;
  } signal[] = {{-1, 0}, {0, 0}, {1, 4}, {49, 4}, {50, 3}, {99, 3}, {100, 2}, {199, 2}, {200, 1}};
  for (const auto &s : signal) {
    EXPECT_EQ(signalLevel(s.latency), s.level) << s.latency;
  }

  // Unlike the bars, the text tells failed from untested: 0 is a red "Timeout", a negative value a
  // dash. Measured values are green below 100, amber from 100 to 199 and red from 200.
  const struct {
    int latency;
    const char *text;
    quint32 color;
  } table[] = {{-5, "—", 0xFF5A6478}, {0, "Timeout", 0xFFEF4444}, {99, "99ms", 0xFF22C55E},
               {100, "100ms", 0xFFF59E0B}, {199, "199ms", 0xFFF59E0B}, {200, "200ms", 0xFFEF4444}};
  for (const auto &t : table) {
    const LatencyText text = tableLatencyText(t.latency, QStringLiteral("en"));
    EXPECT_EQ(text.text, QString::fromUtf8(t.text));
    EXPECT_EQ(text.color, QColor::fromRgba(t.color)) << t.latency;
  }
  EXPECT_EQ(tableLatencyText(0, QStringLiteral("zh")).text, QStringLiteral("超时"));

  // 149 ms is still green in this text, although the table turns amber at 100. For the connection
  // in the group text the limits are 150 and 300, so the two sets of limits must not be merged.
  Node node = makeNode(1, 0, 149);
  NodeGroupLatencyTexts group = nodeGroupLatencies(node, QStringLiteral("en"));
  EXPECT_EQ(group.ping.text, QStringLiteral("PING No reply"));
  EXPECT_EQ(group.ping.color, QColor::fromRgba(0xFFEF4444));
  EXPECT_EQ(group.connection.color, QColor::fromRgba(0xFF22C55E));
  // The first pair names the type, and the bare braces after it take theirs from it.
  for (const auto &[latency, color] : {std::pair{150, 0xFFF59E0Bu}, {299, 0xFFF59E0Bu}, {300, 0xFFEF4444u}}) {
    node.latencyMs = latency;
    EXPECT_EQ(nodeGroupLatencies(node, QStringLiteral("en")).connection.color, QColor::fromRgba(color)) << latency;
  }
  node.latencyMs = -1;
  EXPECT_EQ(nodeGroupLatencies(node, QStringLiteral("en")).connection.text, QStringLiteral("Proxy latency Untested"));
}

TEST(NodeBadges, PillsTypesAndFlags) {
  // Connected wins over every status.
  const NodePill connected = statusPill(NodeStatus::expired, true, QStringLiteral("en"));
  EXPECT_EQ(connected.text, QStringLiteral("● Connected"));
  EXPECT_EQ(connected.color, QColor::fromRgba(0xFF3B82F6));
  EXPECT_TRUE(connected.emphasized);
  EXPECT_EQ(statusPill(NodeStatus::unknown, false, QStringLiteral("zh")).text, QStringLiteral("○ 未检测"));
  EXPECT_EQ(statusPill(NodeStatus::active, false, QStringLiteral("en")).text, QStringLiteral("● Available"));
  EXPECT_EQ(protocolPill(NodeProtocol::vlessReality).color, QColor::fromRgba(0xFF3B82F6));
  EXPECT_EQ(protocolPill(NodeProtocol::wireGuard).color, QColor::fromRgba(0xFF8B5CF6));
  EXPECT_EQ(protocolPill(NodeProtocol::hysteria2).text, QStringLiteral("HY2"));
  EXPECT_EQ(nodeIPTypeLabel(NodeIpType::home).in(QStringLiteral("zh")), QStringLiteral("住宅"));
  // This type has no label of its own and reads as unknown, although the field sort still ranks it
  // by its own key.
  EXPECT_EQ(nodeIPTypeLabel(NodeIpType::iplc).in(QStringLiteral("en")), QStringLiteral("Unknown"));
  EXPECT_EQ(regionText(QString()).in(QStringLiteral("en")), QStringLiteral("—"));
  EXPECT_EQ(regionText(QStringLiteral("JP")).in(QStringLiteral("zh")), QStringLiteral("日本"));
  // The code is trimmed and its case ignored, and "UK" is turned into "gb", the standard code for
  // that country. Anything but two plain letters gives an empty name: "é" is two bytes in UTF-8
  // but a single character, and "1a" has a digit.
  const struct {
    const char *code;
    const char *asset;
  } flags[] = {{" UK ", "gb"}, {"Us", "us"}, {"", ""}, {"USA", ""}, {"1a", ""}, {"é", ""}};
  for (const auto &f : flags) {
    EXPECT_EQ(flagAssetCode(QString::fromUtf8(f.code)), QString::fromUtf8(f.asset)) << f.code;
  }
}

TEST(NodesPageModel, ChipsSetOneTypeOrProtocolAndKeepTheQuery) {
  NodesFilter filter;
  filter.query = QStringLiteral("tokyo");
  filter = applyNodesFilterChip(filter, NodesFilterChip::idc);
  EXPECT_EQ(filter.ipType, NodeIpType::idc);
  EXPECT_TRUE(nodesFilterChipSelected(filter, NodesFilterChip::idc));
  EXPECT_FALSE(nodesFilterChipSelected(filter, NodesFilterChip::all));
  filter = applyNodesFilterChip(filter, NodesFilterChip::vless);
  // Type and protocol share one row of chips, so choosing a protocol clears the type. Only one of
  // the two is set at a time, and the text query is left alone throughout.
  EXPECT_FALSE(filter.ipType.has_value());
  EXPECT_EQ(filter.protocol, NodeProtocol::vlessVision);
  // A selected chip clicked again keeps its value.
  filter = applyNodesFilterChip(filter, NodesFilterChip::vless);
  EXPECT_EQ(filter.protocol, NodeProtocol::vlessVision);
  filter = applyNodesFilterChip(filter, NodesFilterChip::all);
  EXPECT_TRUE(nodesFilterChipSelected(filter, NodesFilterChip::all));
  EXPECT_EQ(filter.query, QStringLiteral("tokyo"));
  EXPECT_EQ(nodesFilterChipLabel(NodesFilterChip::residential, QStringLiteral("zh")), QStringLiteral("住宅"));
}

TEST(NodesPageModel, Texts) {
  EXPECT_EQ(nodesCountsText(0, 0, QStringLiteral("en")), QStringLiteral("Total 0 · 0 online"));
  EXPECT_EQ(nodesCountsText(5, 3, QStringLiteral("zh")), QStringLiteral("共 5 · 3 在线"));
  EXPECT_EQ(nodesFooterText(2, 7, QStringLiteral("en")), QStringLiteral("Showing 2 / Total 7"));
  EXPECT_EQ(ownNodesTabTitle(0, QStringLiteral("en")), QStringLiteral("My nodes (0)"));
  EXPECT_EQ(subscriptionsTabTitle(2, QStringLiteral("zh")), QStringLiteral("订阅节点 (2)"));

  // Testing both ways counts two steps per node: 2 pings and 1 connection out of 4 × 2 make 37.5
  // percent, shown as 38. With one mode the other part is left out and the total is the node
  // count, so 3 of 4 below gives 75.
  NodeTestProgress progress{4, 2, 1, true, NodeTestMode::both};
  EXPECT_EQ(nodeTestProgressText(progress, QStringLiteral("en")),
            QStringLiteral("Total 4 · Ping 2/4 · Connection 1/4 · 38%"));
  progress = {4, 3, 0, true, NodeTestMode::ping};
  EXPECT_EQ(nodeTestProgressText(progress, QStringLiteral("zh")), QStringLiteral("共 4 · Ping 3/4 · 75%"));
  // With no nodes the share would be a division by zero; it has to read 0%.
  progress = {0, 0, 0, true, NodeTestMode::connection};
  EXPECT_EQ(nodeTestProgressText(progress, QStringLiteral("en")), QStringLiteral("Total 0 · Connection 0/0 · 0%"));

  SidebarFreeImportStatus status;
  EXPECT_TRUE(freeImportBannerText(status, QStringLiteral("en")).isEmpty());
  status.phase = SidebarFreeImportPhase::complete;
  status.total = 8;
  status.reachable = 3;
  EXPECT_EQ(freeImportBannerText(status, QStringLiteral("en")),
            QStringLiteral("Check complete: 3/8 nodes available. Connect directly with the subscription."));
  // No reachable node gets a sentence of its own, not the usual one with 0/8.
  status.reachable = 0;
  EXPECT_TRUE(freeImportBannerText(status, QStringLiteral("zh")).startsWith(QStringLiteral("检测完成：没有")));
  status.phase = SidebarFreeImportPhase::failed;
  status.error = QStringLiteral("boom");
  EXPECT_EQ(freeImportBannerText(status, QStringLiteral("en")),
            QStringLiteral("Automatic check failed; retry from the subscription card: boom"));

  Node node = makeNode(1, 42, 0);
  EXPECT_EQ(nodeTestResultText(node, QStringLiteral("en")), QStringLiteral("Check complete: Ping 42ms · Connection Timeout"));
  // Once a check is over, a ping of -1 reads as a timeout here, while the badges call the same
  // value untested.
  node.pingLatencyMs = -1;
  EXPECT_EQ(nodeTestResultText(node, QStringLiteral("zh")), QStringLiteral("检测完成: Ping 超时 · 真连接 超时"));
  EXPECT_EQ(useNodeMessage(true, QStringLiteral("N1"), QStringLiteral("en")), QStringLiteral("Connected to “\u2066N1\u2069”"));
  EXPECT_EQ(useNodeMessage(false, QStringLiteral("N1"), QStringLiteral("en")), QStringLiteral("Switched to “\u2066N1\u2069”"));
  EXPECT_EQ(deleteNodesQuestion({makeNode(1)}, QStringLiteral("en")),
            QStringLiteral("Delete “\u2066N1\u2069”? This cannot be undone."));
  EXPECT_EQ(deleteNodesQuestion({makeNode(1), makeNode(2), makeNode(3)}, QStringLiteral("en")),
            QStringLiteral("Delete the selected 3 nodes? This cannot be undone."));
  // The name stands where each language's sentence needs it.
  const struct {
    const char *language;
    const char *expected;
  } questions[] = {
      {"en", "Delete the subscription “\u2066Local5\u2069” and its nodes?"},
      {"zh", "确定要删除订阅「\u2066Local5\u2069」及其中的节点吗？"},
      {"ja", "サブスクリプション「\u2066Local5\u2069」とそのノードを削除しますか？"},
      {"tr", "“\u2066Local5\u2069” aboneliği ve düğümleri silinsin mi?"},
      {"ar", "هل تريد حذف الاشتراك «\u2066Local5\u2069» وعُقده؟"},
  };
  for (const auto &q : questions) {
    EXPECT_EQ(deleteSubscriptionQuestion(QStringLiteral("Local5"), QString::fromLatin1(q.language)),
              QString::fromUtf8(q.expected))
        << q.language;
  }
  EXPECT_EQ(deleteNodesQuestion({makeNode(1)}, QStringLiteral("ko")), QStringLiteral("“\u2066N1\u2069”을(를) 삭제할까요? 이 작업은 되돌릴 수 없습니다."));
  EXPECT_EQ(copiedLinksText(3, QStringLiteral("en")), QStringLiteral("Copied 3 node links"));
  EXPECT_EQ(copiedLinksText(1, QStringLiteral("en")), QStringLiteral("Copied 1 node link"));
  // Russian has more plural forms than English: 2 takes a form that differs from both 1 and 5, so
  // a choice between one and many is not enough.
  EXPECT_EQ(copiedLinksText(2, QStringLiteral("ru")), QStringLiteral("Скопировано 2 ссылки на узлы"));
  EXPECT_EQ(subscriptionUpdateText(std::nullopt, QStringLiteral("zh")), QStringLiteral("未刷新"));
  // Built in the machine's own zone and handed over in UTC, the time must come back as 09:05 local
  // time. The expectation therefore holds in whichever zone the test runs.
  const QDateTime local(QDate(2025, 3, 7), QTime(9, 5), QTimeZone::systemTimeZone());
  EXPECT_EQ(subscriptionUpdateText(local.toUTC(), QStringLiteral("en")), QStringLiteral("2025-03-07 09:05"));
}

TEST(NodesPageModel, SubscriptionSections) {
  auto subscription = [](qint64 id, QList<qint64> members) {
    NodeSubscription s;
    s.id = id;
    s.name = QStringLiteral("S%1").arg(id);
    s.nodeIds = std::move(members);
    return s;
  };
  const QList<NodeSubscription> subscriptions = {subscription(1, {}), subscription(2, {}), subscription(3, {}),
                                                 subscription(4, {})};
  EXPECT_EQ(tableNodeIds([&] {
              QList<Node> nodes;
              // The single id goes first, then the listed ids, then the rest in stored order. Id 3
              // is named in both places and must still appear once: 3, 4, 1, 2.
              for (const NodeSubscription &s : orderSubscriptions(subscriptions, 3, {4, 3})) {
                nodes.append(makeNode(s.id));
              }
              return nodes;
            }()),
            (QList<qint64>{3, 4, 1, 2}));
  const QList<NodeSubscription> ordered = orderSubscriptions(subscriptions, std::nullopt, {});
  // Without a stored choice only the first section in the order is open. A stored choice wins over
  // that, so the first one can also be closed.
  EXPECT_TRUE(subscriptionExpanded({}, 1, ordered));
  EXPECT_FALSE(subscriptionExpanded({}, 2, ordered));
  EXPECT_FALSE(subscriptionExpanded({{1, false}}, 1, ordered));

  const QList<Node> all = {makeNode(10), makeNode(11), makeNode(12)};
  // Gives each id its position in the list above; the two have to match, because members are
  // looked up through it and not by searching.
  const QHash<qint64, int> index = {{10, 0}, {11, 1}, {12, 2}};
  const NodeSubscription members = subscription(5, {12, 99, 10, 11});
  // Member 99 is in no list and is not counted, so four stored ids give three.
  EXPECT_EQ(subscriptionMemberCount(members, index), 3);
  EXPECT_EQ(subscriptionMemberCount(subscription(6, {99}), index), 0);
  // Stored order, missing ids skipped, the filter applied; the count stays.
  EXPECT_EQ(tableNodeIds(subscriptionSectionNodes(members, all, index, {10, 12})), (QList<qint64>{12, 10}));

  // Connecting switches all four controls off. Refreshing, testing and other work each switch off
  // two, and having no members switches off just one, so an empty subscription can still be
  // handled.
  const struct {
    bool refreshing, testing, busy, connecting;
    int members;
    SubscriptionControls expected;
  } rules[] = {
      {false, false, false, false, 2, {true, true, true, true}},
      {true, false, false, false, 2, {false, true, false, true}},
      {false, true, false, false, 2, {false, false, true, true}},
      {false, false, true, false, 2, {false, true, false, true}},
      {false, false, true, true, 2, {false, false, false, false}},
      {false, false, false, false, 0, {true, true, false, true}},
  };
  for (const auto &r : rules) {
    const SubscriptionControls c = subscriptionControls(r.refreshing, r.testing, r.busy, r.connecting, r.members);
    EXPECT_EQ(c.connectEnabled, r.expected.connectEnabled);
    EXPECT_EQ(c.refreshEnabled, r.expected.refreshEnabled);
    EXPECT_EQ(c.testEnabled, r.expected.testEnabled);
    EXPECT_EQ(c.deleteEnabled, r.expected.deleteEnabled);
  }
  // The first argument less 68 for each section, 38 for each open one and 16 once is shared
  // equally by the open ones: 700 - 258 = 442 for one, (700 - 296) / 2 = 202 for two. The result
  // never falls below 72, which also covers no open section, where there is nothing to divide by,
  // and eight open ones in 300, where the rest is negative.
  EXPECT_EQ(subscriptionTableHeight(700, 3, 0), 72);
  EXPECT_EQ(subscriptionTableHeight(-1, 3, 1), 72);
  EXPECT_EQ(subscriptionTableHeight(700, 3, 1), 700 - (3 * 68 + 16 + 38));
  EXPECT_EQ(subscriptionTableHeight(700, 3, 2), (700 - (3 * 68 + 16 + 76)) / 2);
  EXPECT_EQ(subscriptionTableHeight(300, 8, 8), 72);
}

TEST(NodeLinks, JoinedLinksAndTheQrCode) {
  Node spaced = makeNode(2);
  spaced.link = QStringLiteral(" trojan://pw@192.0.2.2:443#N2 ");
  EXPECT_EQ(joinNodeLinks({makeNode(1)}), makeNode(1).link);
  // Links are joined exactly as stored, with the spaces around the second one kept, and no newline
  // follows the last.
  EXPECT_EQ(joinNodeLinks({makeNode(1), spaced, makeNode(3)}),
            makeNode(1).link + QStringLiteral("\n") + spaced.link + QStringLiteral("\n") + makeNode(3).link);
  Node blank = makeNode(4);
  blank.link = QStringLiteral("   ");
  // One blank link voids the whole result; the good link is not returned alone, so a caller cannot
  // take part of a selection for all of it.
  EXPECT_FALSE(joinNodeLinks({makeNode(1), blank}).has_value());
  EXPECT_FALSE(joinNodeLinks({}).has_value());

  // The drawn code reads back as the link.
  const std::optional<QImage> image = encodeNodeLinkQr(makeNode(1).link);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), QSize(300, 300));
  EXPECT_EQ(image->pixelColor(5, 5), QColor(Qt::white)); // the margin
  // The decoder takes an encoded image file, not a QImage. PNG keeps every pixel, so a wrong
  // result would come from the drawing or the reading and not from the format.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image->save(&buffer, "PNG");
  EXPECT_EQ(waitForTask(decodeNodeQrImage(png)), makeNode(1).link);
  // Too long for the largest symbol at level L.
  EXPECT_FALSE(encodeNodeLinkQr(QString(3000, QLatin1Char('a'))).has_value());
  // Level M holds fewer bytes than L (2,331 against 2,953 at the largest
  // symbol): a text between the two fits only at L.
  const QString between(2500, QLatin1Char('a'));
  EXPECT_TRUE(encodeNodeLinkQr(between).has_value());
  // The size and the number after it have to be written out to reach the fourth argument, the
  // correction level.
  EXPECT_FALSE(encodeNodeLinkQr(between, 300, 16, QrErrorCorrection::medium).has_value());
  // 2,300 bytes are just under the limit of level M, which shows that the refusal above comes from
  // the length and not from the level itself.
  EXPECT_TRUE(encodeNodeLinkQr(QString(2300, QLatin1Char('a')), 300, 16, QrErrorCorrection::medium).has_value());
}
