#pragma once

// The node-groups page: the user's groups as rows with their member counts,
// strategies and countries, and the actions to use, edit, delete and create
// groups. It owns no data: it follows the group, node and current-group
// providers and rebuilds when any of them publishes.

#include "base/async/latest_on_worker.h"
#include "features/node_groups/models/node_group.h"
#include "features/node_groups/models/node_groups_view.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopToolbar;
class NodeGroupListHeader;
class ToolbarButton;

class NodeGroupsScreen : public QWidget {
  Q_OBJECT
public:
  // Makes the group the outbound; fails with the reason. The composition root
  // passes the connection controller's selectNodeGroup: connection control
  // builds on the nodes feature, so this page cannot reach it itself.
  using SelectGroup = std::function<QCoro::Task<void>(const NodeGroup &group)>;

  NodeGroupsScreen(AppContainer &container, SelectGroup selectGroup, QWidget *parent = nullptr);

protected:
  void changeEvent(QEvent *event) override;

private:
  void build();
  void retranslate();
  void rebuild();
  void showCards(const QList<NodeGroup> &groups, const QList<NodeGroupFigures> &figures);
  QCoro::Task<void> useGroup(NodeGroup group);
  QCoro::Task<void> confirmDelete(NodeGroup group);
  void openEditor(std::optional<NodeGroup> group);

  AppContainer &m_container;
  SelectGroup m_selectGroup;
  DesktopToolbar *m_toolbar = nullptr;
  QLabel *m_total = nullptr;
  ToolbarButton *m_refresh = nullptr;
  ToolbarButton *m_create = nullptr;
  QStackedWidget *m_body = nullptr;
  QWidget *m_loading = nullptr;
  QWidget *m_error = nullptr;
  QLabel *m_errorText = nullptr;
  QPushButton *m_retry = nullptr;
  QWidget *m_empty = nullptr;
  QLabel *m_emptyTitle = nullptr;
  QLabel *m_emptyText = nullptr;
  QPushButton *m_emptyCreate = nullptr;
  QWidget *m_listPage = nullptr;
  NodeGroupListHeader *m_header = nullptr;
  QWidget *m_cardsBox = nullptr;
  QVBoxLayout *m_cards = nullptr;
  LatestOnWorker m_figuresWork;
};

// The confirmation before a group is deleted; answers yes only through its
// delete button.
QCoro::Task<bool> confirmNodeGroupDelete(QWidget *context, const QString &groupName);

} // namespace zarv
