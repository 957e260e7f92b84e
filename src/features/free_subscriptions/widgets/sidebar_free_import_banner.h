#pragma once

// The nodes page's banner for the sidebar's free import: takes each request
// handed over by the import dialog once, starts the test workflow and shows
// its status until closed.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace zarv {

class AppContainer;
class SidebarFreeImportWorkflow;
struct SidebarFreeImportStatus;

class SidebarFreeImportBanner : public QWidget {
  Q_OBJECT
public:
  struct Options {
    // False when the page that shows the banner takes the hand-over itself.
    bool consumeRequests = true;
    // The line shown for a status; the built-in texts when empty.
    std::function<QString(const SidebarFreeImportStatus &)> text;
  };

  explicit SidebarFreeImportBanner(AppContainer &container, QWidget *parent = nullptr);
  SidebarFreeImportBanner(AppContainer &container, Options options, QWidget *parent = nullptr);

  // Places a control (a connect button) before the close button.
  void addTrailingWidget(QWidget *widget);

  QString text() const;

private:
  void takeRequest();
  void update();

  AppContainer &m_container;
  Options m_options;
  SidebarFreeImportWorkflow &m_workflow;
  QLabel *m_text;
  QPushButton *m_close;
};

} // namespace zarv
