/*
 * Presents nodes as table rows without moving the nodes themselves: m_nodes keeps the list as
 * given, m_order maps a row to a position in it and m_rowOf maps a node id to its row. A new list
 * or sort goes through requestRows to nodesTableRows, on a worker for long lists, and applyRows
 * then swaps the result in under the matching model signals. Selection and anchor are held by node
 * id, so they survive a new sort. A drag only announces the wanted order of ids; the rows follow
 * when the owner passes a new list to setNodes.
 */
#include "features/nodes/providers/nodes_table_model.h"

#include "base/text/bounded_text.h"

#include "base/async/worker_task.h"

#include "features/nodes/models/node_name.h"

#include "features/nodes/models/country_names.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/providers/nodes_filter.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <algorithm>
#include <numeric>
#include <vector>

namespace zarv {

namespace {

// The cycle of header clicks: none, ascending, descending, then none again, which brings back the
// order of the list.
NodeLatencySort nextSort(NodeLatencySort sort) {
  switch (sort) {
  case NodeLatencySort::none:
    return NodeLatencySort::ascending;
  case NodeLatencySort::ascending:
    return NodeLatencySort::descending;
  case NodeLatencySort::descending:
    break;
  }
  return NodeLatencySort::none;
}

// fieldOrder compares the result of countryName with this text to tell a country without a name.
// The two must stay equal, or such nodes would sort among the known ones.
const QString kUnknownCountry = QStringLiteral("未知");

} // namespace

namespace {

// Each position must be a valid index into nodes; the result has one node per position, in that
// order.
QList<Node> atPositions(const QList<Node> &nodes, const QList<int> &positions) {
  QList<Node> sorted;
  sorted.reserve(positions.size());
  for (const int position : positions) {
    sorted.append(nodes[position]);
  }
  return sorted;
}

// Position equals row: a size of 3 gives 0, 1, 2.
QList<int> identityOrder(qsizetype size) {
  QList<int> order(size);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

} // namespace

// Returns positions, with the nodes that have no positive latency at the end in both directions.
// Latencies 80, 0, 30, -1 give 2, 0, 1, 3 ascending and 0, 2, 1, 3 descending.
static QList<int> latencyOrder(const QList<Node> &nodes, NodeLatencySort sort, NodeLatencyMetric metric) {
  if (sort == NodeLatencySort::none) {
    return identityOrder(nodes.size());
  }
  // Positions are sorted, not the nodes themselves: a node is a large record.
  std::vector<std::pair<int, int>> measured; // latency, position
  std::vector<int> rest;
  measured.reserve(nodes.size());
  for (int i = 0; i < nodes.size(); ++i) {
    const int latency = metric == NodeLatencyMetric::ping ? nodes[i].pingLatencyMs : nodes[i].latencyMs;
    if (latency > 0) {
      measured.emplace_back(latency, i);
    } else {
      rest.push_back(i);
    }
  }
  // Positions were collected in list order and the sort is stable, so nodes with equal latency
  // keep that order. Descending has its own comparison because reversing the ascending result
  // would also reverse the ties.
  if (sort == NodeLatencySort::ascending) {
    std::stable_sort(measured.begin(), measured.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
  } else {
    std::stable_sort(measured.begin(), measured.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
  }
  QList<int> order;
  order.reserve(nodes.size());
  for (const auto &[latency, position] : measured) {
    order.append(position);
  }
  for (const int position : rest) {
    order.append(position);
  }
  return order;
}

// Without a sort the list itself is returned, which shares its data and copies no node.
QList<Node> sortNodesByLatency(const QList<Node> &nodes, NodeLatencySort sort, NodeLatencyMetric metric) {
  return sort == NodeLatencySort::none ? nodes : atPositions(nodes, latencyOrder(nodes, sort, metric));
}

// Builds one key per node and sorts positions by it. Nodes without a known value come last in both
// directions. Risk scores 50, none, 10, 50 give 2, 0, 3, 1 ascending and 0, 3, 2, 1 descending.
static QList<int> fieldOrder(const QList<Node> &nodes, NodeFieldSort field, NodeLatencySort direction, bool chineseNames) {
  if (direction == NodeLatencySort::none) {
    return identityOrder(nodes.size());
  }
  // The label of every node once, not once per comparison.
  struct Key {
    // Decides first: when it is false, the label and score are not compared at all.
    bool known = false;
    QString label;
    int score = 0;
  };
  QList<Key> keys;
  keys.reserve(nodes.size());
  for (const Node &node : nodes) {
    Key key;
    switch (field) {
    case NodeFieldSort::region: {
      // The name is looked up even when the sort uses codes, because it decides whether the
      // country counts as known.
      const QString name = countryName(node.country);
      key.known = name != kUnknownCountry;
      // Codes are trimmed and put in upper case so that " us" and "US" compare equal.
      key.label = chineseNames ? name : node.country.trimmed().toUpper();
      break;
    }
    case NodeFieldSort::protocol:
      key.known = node.protocol != NodeProtocol::unknown;
      // Lower case, because the comparison below is case-sensitive.
      key.label = label(node.protocol).toLower();
      break;
    case NodeFieldSort::ipType:
      key.known = node.ipType != NodeIpType::unknown;
      // Needs the namespace, as the local variable `key` hides the function of that name.
      key.label = zarv::key(node.ipType);
      break;
    case NodeFieldSort::risk:
      key.known = node.riskScore.has_value();
      // The 0 only fills the field: a node without a score is not known, so it never competes with
      // a real score of 0.
      key.score = node.riskScore.value_or(0);
      break;
    }
    keys.append(key);
  }
  QList<int> order = identityOrder(nodes.size());
  const bool descending = direction == NodeLatencySort::descending;
  // std::sort is not stable, so equal keys are settled by position at the end. This keeps ties in
  // list order and gives the comparison a strict order over all positions. The direction turns
  // only the comparison of known values, not the rule that unknown ones go last.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const Key &ka = keys[a];
    const Key &kb = keys[b];
    if (ka.known != kb.known) {
      return ka.known;
    }
    if (ka.known) {
      int result = 0;
      if (field == NodeFieldSort::risk) {
        result = ka.score < kb.score ? -1 : ka.score > kb.score ? 1 : 0;
      } else {
        result = QString::compare(ka.label, kb.label, Qt::CaseSensitive);
        result = result < 0 ? -1 : result > 0 ? 1 : 0;
      }
      if (result != 0) {
        return descending ? result > 0 : result < 0;
      }
    }
    return a < b;
  });
  return order;
}

QList<Node> sortNodesByField(const QList<Node> &nodes, NodeFieldSort field, NodeLatencySort direction,
                             bool chineseNames) {
  return direction == NodeLatencySort::none ? nodes
                                            : atPositions(nodes, fieldOrder(nodes, field, direction, chineseNames));
}

// The sort is set before any list arrives, so the first rows made are already in order of
// connection latency.
NodesTableModel::NodesTableModel(Options options, QObject *parent) : QAbstractTableModel(parent), m_options(options) {
  if (m_options.sortByConnectionInitially) {
    m_connectionSort = NodeLatencySort::ascending;
  }
}

// These containers can hold many thousands of entries; they are handed over so that freeing them
// does not hold up the thread that destroys the model.
NodesTableModel::~NodesTableModel() {
  releaseOnWorker(std::move(m_input));
  releaseOnWorker(std::move(m_nodes));
  releaseOnWorker(std::move(m_visible));
  releaseOnWorker(std::move(m_order));
  releaseOnWorker(std::move(m_rowOf));
  releaseOnWorker(std::move(m_regions));
  releaseOnWorker(std::move(m_selection));
  releaseOnWorker(std::move(m_selected));
  releaseOnWorker(std::move(m_testing));
}

// Works on its arguments alone and touches no model, which is what lets requestRows run it on a
// worker.
NodesTableRows nodesTableRows(QList<Node> nodes, const NodesTableSort &sort, QList<Node> previous,
                              const QList<int> &previousOrder) {
  NodesTableRows rows;
  rows.sort = sort;
  // A field sort goes before ping, and ping before connection. With no sort set at all, the last
  // branch asks latencyOrder for direction none and gets the order of the list.
  if (sort.field && sort.fieldDirection != NodeLatencySort::none) {
    rows.order = fieldOrder(nodes, *sort.field, sort.fieldDirection, sort.chineseNames);
  } else if (sort.ping != NodeLatencySort::none) {
    rows.order = latencyOrder(nodes, sort.ping, NodeLatencyMetric::ping);
  } else {
    rows.order = latencyOrder(nodes, sort.connection, NodeLatencyMetric::connection);
  }
  // The reverse of the order: for positions 2, 0, 1 the id of node 2 maps to row 0. The same pass
  // collects the distinct countries.
  rows.rowOf.reserve(rows.order.size());
  QSet<QString> regions;
  for (int row = 0; row < rows.order.size(); ++row) {
    const Node &node = nodes.at(rows.order[row]);
    rows.rowOf.insert(node.id, row);
    regions.insert(node.country);
  }
  rows.regions = QStringList(regions.cbegin(), regions.cend());
  rows.regions.sort();
  // True only when both lists hold the same ids at the same positions, whatever else changed in
  // the nodes. An empty list does not count as the same, so it takes the reset path in applyRows.
  rows.sameIds = !nodes.isEmpty() && nodes.size() == previous.size();
  for (qsizetype i = 0; rows.sameIds && i < nodes.size(); ++i) {
    rows.sameIds = nodes.at(i).id == previous.at(i).id;
  }
  rows.sameOrder = rows.sameIds && rows.order == previousOrder;
  // Moved only now, because the loops above still read the nodes.
  rows.nodes = std::move(nodes);
  // Travels back with the result so that applyRows can check whether this is still the list on
  // show.
  rows.previous = std::move(previous);
  return rows;
}

NodesTableSort NodesTableModel::currentSort() const {
  return NodesTableSort{m_pingSort, m_connectionSort, m_fieldSort, m_fieldDirection, chinese()};
}

// A list that shares its data with the last one is skipped without comparing nodes. The check is
// against m_input, not m_nodes, because rows for m_input may still be in the making. An equal list
// with its own data goes through again.
void NodesTableModel::setNodes(const QList<Node> &nodes) {
  if (!nodes.isEmpty() && nodes.isSharedWith(m_input) && nodes.size() == m_input.size()) {
    return;
  }
  releaseOnWorker(std::exchange(m_input, nodes));
  requestRows();
}

// The work gets its own handles on the newest input, the sort and the rows now shown, so later
// changes to the model do not reach into a run under way.
void NodesTableModel::requestRows() {
  // Sorting a list of a hundred thousand and indexing its rows is work for a
  // worker; the rows shown stay until the newest ones are made.
  m_rowsWork.run(
      this, m_input.size() >= kRowsOnWorkerFrom,
      [nodes = m_input, sort = currentSort(), previous = m_nodes, previousOrder = m_order]() mutable {
        // The lambda is mutable so that its lists can be moved into the call.
        return nodesTableRows(std::move(nodes), sort, std::move(previous), previousOrder);
      },
      [this](NodesTableRows rows) { applyRows(std::move(rows)); }, QStringLiteral("Nodes table rows"));
}

// Swaps nodes, order and index together, since a position in m_order means something only with the
// m_nodes it was made for. The caller must put the model signals around it.
void NodesTableModel::takeRows(NodesTableRows &&rows) {
  // The last copy of a list of many thousands takes a while to free.
  releaseOnWorker(std::exchange(m_nodes, std::move(rows.nodes)));
  releaseOnWorker(std::exchange(m_order, std::move(rows.order)));
  releaseOnWorker(std::exchange(m_rowOf, std::move(rows.rowOf)));
  m_regions = std::move(rows.regions);
  // The cached list belongs to the old rows; visibleNodes builds it again when next asked.
  releaseOnWorker(std::exchange(m_visible, QList<Node>()));
  m_visibleBuilt = false;
}

// Ends in one of three ways. Same ids in the same order: the cells are refreshed. Same ids in
// another order: a layout change. Anything else: a model reset, which also drops vanished ids from
// the selection and the anchor. The selection needs no check in the first two, as no id has gone.
void NodesTableModel::applyRows(NodesTableRows rows) {
  // The comparison holds only against the list it was made with.
  const bool sameIds = rows.sameIds && rows.previous.isSharedWith(m_nodes);
  const bool sameOrder = sameIds && rows.sameOrder;
  // Must come after the sharing test above, which still needs this list.
  releaseOnWorker(std::move(rows.previous));
  const bool reordered = rows.order.size() != m_order.size() || !sameOrder;
  if (sameIds) {
    // The same nodes in the same places (an edit, a test result): the rows
    // change in place, and only the rows on screen are drawn again. A list
    // of a hundred thousand is not laid out anew for one changed row.
    if (reordered) {
      Q_EMIT layoutAboutToBeChanged();
    }
    // The swap has to happen between the two layout signals, so that a view never sees a new order
    // it was not told about.
    takeRows(std::move(rows));
    if (reordered) {
      Q_EMIT layoutChanged();
    } else {
      refreshRows();
    }
    Q_EMIT rowsApplied();
    return;
  }
  beginResetModel();
  takeRows(std::move(rows));
  // The selection keeps the ids that still have a row: looked up in the
  // new rows, not by walking them.
  const qsizetype before = m_selection.size();
  // m_rowOf is already the new index here, because takeRows ran first. The set is rebuilt from the
  // list only if something was dropped.
  m_selection.removeIf([this](qint64 id) { return !m_rowOf.contains(id); });
  if (m_selection.size() != before) {
    m_selected = QSet<qint64>(m_selection.begin(), m_selection.end());
  }
  if (m_anchor && !m_rowOf.contains(*m_anchor)) {
    m_anchor.reset();
  }
  endResetModel();
  // Sent after the reset has ended, so that a listener asking for selectedNodes meets finished
  // rows.
  if (before != m_selection.size()) {
    Q_EMIT selectionChanged();
  }
  Q_EMIT rowsApplied();
}

void NodesTableModel::setTestingNodeIds(const QSet<qint64> &ids) {
  if (ids != m_testing) {
    m_testing = ids;
    refreshRows();
  }
}

void NodesTableModel::setCurrentNode(std::optional<qint64> id, bool coreConnected) {
  if (id != m_current || coreConnected != m_connected) {
    m_current = id;
    m_connected = coreConnected;
    refreshRows();
  }
}

void NodesTableModel::setTestRunning(bool running) {
  if (running != m_testRunning) {
    m_testRunning = running;
    refreshRows();
  }
}

// Region sorting uses Chinese names or country codes, so a switch into or out of Chinese changes
// the order and needs new rows. Any other change only needs new texts. The old state must be read
// before m_language is overwritten.
void NodesTableModel::setLanguage(const QString &language) {
  if (language == m_language) {
    return;
  }
  const bool wasChinese = chinese();
  m_language = language;
  if (wasChinese != chinese() && m_fieldSort == NodeFieldSort::region) {
    requestRows();
  } else {
    refreshRows();
  }
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
}

// Only one sort is active at a time. From ping ascending, a click on connection clears ping and
// starts connection at ascending.
void NodesTableModel::cycleLatencySort(NodeLatencyMetric metric) {
  m_fieldSort.reset();
  m_fieldDirection = NodeLatencySort::none;
  if (metric == NodeLatencyMetric::ping) {
    m_pingSort = nextSort(m_pingSort);
    m_connectionSort = NodeLatencySort::none;
  } else {
    m_connectionSort = nextSort(m_connectionSort);
    m_pingSort = NodeLatencySort::none;
  }
  requestRows();
  Q_EMIT sortChanged();
}

void NodesTableModel::cycleFieldSort(NodeFieldSort field) {
  // A field other than the current one counts as unsorted, so it starts at ascending: after region
  // descending, a click on risk gives risk ascending. The third click on the same field clears it.
  const NodeLatencySort current = m_fieldSort == field ? m_fieldDirection : NodeLatencySort::none;
  m_fieldDirection = nextSort(current);
  if (m_fieldDirection == NodeLatencySort::none) {
    m_fieldSort.reset();
  } else {
    m_fieldSort = field;
  }
  m_pingSort = NodeLatencySort::none;
  m_connectionSort = NodeLatencySort::none;
  requestRows();
  Q_EMIT sortChanged();
}

// The cycle methods clear the other sorts, so at most one column reports a direction; columns that
// cannot be sorted report none.
NodeLatencySort NodesTableModel::headerDirection(Column column) const {
  const auto field = [this](NodeFieldSort f) { return m_fieldSort == f ? m_fieldDirection : NodeLatencySort::none; };
  switch (column) {
  case region:
    return field(NodeFieldSort::region);
  case protocol:
    return field(NodeFieldSort::protocol);
  case ipType:
    return field(NodeFieldSort::ipType);
  case risk:
    return field(NodeFieldSort::risk);
  case ping:
    return m_pingSort;
  case connection:
    return m_connectionSort;
  default:
    break;
  }
  return NodeLatencySort::none;
}

void NodesTableModel::refreshRows() {
  // Without rows the last index would be row -1, so no signal is sent.
  if (!m_order.isEmpty()) {
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(m_order.size()) - 1, columnCount_ - 1));
  }
}

