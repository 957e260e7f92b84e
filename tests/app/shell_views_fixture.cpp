#include "app/app_providers.h"
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "features/connect/providers/connection_ticker.h"
#include "features/connect/providers/dashboard_vm_source.h"
#include "features/nodes/providers/node_list_summary.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "base/base_providers.h"
#include "features/connect/connect_providers.h"
#include "features/nodes/nodes_providers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QVariantAnimation>

namespace zarv::test {

void ShellViewsTest::SetUp() {
  AppI18n::setUnavailableLanguages({});
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  importSubscriptionDialogRequests().clear();
  m_store = std::make_unique<BoxStore>(m_dir.path());
  m_store->openBox(box_names::settings);
  m_store->openBox(box_names::nodesCache);
  m_container = createAppContainer(*m_store);
  appStorageProvider(*m_container).setLocale(QStringLiteral("en"));
  m_container->overrideProvider<DashboardVmProviderKey>(std::make_unique<DashboardVmSource>(m_clock));
  m_container->overrideProvider<ConnectionTickerProviderKey>(std::make_unique<ConnectionTicker>(m_clock));
}

void ShellViewsTest::TearDown() {
  m_app.reset();
  settle();
  m_container.reset();
  m_store.reset();
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

Quab4App &ShellViewsTest::app() {
  if (!m_app) {
    m_app = std::make_unique<Quab4App>(*m_container);
    m_app->resize(1280, 800);
    m_app->show();
    settle();
  }
  return *m_app;
}

DashboardVmSource &ShellViewsTest::dashboard() { return dashboardVmProvider(*m_container); }

NodeListSummary &ShellViewsTest::nodeLists() { return nodeListSummaryProvider(*m_container); }

void ShellViewsTest::setDashboard(MihomoStatus status, std::chrono::seconds duration, const QString &exit,
                                  const QString &country, bool group) {
  DashboardVm vm;
  vm.status = status;
  vm.connectedDuration = duration;
  vm.exitName = exit;
  vm.countryCode = country;
  vm.hasCurrentNodeGroup = group;
  dashboard().set(vm);
  settle();
}

void ShellViewsTest::setLanguage(const QString &code) {
  appStorageProvider(*m_container).setLocale(code);
  settle();
}

void ShellViewsTest::settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

void ShellViewsTest::finishPageChange() {
  if (QVariantAnimation *transition = app().shell()->pageTransition()) {
    transition->setCurrentTime(transition->duration());
  }
  settle();
}

} // namespace zarv::test
