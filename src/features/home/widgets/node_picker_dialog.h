#pragma once

// The node picker of the home page: the given nodes grouped by where they
// come from (own nodes, then each subscription), narrowed by a search field.
// In its front-proxy mode it offers "No front proxy" as well.

#include "features/home/providers/home_pickers.h"

#include <QDialog>

#include <optional>
#include <variant>

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QToolButton;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class NodePickerModel;

enum class NodePickerAction { clearFrontProxy };

// Nothing (dismissed), a node, or the clearing of the front proxy.
using NodePickerResult = std::variant<std::monostate, Node, NodePickerAction>;

class NodePickerDialog : public QDialog {
  Q_OBJECT
public:
  NodePickerDialog(QList<Node> nodes, QList<NodeSubscription> subscriptions, std::optional<qint64> selectedId,
                   bool frontProxyMode, QWidget *parent = nullptr);

  const NodePickerResult &result() const { return m_result; }
  QLineEdit *searchField() const { return m_search; }
  QString query() const { return m_query; }
  const QList<NodePickerEntry> &entries() const { return m_entries; }
  // The list ("node-picker-list") and the row of an entry's key, such as
  // "node-picker-node-3" or "node-picker-source-mine".
  QListView *listView() const { return m_list; }
  QModelIndex indexOfKey(const QString &key) const;

  static QCoro::Task<NodePickerResult> ask(NodePickerDialog *dialog);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  void updateQuery(const QString &query);
  void rebuild();
  void choose(NodePickerResult result);

  QList<Node> m_nodes;
  QList<NodeSubscription> m_subscriptions;
  std::optional<qint64> m_selectedId;
  bool m_frontProxyMode;
  NodePickerSource m_source;
  QString m_query;
  QList<NodePickerEntry> m_entries;
  NodePickerResult m_result;
  QLineEdit *m_search;
  QToolButton *m_clear;
  NodePickerModel *m_model;
  QListView *m_list;
  QLabel *m_empty;
};

} // namespace zarv