// The ordered copy is made once per set of rows and then reused. The reference is to that cache,
// whose content changes with the next rows.
const QList<Node> &NodesTableModel::visibleNodes() const {
  // Built on demand: rows are read through their positions.
  if (!m_visibleBuilt) {
    m_visible = atPositions(m_nodes, m_order);
    m_visibleBuilt = true;
  }
  return m_visible;
}

// Gives -1 for an id without a row; callers use this as their test for a node that has gone.
int NodesTableModel::rowOf(qint64 id) const { return m_rowOf.value(id, -1); }

// Keeps m_selection, which remembers the order of selecting, and m_selected, for quick lookup, in
// step: an id goes into or out of both.
void NodesTableModel::click(qint64 id, bool shift, bool control) {
  const int clicked = rowOf(id);
  if (clicked < 0) {
    return;
  }
  const int a = m_anchor ? rowOf(*m_anchor) : -1;
  // A shift click selects from the anchor to the clicked row and leaves the anchor in place. With
  // the anchor on row 2, a shift click on row 5 selects 2 to 5, and another on row 0 then selects
  // 0 to 2. With control the range is added to the selection. Without a usable anchor the click is
  // handled as if shift were not held.
  if (shift && a >= 0) {
    if (!control) {
      m_selection.clear();
      m_selected.clear();
    }
    for (int row = std::min(a, clicked); row <= std::max(a, clicked); ++row) {
      const qint64 rowId = nodeAt(row).id;
      if (!m_selected.contains(rowId)) {
        m_selected.insert(rowId);
        m_selection.append(rowId);
      }
    }
  } else {
    if (control) {
      if (m_selected.remove(id)) {
        m_selection.removeOne(id);
      } else {
        m_selected.insert(id);
        m_selection.append(id);
      }
    } else {
      m_selection = {id};
      m_selected = {id};
    }
    // Set even when control has just taken the row out of the selection, so the next range starts
    // from this row.
    m_anchor = id;
  }
  refreshRows();
  Q_EMIT selectionChanged();
}

