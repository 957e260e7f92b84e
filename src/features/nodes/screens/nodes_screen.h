#pragma once

// The nodes page: the own nodes in a table on the first tab, one section per
// subscription on the second, the filter row above both, the test progress
// and the check of a free import. It keeps only view state; data lives in the
// node and subscription notifiers, connecting goes through connection control.

#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "base/async/async.h"
#include "base/async/latest_on_worker.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopToolbar;
class NodesPageConnection;
class NodesTable;
class SidebarFreeImportBanner;
class SubscriptionConnectButton;
class SubscriptionSection;
class ToolbarButton;
struct SidebarFreeImportRequest;

class NodesScreen : public QWidget {
  Q_OBJECT
public:
  // The node dialogs, opened over the page; each may be empty.
  struct Dialogs {
    // Makes the toolbar's add-node control; a disabled "Add node" without it.
    std::function<QWidget *(QWidget *parent)> addNodeMenu;
    std::function<QCoro::Task<void>(QWidget *context, Node node)> editNode;
  };

  NodesScreen(AppContainer &container, std::shared_ptr<NodesPageConnection> connection, Dialogs dialogs = {},
              QWidget *parent = nullptr);
  ~NodesScreen() override;

  // The route's location, for its "tab" parameter.
  void setRouteLocation(const QString &location);

  int currentTab() const;
  NodesTable *ownTable() const { return m_ownTable; }
  SubscriptionSection *section(qint64 id) const { return m_sections.value(id); }
  QList<qint64> sectionOrder() const;
  bool busy() const;
  // True while the lists of the newest node list are being made on a worker.
  bool preparingLists() const { return m_listsWork.waiting(); }
  const QSet<qint64> &testingNodeIds() const { return m_testingNodeIds; }

  // The page's actions, also reached from its controls.
  QCoro::Task<void> useNode(Node node);
  QCoro::Task<void> testNode(Node node);
  QCoro::Task<void> testSelectedNodes(QList<Node> nodes, bool ping);
  QCoro::Task<void> testAll();
  QCoro::Task<void> deleteNodes(QList<Node> nodes);
  void reorder(const QList<qint64> &ids);
  void connectSubscription(const NodeSubscription &subscription);
  QCoro::Task<void> testSubscription(NodeSubscription subscription);
  QCoro::Task<void> refreshSubscription(NodeSubscription subscription);
  QCoro::Task<void> deleteSubscription(NodeSubscription subscription);
  void toggleExpanded(qint64 id);

protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // The page from top to bottom; each step adds its part to the layout given.
  void build();
  void addNodesToolbar(QVBoxLayout *layout);
  void addFreeImportBanner(QVBoxLayout *content);
  void addTestProgressRow(QVBoxLayout *content);
  void addLoadingView();
  void addLoadErrorView();
  void addNodeTabsPage();
  void addNodesFilterRow(QVBoxLayout *tabsLayout);
  void addNodeTabBar(QVBoxLayout *tabsLayout);
  void addOwnNodesTab();
  void addSubscriptionsTab();
  void retranslate();
  void updateChips();
  // Puts the query of the shared filter into the search field, without
  // sending it back.
  void showQueryInForce();
  void rebuild();
  // Shows `lists`, made from the published list of the newest rebuild.
  void applyLists(NodesPageLists lists);
  // The marks of nodes and subscriptions under test, without new lists.
  void updateMarks();
  void rebuildSubscriptions();
  void updateSectionHeights();
  void updateBusy();
  void updateProgress();
  void updateBanner();
  void consumeSubscriptionTest();
  QCoro::Task<void> testRequestedSubscription(qint64 id);
  void consumeSidebarImport();
  void showSubscriptionsTab();
  QList<NodeSubscription> orderedSubscriptions() const;
  void openImportSubscription();

  AppContainer &m_container;
  std::shared_ptr<NodesPageConnection> m_connection;
  Dialogs m_dialogs;
  bool m_firstFrameDone = false;

  // View state.
  QHash<qint64, bool> m_expanded;
  QSet<qint64> m_refreshing;
  QSet<qint64> m_testingSubscriptions;
  QSet<qint64> m_testingNodeIds;
  QSet<qint64> m_freeImportIds;
  bool m_openSubscriptionsTab = false;
  int m_tabGeneration = 0;
  std::optional<qint64> m_requestedSubscriptionId;
  QString m_routeTab;

  DesktopToolbar *m_toolbar = nullptr;
  QLabel *m_counts = nullptr;
  ToolbarButton *m_testAll = nullptr;
  ToolbarButton *m_import = nullptr;
  QWidget *m_addNode = nullptr;
  SidebarFreeImportBanner *m_banner = nullptr;
  SubscriptionConnectButton *m_bannerConnect = nullptr;
  QWidget *m_progress = nullptr;
  QLabel *m_progressCaption = nullptr;
  QProgressBar *m_progressBar = nullptr;
  QLabel *m_progressText = nullptr;
  QStackedWidget *m_body = nullptr;
  QWidget *m_loading = nullptr;
  QWidget *m_error = nullptr;
  QLabel *m_errorTitle = nullptr;
  QLabel *m_errorText = nullptr;
  QPushButton *m_retry = nullptr;
  QWidget *m_tabsPage = nullptr;
  QLineEdit *m_search = nullptr;
  QList<QPushButton *> m_chips;
  QTabBar *m_tabBar = nullptr;
  QStackedWidget *m_tabs = nullptr;
  NodesTable *m_ownTable = nullptr;
  QLabel *m_footer = nullptr;
  QScrollArea *m_subscriptionsScroll = nullptr;
  QWidget *m_subscriptionsColumn = nullptr;
  QVBoxLayout *m_subscriptionsLayout = nullptr;
  QWidget *m_noSubscriptions = nullptr;
  QLabel *m_noSubscriptionsText = nullptr;
  QMap<qint64, SubscriptionSection *> m_sections;
  // What the tables show, and the making of the newest lists.
  NodesPageLists m_lists;
  LatestOnWorker m_listsWork;
};

// One subscription's card on the second tab: its header with the actions on
// the whole subscription and, when expanded, the table of its nodes.
class SubscriptionSection : public QWidget {
  Q_OBJECT
public:
  SubscriptionSection(AppContainer &container, NodesScreen *page, const NodeSubscription &subscription,
                      QWidget *parent = nullptr);

  struct State {
    NodeSubscription subscription;
    int memberCount = 0;
    QList<Node> nodes;
    bool expanded = false;
    bool refreshing = false;
    bool testing = false;
    bool busy = false;
    bool connectingThis = false;
    QSet<qint64> testingNodeIds;
  };
  void setState(const State &state);
  const State &state() const { return m_state; }
  void setTableHeight(int height);
  NodesTable *table() const { return m_table; }
  QString subtitle() const;

protected:
  void changeEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  // The header's sides and chevron for the page's direction.
  void placeForDirection();
  AppContainer &m_container;
  QPointer<NodesScreen> m_page;
  State m_state;
  QLabel *m_chevron;
  QLabel *m_name;
  QLabel *m_subtitle;
  SubscriptionConnectButton *m_connect;
  QPushButton *m_refresh;
  QWidget *m_refreshSpinner;
  QPushButton *m_test;
  QWidget *m_testSpinner;
  QPushButton *m_delete;
  QWidget *m_divider;
  NodesTable *m_table;
};

// The confirmation before something is deleted: true only through its
// delete button; closing it any other way answers false.
QCoro::Task<bool> confirmNodesDelete(QWidget *context, const QString &title, const QString &text);

} // namespace zarv
