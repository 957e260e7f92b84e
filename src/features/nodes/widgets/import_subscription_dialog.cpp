#include "features/nodes/widgets/import_subscription_dialog.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/state/value_notifier.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/free_subscriptions/widgets/free_subscription_panel.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/nodes_service.h"
#include "shared/theme/app_theme.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QCoroSignal>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

QString pick(const QString &zh, const QString &en) { return AppI18n::pickCurrent(en, zh); }

QStringList storedUrls(const std::vector<OrderedJson> &subscriptions) {
  QStringList urls;
  for (const OrderedJson &subscription : subscriptions) {
    const auto url = subscription.find("url");
    if (url != subscription.end() && url->is_string()) {
      urls.append(QString::fromStdString(url->get<std::string>()));
    }
  }
  return urls;
}

} // namespace

ImportSubscriptionDialog::ImportSubscriptionDialog(AppContainer &container, ImportSubscriptionDialogOptions options,
                                                   QWidget *parent)
    : QDialog(parent), m_container(container), m_options(std::move(options)) {
  setObjectName(QStringLiteral("import-subscription-dialog"));
  setWindowTitle(pick(QStringLiteral("导入订阅"), QStringLiteral("Import subscription")));
  const AppTheme theme = AppTheme::dark();
  setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }").arg(theme.surface.name(), theme.text.name()));
  resize(520, 560);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 16);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("import-subscription-tabs"));
  column->addWidget(m_tabs);

  NodesService *service = &nodesServiceProvider(container);
  FreeSubscriptionPanelModel::Callbacks callbacks;
  callbacks.readUrls = [service]() -> QCoro::Task<QStringList> {
    const std::vector<OrderedJson> subscriptions = co_await service->listSubscriptions();
    co_return storedUrls(subscriptions);
  };
  QPointer<ImportSubscriptionDialog> self(this);
  callbacks.importEntry = [self](FreeSubscription entry) -> QCoro::Task<int> {
    if (!self) {
      throw StateError(QStringLiteral("The dialog was closed"));
    }
    co_return co_await self->importEntry(std::move(entry));
  };
  callbacks.translate = pick;
  callbacks.onBusy = [self](bool busy) {
    if (self) {
      self->setBusy(busy);
    }
  };
  if (m_options.fromEmptySidebar) {
    callbacks.sidebarHandler = [self](QList<FreeSubscription> entries, int) -> QCoro::Task<void> {
      if (self) {
        co_await self->checkSidebarImport(std::move(entries));
      }
    };
  }
  callbacks.connect = [self](FreeSubscription entry) -> QCoro::Task<void> {
    if (self) {
      co_await self->useFreeSubscription(std::move(entry));
    }
  };
  auto *freeTab = new QWidget(m_tabs);
  auto *freeLayout = new QVBoxLayout(freeTab);
  freeLayout->setContentsMargins(4, 12, 4, 4);
  m_panel = new FreeSubscriptionPanel(freeSubscriptionsProvider(container), std::move(callbacks), freeTab);
  freeLayout->addWidget(m_panel);
  freeLayout->addStretch(1);
  m_tabs->addTab(freeTab, pick(QStringLiteral("免费订阅"), QStringLiteral("Free subscriptions")));

  auto *manual = new QWidget(m_tabs);
  manual->setObjectName(QStringLiteral("import-subscription-manual"));
  auto *form = new QFormLayout(manual);
  m_name = new QLineEdit(manual);
  m_name->setObjectName(QStringLiteral("import-subscription-name"));
  m_url = new QLineEdit(manual);
  m_url->setObjectName(QStringLiteral("import-subscription-url"));
  m_hours = new QSpinBox(manual);
  m_hours->setObjectName(QStringLiteral("import-subscription-hours"));
  m_hours->setRange(1, 24 * 7);
  m_hours->setValue(static_cast<int>(NodeSubscription::kDefaultAutoUpdateInterval / 3600));
  form->addRow(pick(QStringLiteral("订阅名称"), QStringLiteral("Subscription name")), m_name);
  form->addRow(pick(QStringLiteral("订阅地址"), QStringLiteral("Subscription URL")), m_url);
  form->addRow(pick(QStringLiteral("更新间隔（小时）"), QStringLiteral("Update interval (hours)")), m_hours);
  m_status = new QLabel(manual);
  m_status->setObjectName(QStringLiteral("import-subscription-status"));
  m_status->setWordWrap(true);
  form->addRow(m_status);
  m_import = new QPushButton(pick(QStringLiteral("导入"), QStringLiteral("Import")), manual);
  m_import->setObjectName(QStringLiteral("import-subscription-import"));
  connect(m_import, &QPushButton::clicked, this,
          [this] { runDetached(importManual(), QStringLiteral("Subscription import")); });
  form->addRow(m_import);
  m_tabs->addTab(manual, pick(QStringLiteral("手动导入"), QStringLiteral("Manual")));
  m_tabs->setCurrentIndex(m_options.initialFree ? 0 : 1);
}