// Ids already selected keep their place in m_selection; the missing ones are appended in row
// order.
void NodesTableModel::selectAll() {
  for (const int position : m_order) {
    const qint64 id = m_nodes.at(position).id;
    if (!m_selected.contains(id)) {
      m_selected.insert(id);
      m_selection.append(id);
    }
  }
  refreshRows();
  Q_EMIT selectionChanged();
}

// The anchor stays, so a later shift click still spans from it.
void NodesTableModel::clearSelection() {
  m_selection.clear();
  m_selected.clear();
  refreshRows();
  Q_EMIT selectionChanged();
}

// Follows the rows from top to bottom, not the order in which the nodes were selected.
QList<Node> NodesTableModel::selectedNodes() const {
  QList<Node> nodes;
  if (m_selected.isEmpty()) {
    return nodes;
  }
  for (const int position : m_order) {
    if (m_selected.contains(m_nodes.at(position).id)) {
      nodes.append(m_nodes.at(position));
    }
  }
  return nodes;
}

bool NodesTableModel::isDimmed(const Node &node) {
  // The same status that the status column shows, so a dimmed row and its text agree.
  const NodeStatus status = node.effectiveStatus();
  return status == NodeStatus::unreachable || status == NodeStatus::expired || status == NodeStatus::disabled;
}

