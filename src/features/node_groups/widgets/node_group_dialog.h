#pragma once

// The node-group editor: name, strategy, members picked from the own nodes
// and from each subscription's tested nodes, and the health-check settings.
// It follows the node and subscription lists while open and stores through
// the node-group store; the opening page follows the store.

#include "base/async/latest_on_worker.h"
#include "features/node_groups/models/node_groups_view.h"

#include <QCoroTask>
#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopDropdown;
class NodeGroupMemberModel;

class NodeGroupDialog : public QDialog {
  Q_OBJECT
public:
  NodeGroupDialog(AppContainer &container, std::optional<NodeGroup> edit, QWidget *parent = nullptr);
  ~NodeGroupDialog() override;

  const NodeGroupEditorState &state() const { return m_state; }
  NodeGroupMemberModel *memberModel() const { return m_model; }
  QListView *memberView() const { return m_list; }
  bool isSaving() const { return m_saving; }
  // True while the member list's newest sections are made on a worker.
  bool preparingSections() const { return m_sectionsWork.waiting(); }

  // What a click on a member-list row does (header, node or empty subscription).
  void activateRow(int row);
  // Runs the main button's action.
  void submit();

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  // The dialog from top to bottom; each step adds its rows to `layout`.
  void build();
  void addGroupTitleRow(QVBoxLayout *layout);
  void addNameAndStrategyFields(QVBoxLayout *layout);
  void addMemberListHeader(QVBoxLayout *layout);
  void addMemberListArea(QVBoxLayout *layout);
  // The folded health-check settings: test URL, interval and tolerance.
  void addHealthCheckSettings(QVBoxLayout *layout);
  void addErrorLineAndButtons(QVBoxLayout *layout);
  void retranslate();
  // Recomputes the sections from the lists and refreshes everything shown.
  void refresh();
  void refreshSelection();
  void refreshEnablement();
  void setError(const QString &error);
  void testSubscription(qint64 subscriptionId);
  bool nodesReady() const;
  void showSections(QList<NodeGroupMemberSection> sections);

  AppContainer &m_container;
  NodeGroupEditorState m_state;
  bool m_saving = false;
  bool m_advanced = false;
  QString m_error;

  QLabel *m_title = nullptr;
  QLabel *m_nameLabel = nullptr;
  QLineEdit *m_name = nullptr;
  QLabel *m_strategyLabel = nullptr;
  DesktopDropdown *m_strategy = nullptr;
  QLabel *m_description = nullptr;
  QLabel *m_membersLabel = nullptr;
  QLabel *m_count = nullptr;
  DesktopDropdown *m_sort = nullptr;
  QPushButton *m_selectAll = nullptr;
  QStackedWidget *m_memberArea = nullptr;
  QWidget *m_loading = nullptr;
  QLabel *m_failed = nullptr;
  QLabel *m_noSections = nullptr;
  QListView *m_list = nullptr;
  NodeGroupMemberModel *m_model = nullptr;
  QPushButton *m_advancedToggle = nullptr;
  QWidget *m_advancedRow = nullptr;
  QLabel *m_urlLabel = nullptr;
  QLineEdit *m_url = nullptr;
  QLabel *m_intervalLabel = nullptr;
  QLineEdit *m_interval = nullptr;
  QWidget *m_toleranceBox = nullptr;
  QLabel *m_toleranceLabel = nullptr;
  QLineEdit *m_tolerance = nullptr;
  QLabel *m_errorLabel = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_submit = nullptr;
  LatestOnWorker m_sectionsWork;
};

// Opens the editor over the window of `context` (a new group without
// `edit`) and completes when it closes.
QCoro::Task<void> showNodeGroupDialog(QWidget *context, AppContainer &container,
                                      std::optional<NodeGroup> edit = std::nullopt);

} // namespace zarv
