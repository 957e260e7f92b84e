#pragma once

// The import-subscription dialog: a manual import of a named subscription URL
// and the free-subscription panel of the maker's catalog, both with the
// automatic update interval. A thin view of SubscriptionImportModel.

#include <QCoroFwd>
#include <QDialog>
#include <QHash>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class FreeSubscriptionPanel;
class OverflowTooltipText;
class SubscriptionImportModel;
struct FreeSubscription;

struct ImportSubscriptionDialogOptions {
  // Start in free mode (otherwise manual).
  bool initialFree = false;
  // Opened from the sidebar's free-import prompt: a free import that adds
  // subscriptions hands them to the nodes page for a test run.
  bool fromEmptySidebar = false;
  // Optional: goes to a route; by default the window's page navigator.
  std::function<void(const QString &)> navigate;
  // Optional: connects a stored subscription by id; by default the
  // registered subscription connector.
  std::function<QCoro::Task<void>(qint64)> connectSubscription;
};

class ImportSubscriptionDialog : public QDialog {
  Q_OBJECT
public:
  ImportSubscriptionDialog(AppContainer &container, ImportSubscriptionDialogOptions options, QWidget *parent = nullptr);
  ~ImportSubscriptionDialog() override;

  SubscriptionImportModel &model() { return *m_model; }
  bool freeMode() const;
  FreeSubscriptionPanel *freePanel() const { return m_panel; }
  // Free busy or submitting.
  bool busy() const;

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void reject() override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void build();
  void refresh();
  // Sizes the dialog to the page shown and its content, within heightLimit().
  void fitToContent();
  int heightLimit() const;
  void submit();
  void navigate(QWidget *anchor, const QString &location);
  QCoro::Task<void> checkSidebarImport(QList<FreeSubscription> entries);
  QCoro::Task<void> useFreeSubscription(FreeSubscription entry);
  QCoro::Task<void> runSubmit();

  AppContainer &m_container;
  ImportSubscriptionDialogOptions m_options;
  SubscriptionImportModel *m_model;
  QLabel *m_title = nullptr;
  QPushButton *m_close = nullptr;
  QPushButton *m_manualChip = nullptr;
  QPushButton *m_freeChip = nullptr;
  QStackedWidget *m_pages = nullptr;
  QWidget *m_freePage = nullptr;
  QVBoxLayout *m_freeLayout = nullptr;
  QWidget *m_manualPage = nullptr;
  QVBoxLayout *m_manualLayout = nullptr;
  FreeSubscriptionPanel *m_panel = nullptr;
  QWidget *m_interval = nullptr;
  OverflowTooltipText *m_intervalLabel = nullptr;
  QHash<int, QPushButton *> m_intervalChips;
  OverflowTooltipText *m_nameLabel = nullptr;
  QLineEdit *m_name = nullptr;
  OverflowTooltipText *m_urlLabel = nullptr;
  QLineEdit *m_url = nullptr;
  QLabel *m_error = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_import = nullptr;
  bool m_fitScheduled = false;
};

// Opens the dialog over the window of `context` and completes when it closes.
QCoro::Task<void> showImportSubscriptionDialog(QWidget *context, AppContainer &container,
                                               ImportSubscriptionDialogOptions options = {});

} // namespace zarv