NodesTableModel::RowActions NodesTableModel::rowActions(const Node &node) const {
  RowActions actions;
  const bool testing = isTesting(node);
  actions.useIsCurrent = isCurrent(node);
  actions.useEnabled = !actions.useIsCurrent && canUseNode(node) && !testing;
  // Looks at the whole table: a running test, or any id still marked as tested, turns this off in
  // all rows. The other states depend on this node alone.
  actions.testEnabled = !m_testRunning && m_testing.isEmpty();
  actions.testSpinning = testing;
  actions.lastEnabled = !testing;
  return actions;
}

NodesTableModel::MenuState NodesTableModel::openContextMenu(qint64 id) {
  // A node outside the selection becomes the whole selection first; one inside it leaves a
  // multiple selection as it is, so the menu acts on all of it.
  if (!m_selected.contains(id) && rowOf(id) >= 0) {
    m_selection = {id};
    m_selected = {id};
    m_anchor = id;
    refreshRows();
    Q_EMIT selectionChanged();
  }
  MenuState state;
  state.selected = selectedNodes();
  // A single node under test does not count, which turns off both enable and edit; the test and
  // remove entries look only at whether anything is selected.
  state.single = state.selected.size() == 1 && !m_testing.contains(state.selected.first().id);
  // all_of is true for an empty list, so emptiness is checked first. One blank link is enough to
  // turn off copying, which matches joinNodeLinks.
  const bool linksOk = !state.selected.isEmpty() &&
                       std::all_of(state.selected.begin(), state.selected.end(),
                                   [](const Node &node) { return !node.link.isBlank(); });
  // The test of single must come first, as it ensures that there is a first node.
  state.enable = state.single && canUseNode(state.selected.first());
  state.edit = m_options.editable && state.single;
  state.copy = linksOk;
  state.share = linksOk && state.selected.size() == 1;
  state.tests = !state.selected.isEmpty();
  state.remove = !state.selected.isEmpty();
  return state;
}

