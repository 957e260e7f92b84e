#pragma once

// The import-subscription dialog: a free-subscription tab with the maker's
// catalog and a manual tab for a subscription URL.

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace zarv {

class AppContainer;
class FreeSubscriptionPanel;
struct FreeSubscription;

struct ImportSubscriptionDialogOptions {
  bool initialFree = false;
  // Opened from the sidebar's free-import prompt: a successful free import
  // hands its subscriptions to the nodes page for a test run.
  bool fromEmptySidebar = false;
  // Goes to a route ("/home", "/nodes?tab=subscriptions").
  std::function<void(const QString &)> navigate;
  // Connects a stored subscription through connection control.
  std::function<QCoro::Task<void>(qint64)> connectSubscription;
};

class ImportSubscriptionDialog : public QDialog {
  Q_OBJECT
public:
  ImportSubscriptionDialog(AppContainer &container, ImportSubscriptionDialogOptions options, QWidget *parent = nullptr);

  QTabWidget *tabs() const { return m_tabs; }
  FreeSubscriptionPanel *freePanel() const { return m_panel; }
  bool busy() const { return m_busy; }

protected:
  void reject() override;

private:
  void setBusy(bool busy);
  int intervalSeconds() const;
  QCoro::Task<int> importEntry(FreeSubscription entry);
  QCoro::Task<void> checkSidebarImport(QList<FreeSubscription> entries);
  QCoro::Task<void> useFreeSubscription(FreeSubscription entry);
  QCoro::Task<void> importManual();

  AppContainer &m_container;
  ImportSubscriptionDialogOptions m_options;
  QTabWidget *m_tabs;
  FreeSubscriptionPanel *m_panel;
  QLineEdit *m_name;
  QLineEdit *m_url;
  QSpinBox *m_hours;
  QPushButton *m_import;
  QLabel *m_status;
  bool m_busy = false;
};

// Opens the dialog over `context` and completes when it is closed.
QCoro::Task<void> showImportSubscriptionDialog(QWidget *context, AppContainer &container,
                                               ImportSubscriptionDialogOptions options);

} // namespace zarv
