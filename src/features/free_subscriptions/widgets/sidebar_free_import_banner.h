#pragma once

// The nodes page's banner for the sidebar's free import: takes each request
// handed over by the import dialog once, starts the test workflow and shows
// its status until closed.

#include <QWidget>

class QLabel;
class QPushButton;

namespace zarv {

class AppContainer;
class SidebarFreeImportWorkflow;

class SidebarFreeImportBanner : public QWidget {
  Q_OBJECT
public:
  explicit SidebarFreeImportBanner(AppContainer &container, QWidget *parent = nullptr);

  QString text() const;

private:
  void takeRequest();
  void update();

  AppContainer &m_container;
  SidebarFreeImportWorkflow &m_workflow;
  QLabel *m_text;
  QPushButton *m_close;
};

} // namespace zarv
