#pragma once

// The nodes table's rows and view state: the visible order (manual, or sorted
// by one latency or one field), the selection with its anchor, what the
// keyboard and the context menu may do, the row actions' enablement and the
// order a drop asks for. The table widget draws this model and forwards the
// user's input to it; everything it decides is testable without widgets.
// The rows of a list (its order, the row of each id, its regions) are made
// on a worker for a large list; the model takes them over when they are
// ready, and only the newest.

#include "base/async/latest_on_worker.h"
#include "features/nodes/models/node.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

namespace zarv {

enum class NodeLatencySort { none, ascending, descending };
enum class NodeLatencyMetric { ping, connection };
enum class NodeFieldSort { region, protocol, ipType, risk };

// Nodes with a latency above 0 by that latency, then the failed and untested
// ones in their input order (last in both directions).
QList<Node> sortNodesByLatency(const QList<Node> &nodes, NodeLatencySort sort, NodeLatencyMetric metric);
// Stable; nodes without a known value last in both directions. Regions compare
// Chinese country names when `chineseNames`, upper-case codes otherwise.
QList<Node> sortNodesByField(const QList<Node> &nodes, NodeFieldSort field, NodeLatencySort direction,
                             bool chineseNames);

// What orders the rows.
struct NodesTableSort {
  NodeLatencySort ping = NodeLatencySort::none;
  NodeLatencySort connection = NodeLatencySort::none;
  std::optional<NodeFieldSort> field;
  NodeLatencySort fieldDirection = NodeLatencySort::none;
  bool chineseNames = false;
  bool operator==(const NodesTableSort &other) const = default;
};

// The rows of one node list: the visible order, the row of each id and the
// country codes the rows show, made in one pass over the list.
struct NodesTableRows {
  QList<Node> nodes;
  QList<int> order; // visible row -> position in nodes
  QHash<qint64, int> rowOf;
  QStringList regions;
  NodesTableSort sort;
  // What the rows were compared with: the list and order shown when they
  // were asked for, and whether they keep its ids in their places and its
  // order.
  QList<Node> previous;
  bool sameIds = false;
  bool sameOrder = false;
};
NodesTableRows nodesTableRows(QList<Node> nodes, const NodesTableSort &sort, QList<Node> previous,
                              const QList<int> &previousOrder);

class NodesTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { handle, name, region, protocol, server, ipType, risk, ping, connection, signal, status, actions,
                columnCount_ };
  static constexpr const char *kMimeType = "application/x-zarv-node-ids";
  // From this many nodes on, the rows are made on a worker.
  static constexpr qsizetype kRowsOnWorkerFrom = 2000;

  struct Options {
    bool manualOrder = false; // rows can be dragged; a drop emits reorderRequested
    bool editable = false;    // an edit action exists
    bool sortByConnectionInitially = false;
  };

  explicit NodesTableModel(Options options, QObject *parent = nullptr);
  // The rows of a list of many thousands go on a worker: leaving the page
  // would otherwise free them on the window's thread.
  ~NodesTableModel() override;

  const Options &options() const { return m_options; }

  // Input. The rows follow at once for a small list, from a worker for a
  // large one (rowsApplied() then tells).
  void setNodes(const QList<Node> &nodes);
  // The nodes of the rows shown.
  const QList<Node> &nodes() const { return m_nodes; }
  // True while the rows of the newest list or sort are being made.
  bool preparingRows() const { return m_rowsWork.waiting(); }
  // The country codes the rows show, each once.
  const QStringList &regions() const { return m_regions; }
  void setTestingNodeIds(const QSet<qint64> &ids);
  const QSet<qint64> &testingNodeIds() const { return m_testing; }
  void setCurrentNode(std::optional<qint64> id, bool coreConnected);
  void setTestRunning(bool running);
  bool testRunning() const { return m_testRunning; }
  void setLanguage(const QString &language);
  const QString &language() const { return m_language; }

