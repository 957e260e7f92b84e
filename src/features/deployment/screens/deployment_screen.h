#pragma once

// The deployment page: the user's own servers as cards, their operations,
// and the links of an expanded card in a table. The page owns no records:
// it follows the deployment service and rebuilds on each of its changes.

#include "features/deployment/providers/deployment_page_model.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QAbstractButton;
class QPushButton;
class QScrollArea;
class QToolButton;

class QVBoxLayout;

namespace zarv {

class AppContainer;
class DeploymentService;

class DeploymentScreen : public QWidget {
  Q_OBJECT
public:
  explicit DeploymentScreen(AppContainer &container, QWidget *parent = nullptr);

  const QSet<QString> &expanded() const { return m_expanded; }

private:
  void scheduleRebuild();
  void rebuild();
  QWidget *serverCard(const DeploymentServer &server, QWidget *parent);
  void addUnreadableNotice(QVBoxLayout *column, QWidget *content);
  QWidget *linkTable(const DeploymentServer &server, QWidget *parent);
  QToolButton *action(QWidget *parent, const QString &icon, const QString &key, const QString &tip,
                      const QColor &color, bool enabled, std::function<void()> press);
  QCoro::Task<void> run(QString serverId, std::function<QCoro::Task<void>()> action, QString success);
  void message(const QString &text);
  DeploymentSharingView sharing() const;

  QCoro::Task<void> test(QString id);
  QCoro::Task<void> deploy(QString id);
  QCoro::Task<void> generate(QString id);
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> edit(std::optional<DeploymentServer> server);
  QCoro::Task<void> add(QString id, DeploymentLink link);
  QCoro::Task<void> renameLink(QString id, DeploymentLink link);
  QCoro::Task<void> deleteLink(QString id, DeploymentLink link);

  AppContainer &m_container;
  DeploymentService &m_service;
  const DeploymentSharingAccess &m_sharingAccess;
  QSet<QString> m_expanded;
  QSet<QString> m_adding;
  bool m_rebuildQueued = false;
  QAbstractButton *m_add = nullptr;
  QProgressBar *m_busyBar = nullptr;
  QLabel *m_busyNote = nullptr;
  QScrollArea *m_body = nullptr;
};

} // namespace zarv