// Only decides and changes nothing; handleKey carries out the part that concerns the selection.
NodesTableModel::KeyAction NodesTableModel::keyAction(int key, Qt::KeyboardModifiers modifiers,
                                                      bool deleteAllowed) const {
  const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  switch (key) {
  case Qt::Key_Delete: {
    // Delete works only without these modifiers, so a combination such as Shift+Delete does
    // nothing. The keypad flag is not in the list and does not block it.
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier));
    return deleteAllowed && plain && !selectedNodes().isEmpty() ? KeyAction::deleteSelected : KeyAction::none;
  }
  case Qt::Key_Escape:
    return KeyAction::clearSelection;
  case Qt::Key_A:
    return command ? KeyAction::selectAll : KeyAction::none;
  case Qt::Key_C:
    return command ? KeyAction::copyLinks : KeyAction::none;
  default:
    break;
  }
  return KeyAction::none;
}

// Clearing and selecting all are done here. Deleting and copying are only reported, and the caller
// has to act on the returned value.
NodesTableModel::KeyAction NodesTableModel::handleKey(int key, Qt::KeyboardModifiers modifiers, bool deleteAllowed) {
  const KeyAction action = keyAction(key, modifiers, deleteAllowed);
  if (action == KeyAction::clearSelection) {
    clearSelection();
  } else if (action == KeyAction::selectAll) {
    selectAll();
  }
  return action;
}

