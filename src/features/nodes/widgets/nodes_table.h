#pragma once

// The grid of nodes: eleven columns (and a drag handle in manual order), a
// header that sorts, selection by mouse and keyboard, a context menu, row
// action buttons and, for the own nodes, reordering by dragging. Rows are
// painted from NodesTableModel, not built as widgets; the table hands every
// action to its parent's handlers and changes no data itself.

#include "features/nodes/models/node.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

#include <QMenu>
class QStackedWidget;
class QTableView;

namespace zarv {

class AppContainer;
class NodesTableModel;
class NodesTableView;

class NodesTable : public QWidget {
  Q_OBJECT
public:
  using NodeAction = std::function<void(const Node &)>;
  using NodesAction = std::function<void(const QList<Node> &)>;
  struct Handlers {
    NodeAction onUse;
    NodeAction onTest;
    NodeAction onDelete;
    NodeAction onEdit; // empty: no edit (subscription sections)
    NodesAction onPingSelected;
    NodesAction onConnectionTestSelected;
    NodesAction onDeleteSelected;
    std::function<void(const QList<qint64> &)> onReorder; // empty: no manual order
  };
  struct Layout {
    bool embedded = false;
    std::optional<int> height; // embedded only
    bool fillHeight = false;
    bool sortByConnectionInitially = false;
  };
  enum RowAction { useAction, testAction, lastAction };

  static constexpr int kHeaderHeight = 36;
  static constexpr int kRowHeight = 50;

  NodesTable(AppContainer &container, Handlers handlers, Layout layout, QWidget *parent = nullptr);
  ~NodesTable() override;

  void setNodes(const QList<Node> &nodes);
  void setTestingNodeIds(const QSet<qint64> &ids);
  void setTableHeight(std::optional<int> height);

  NodesTableModel *model() const { return m_model; }
  QTableView *view() const;
  // The context menu while it is open.
  QMenu *contextMenu() const { return m_menu; }
  // The context menu of the row of `id` at the pointer position.
  void openContextMenu(qint64 id, const QPoint &globalPos);
  // Where a row's action button is, in the view's viewport.
  QRect rowActionRect(int row, RowAction action) const;
  // Whether the empty state shows instead of the rows.
  bool showsEmptyState() const;

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  friend class NodesTableView;
  void syncState();
  void showRows();
  void updateHeight();
  void retranslate();
  void press(const QModelIndex &index, const QPoint &pos, Qt::KeyboardModifiers modifiers);
  void doubleClick(const QModelIndex &index);
  void handleKey(QKeyEvent *event);
  void chooseMenuEntry(const QString &value, const QList<Node> &selected);

  AppContainer &m_container;
  Handlers m_handlers;
  Layout m_layout;
  NodesTableModel *m_model;
  NodesTableView *m_view;
  QStackedWidget *m_stack;
  QWidget *m_empty;
  QWidget *m_riskHelp;
  QPointer<QMenu> m_menu;
};

} // namespace zarv