  // Sorting.
  NodeLatencySort pingSort() const { return m_pingSort; }
  NodeLatencySort connectionSort() const { return m_connectionSort; }
  std::optional<NodeFieldSort> fieldSort() const { return m_fieldSort; }
  NodeLatencySort fieldSortDirection() const { return m_fieldDirection; }
  void cycleLatencySort(NodeLatencyMetric metric);
  void cycleFieldSort(NodeFieldSort field);
  // The direction shown by a header (none for a field that is not sorted).
  NodeLatencySort headerDirection(Column column) const;
  const QList<Node> &visibleNodes() const;
  const Node &nodeAt(int row) const { return m_nodes.at(m_order.at(row)); }
  int rowOf(qint64 id) const;

  // Selection.
  void click(qint64 id, bool shift, bool control);
  void selectAll();
  void clearSelection();
  bool isSelected(qint64 id) const { return m_selected.contains(id); }
  std::optional<qint64> anchor() const { return m_anchor; }
  // The visible selected nodes, in visible order.
  QList<Node> selectedNodes() const;

  // Per-row state.
  bool isCurrent(const Node &node) const { return m_current && *m_current == node.id; }
  bool isConnected(const Node &node) const { return isCurrent(node) && m_connected; }
  bool isTesting(const Node &node) const { return m_testing.contains(node.id); }
  // Unreachable, expired or disabled rows are drawn dimmed.
  static bool isDimmed(const Node &node);
  struct RowActions {
    bool useIsCurrent = false;
    bool useEnabled = false;
    bool testEnabled = false;
    bool testSpinning = false;
    bool lastEnabled = false; // edit, or delete without an edit action
  };
  RowActions rowActions(const Node &node) const;

  // The context menu of a row: the selection first becomes that row unless it
  // is already selected.
  struct MenuState {
    QList<Node> selected;
    bool single = false;
    bool enable = false;
    bool edit = false;
    bool copy = false;
    bool share = false;
    bool tests = false;
    bool remove = false;
  };
  MenuState openContextMenu(qint64 id);

  // The keyboard map.
  enum class KeyAction { none, deleteSelected, clearSelection, selectAll, copyLinks };
  // `deleteAllowed`: the table itself has focus and no dialog is above its page.
  KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool deleteAllowed) const;
  // Carries the action out on the selection (delete and copy are left to the caller).
  KeyAction handleKey(int key, Qt::KeyboardModifiers modifiers, bool deleteAllowed);

  enum class DoubleClick { none, edit, use };
  DoubleClick doubleClickAction(const Node &node) const;

  // The ids after the row at visible position `from` is dropped before the
  // row at `to` (0 .. row count); clears every sort.
  QList<qint64> moveRow(int from, int to);

  // QAbstractTableModel.
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                       const QModelIndex &parent) const override;
  // Qt gives the row the drop lands before (or -1 with the row under the
  // pointer as parent, or -1 past the end).
  bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                    const QModelIndex &parent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

Q_SIGNALS:
  void reorderRequested(const QList<qint64> &ids);
  void selectionChanged();
  void sortChanged();
  // New rows were taken over.
  void rowsApplied();

private:
  NodesTableSort currentSort() const;
  // Makes the rows of the newest list in the current sort.
  void requestRows();
  void applyRows(NodesTableRows rows);
  // Takes the rows' nodes, order, index and regions in place of the shown ones.
  void takeRows(NodesTableRows &&rows);
  void refreshRows();
  bool chinese() const { return m_language == QLatin1String("zh"); }

  Options m_options;
  // The newest list given, and the list of the rows shown.
  QList<Node> m_input;
  QList<Node> m_nodes;
  LatestOnWorker m_rowsWork;
  QStringList m_regions;
  QSet<qint64> m_testing;
  std::optional<qint64> m_current;
  bool m_connected = false;
  bool m_testRunning = false;
  QString m_language = QStringLiteral("en");
  NodeLatencySort m_pingSort = NodeLatencySort::none;
  NodeLatencySort m_connectionSort = NodeLatencySort::none;
  std::optional<NodeFieldSort> m_fieldSort;
  NodeLatencySort m_fieldDirection = NodeLatencySort::none;
  QList<qint64> m_selection; // insertion order
  QSet<qint64> m_selected;
  std::optional<qint64> m_anchor;
  QList<int> m_order; // visible row -> position in m_nodes
  mutable QList<Node> m_visible;
  mutable bool m_visibleBuilt = false;
  QHash<qint64, int> m_rowOf;
};

} // namespace zarv