// A node under test reacts to neither action. In an editable table a double click edits even a
// node that could be used.
NodesTableModel::DoubleClick NodesTableModel::doubleClickAction(const Node &node) const {
  if (isTesting(node)) {
    return DoubleClick::none;
  }
  if (m_options.editable) {
    return DoubleClick::edit;
  }
  return canUseNode(node) ? DoubleClick::use : DoubleClick::none;
}

// Returns the ids in the order the move would give and clears the sorts; it does not reorder
// m_nodes. The starting point is the rows as shown, so a move made under a sort takes the sorted
// order as its basis.
QList<qint64> NodesTableModel::moveRow(int from, int to) {
  QList<qint64> ids;
  ids.reserve(m_order.size());
  for (const int position : m_order) {
    ids.append(m_nodes.at(position).id);
  }
  // A row out of range gives back the present order and leaves the sorts as they are.
  if (from < 0 || from >= ids.size()) {
    return ids;
  }
  to = std::clamp(to, 0, static_cast<int>(ids.size()));
  const qint64 moved = ids.takeAt(from);
  // `to` names a gap counted before the row is taken out, so it shifts by one when moving down.
  // For A, B, C, D, moving 0 to 3 gives B, C, A, D, and moving 3 to 1 gives A, D, B, C.
  ids.insert(from < to ? to - 1 : to, moved);
  // An active sort would override the order just chosen by hand.
  m_pingSort = NodeLatencySort::none;
  m_connectionSort = NodeLatencySort::none;
  m_fieldSort.reset();
  m_fieldDirection = NodeLatencySort::none;
  requestRows();
  Q_EMIT sortChanged();
  return ids;
}

