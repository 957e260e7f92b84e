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
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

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
  QString m_query;
  QList<NodePickerEntry> m_entries;
  NodePickerResult m_result;
  QLineEdit *m_search;
  QToolButton *m_clear;
  QScrollArea *m_scroll;
  QWidget *m_list;
  QVBoxLayout *m_listLayout;
  QLabel *m_empty;
};

} // namespace zarv