void ImportSubscriptionDialog::setBusy(bool busy) {
  m_busy = busy;
  m_tabs->tabBar()->setEnabled(!busy);
  m_import->setEnabled(!busy);
}

void ImportSubscriptionDialog::reject() {
  // The close button stays locked while an import runs.
  if (!m_busy) {
    QDialog::reject();
  }
}

int ImportSubscriptionDialog::intervalSeconds() const { return m_hours->value() * 3600; }

QCoro::Task<int> ImportSubscriptionDialog::importEntry(FreeSubscription entry) {
  AppContainer &container = m_container;
  const qint64 interval = intervalSeconds();
  const int count = co_await nodesServiceProvider(container).addSubscription(interval, entry.name, entry.url);
  subscriptionsProvider(container).reload();
  try {
    co_await nodesProvider(container).refresh();
  } catch (...) {
    // The subscription is stored; the list catches up on its next load.
  }
  co_return count;
}

QCoro::Task<void> ImportSubscriptionDialog::checkSidebarImport(QList<FreeSubscription> entries) {
  QSet<QString> urls;
  for (const FreeSubscription &entry : entries) {
    urls.insert(entry.url.trimmed());
  }
  QList<qint64> ids;
  for (const NodeSubscription &subscription : subscriptionsProvider(m_container).reload()) {
    if (urls.contains(subscription.url.trimmed())) {
      ids.append(subscription.id);
    }
  }
  if (!isVisible()) {
    co_return;
  }
  sidebarFreeImportProvider(m_container).setValue(SidebarFreeImportRequest{ids});
  QPointer<ImportSubscriptionDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) {
      return;
    }
    self->m_busy = false;
    auto navigate = self->m_options.navigate;
    self->accept();
    if (navigate) {
      navigate(QStringLiteral("/nodes?tab=subscriptions"));
    }
  });
}

QCoro::Task<void> ImportSubscriptionDialog::useFreeSubscription(FreeSubscription entry) {
  std::optional<qint64> found;
  for (const NodeSubscription &subscription : subscriptionsProvider(m_container).subscriptions()) {
    if (subscription.url.trimmed() == entry.url.trimmed()) {
      found = subscription.id;
      break;
    }
  }
  if (!found) {
    co_return;
  }
  auto navigate = m_options.navigate;
  auto connectSubscription = m_options.connectSubscription;
  QPointer<QWidget> owner = parentWidget();
  accept();
  if (navigate) {
    navigate(QStringLiteral("/home"));
  }
  if (connectSubscription) {
    co_await connectSubscription(*found);
  }
}

QCoro::Task<void> ImportSubscriptionDialog::importManual() {
  const QString url = m_url->text().trimmed();
  if (url.isEmpty()) {
    m_status->setText(pick(QStringLiteral("请输入订阅地址"), QStringLiteral("Enter the subscription URL")));
    co_return;
  }
  QPointer<ImportSubscriptionDialog> self(this);
  setBusy(true);
  QString text;
  try {
    FreeSubscription entry{0, m_name->text().trimmed().isEmpty() ? url : m_name->text().trimmed(), url};
    const int count = co_await importEntry(entry);
    text = pick(QStringLiteral("已导入 %1 个节点"), QStringLiteral("Imported %1 nodes")).arg(count);
  } catch (const ZarvException &error) {
    text = error.toString();
  } catch (const std::exception &error) {
    text = QString::fromUtf8(error.what());
  }
  if (self) {
    setBusy(false);
    m_status->setText(text);
  }
}

QCoro::Task<void> showImportSubscriptionDialog(QWidget *context, AppContainer &container,
                                               ImportSubscriptionDialogOptions options) {
  QPointer<ImportSubscriptionDialog> dialog =
      new ImportSubscriptionDialog(container, std::move(options), context != nullptr ? context->window() : nullptr);
  dialog->setModal(true);
  if (context != nullptr) {
    dialog->setLayoutDirection(context->layoutDirection());
  }
  dialog->open();
  // Deleted after the wait, which resumes through the dialog's event queue.
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) {
    dialog->deleteLater();
  }
}

} // namespace zarv