int NodesTableModel::rowCount(const QModelIndex &parent) const {
  // A table has no child rows, so a valid parent has none.
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int NodesTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant NodesTableModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_order.size()) {
    return {};
  }
  const Node &node = nodeAt(index.row());
  // The id is available from any column, before the column is looked at.
  if (role == Qt::UserRole) {
    return node.id;
  }
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) {
    return {};
  }
  switch (index.column()) {
  case name:
    return role == Qt::DisplayRole ? isolatedName(node.name) : displayPrefix(node.name);
  case region:
    return regionText(node.country).in(m_language);
  case protocol:
    return label(node.protocol);
  case server:
    return node.server;
  case ipType:
    return nodeIPTypeLabel(node.ipType).in(m_language);
  case risk:
    return nodeIPRiskDot(node.riskScore).label.in(m_language);
  case ping:
    return tableLatencyText(node.pingLatencyMs, m_language).text;
  case connection:
    return tableLatencyText(node.latencyMs, m_language).text;
  case signal:
    // Taken from the connection latency, not from ping, and returned as a level instead of a text.
    return signalLevel(node.latencyMs);
  case status:
    return statusPill(node.effectiveStatus(), isConnected(node), m_language).text;
  // Columns without a text of their own, such as the drag handle, give an empty value.
  default:
    break;
  }
  return {};
}

QVariant NodesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  const auto text = [this](const char *en, const char *zh) {
    return BadgeText{QString::fromUtf8(en), QString::fromUtf8(zh)}.in(m_language);
  };
  QString title;
  switch (section) {
  case name:
    title = text("Name", "节点名称");
    break;
  case region:
    title = text("Region", "地区");
    break;
  case protocol:
    title = text("Protocol", "协议");
    break;
  case server:
    title = text("Server", "服务器");
    break;
  case ipType:
    title = text("IP type", "IP类型");
    break;
  case risk:
    title = text("Risk", "风险等级");
    break;
  // Ping and connection return at once because their tooltips have wordings of their own instead
  // of the common "Sort: title" form.
  case ping:
    if (role == Qt::ToolTipRole) {
      return text("Sort by ping latency", "按 Ping 延迟排序");
    }
    return QStringLiteral("PING");
  case connection:
    if (role == Qt::ToolTipRole) {
      return text("Sort by connection latency", "按真连接延迟排序");
    }
    return text("Connection", "真连接");
  case signal:
    title = text("Signal", "信号");
    break;
  case status:
    title = text("Status", "状态");
    break;
  default:
    return QString();
  }
  if (role == Qt::ToolTipRole) {
    // The whole title, since a longer translation may not fit its column.
    if (section == region || section == protocol || section == ipType || section == risk) {
      return text("Sort", "排序") + QStringLiteral(": ") + title;
    }
    return title;
  }
  return title;
}

// The invalid index stands for the area outside the rows and accepts drops, so a row can be
// dragged to the end. Rows are not marked selectable because the model keeps the selection itself,
// through click and the key actions.
Qt::ItemFlags NodesTableModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) {
    return m_options.manualOrder ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
  }
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (m_options.manualOrder) {
    flags |= Qt::ItemIsDropEnabled;
    // Dragging starts only at the handle, so a press elsewhere in the row stays a plain click.
    if (index.column() == handle) {
      flags |= Qt::ItemIsDragEnabled;
    }
  }
  return flags;
}

QStringList NodesTableModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

// Carries the node's id, not its row, because the rows can change while the drag is under way.
// Only the first index counts, so one node moves at a time.
QMimeData *NodesTableModel::mimeData(const QModelIndexList &indexes) const {
  if (indexes.isEmpty() || !indexes.first().isValid()) {
    return nullptr;
  }
  auto *data = new QMimeData;
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream << nodeAt(indexes.first().row()).id;
  data->setData(QString::fromLatin1(kMimeType), bytes);
  return data;
}

bool NodesTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const {
  return m_options.manualOrder && data != nullptr && data->hasFormat(QString::fromLatin1(kMimeType));
}

bool NodesTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                   const QModelIndex &parent) {
  if (!canDropMimeData(data, action, row, column, parent)) {
    return false;
  }
  QDataStream stream(data->data(QString::fromLatin1(kMimeType)));
  qint64 id = 0;
  stream >> id;
  // The id is turned into the row it has now; a node that has left the table in the meantime makes
  // the drop fail.
  const int from = rowOf(id);
  if (from < 0) {
    return false;
  }
  // A drop between rows gives the gap, a drop on a row means the gap before it, and a drop on the
  // empty area means the end. With 4 rows the last case gives 4, which moveRow accepts as its
  // upper limit.
  const int to = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
  Q_EMIT reorderRequested(moveRow(from, to));
  // The rows are rebuilt from the parent's new order; nothing to remove here.
  return false;
}

} // namespace zarv
