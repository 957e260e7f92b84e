/*
 * Places an onboarding gate around the child widget and supplies the callbacks through which its
 * flow reaches the rest of the application. The constructor does all the wiring; later work
 * happens when the flow calls back. A marker in app storage decides whether the flow is wanted,
 * while notifiers, catalog and scheduler supply live state. Those objects are held by guarded
 * pointers that turn null on destruction, but the container is a plain pointer and must outlive
 * any use of the callbacks.
 */
#include "app/free_onboarding_host.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/free_subscriptions/widgets/free_onboarding_gate.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "shared/widgets/page_navigator.h"
#include "base/async/first_emission.h"

#include <QCoroTask>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// Tests the state again after each change signal, since a notifier may report a change while still
// loading. A list that is already there ends the wait even during a reload.
QCoro::Task<void> waitForList(QPointer<NodesNotifier> nodes) {
  while (nodes && !nodes->hasList() && nodes->phase() == NodesNotifier::Phase::loading) {
    co_await firstEmission(nodes.data(), &NodesNotifier::changed);
  }
  // Without this throw a failed first load would look like an empty list, and hasExistingSetup
  // could wrongly answer that nothing is set up.
  if (nodes && nodes->phase() == NodesNotifier::Phase::error && !nodes->hasList()) {
    throw StateError(nodes->errorText());
  }
}

// Any phase other than loading ends the wait and nothing is thrown; the caller judges by the
// groups present then.
QCoro::Task<void> waitForGroups(QPointer<NodeGroupsNotifier> groups) {
  while (groups && groups->phase() == NodeGroupsNotifier::Phase::loading) {
    co_await firstEmission(groups.data(), &NodeGroupsNotifier::changed);
  }
}

} // namespace

FreeOnboardingHost::FreeOnboardingHost(AppContainer &container, QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("free-onboarding-host"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  QPointer<NodesNotifier> nodes(&nodesProvider(container));
  QPointer<NodeGroupsNotifier> groups(&nodeGroupsProvider(container));
  QPointer<SubscriptionsNotifier> subscriptions(&subscriptionsProvider(container));
  QPointer<SubscriptionRefreshScheduler> refresher(&subscriptionRefreshSchedulerProvider(container));
  QPointer<FreeOnboardingHost> self(this);

  // The flow lives with this widget, which the shutdown takes down only after
  // the providers have gone: a change of the application's state or a turn
  // of the flow's timer in between reads the store through the container,
  // never through a provider it may have disposed. Once it has, nothing is
  // pending (an offer not yet made waits for the next start).
  AppContainer *owner = &container;
  FreeOnboardingFlow::Host host;
  host.pending = [owner] {
    if (owner->isDisposed()) {
      return false;
    }
    const std::optional<OrderedJson> stored = appStorageProvider(*owner).box()->get(QLatin1String(kFreeOnboardingKey));
    // The type is tested first because get<std::string>() throws on other JSON types. A missing
    // key, a non-string or "complete" all give false.
    return stored && stored->is_string() && stored->get<std::string>() == "pending";
  };
  host.markComplete = [owner]() -> QCoro::Task<void> {
    appStorageProvider(*owner).box()->put(QLatin1String(kFreeOnboardingKey), OrderedJson("complete"));
    return []() -> QCoro::Task<void> { co_return; }();
  };
  host.hasExistingSetup = [nodes, groups, subscriptions]() -> QCoro::Task<bool> {
    // A coroutine lambda's captures stay in the closure, which may be gone by the time it resumes.
    // Passing the pointers as parameters copies them into the coroutine's own frame.
    return [](QPointer<NodesNotifier> nodes, QPointer<NodeGroupsNotifier> groups,
              QPointer<SubscriptionsNotifier> subscriptions) -> QCoro::Task<bool> {
      co_await waitForList(nodes);
      co_await waitForGroups(groups);
      // One non-empty list is enough: no nodes, no groups and one subscription gives true. A
      // notifier that has gone counts as empty.
      co_return (nodes && !nodes->nodes().isEmpty()) || (groups && !groups->groups().isEmpty()) ||
          (subscriptions && !subscriptions->subscriptions().isEmpty());
    }(nodes, groups, subscriptions);
  };
  host.choose = [self, owner](bool free) -> QCoro::Task<void> {
    // Only a host that is still shown has a window to open the dialog over.
    if (!self || !self->isVisible()) {
      // The caller awaits a task in either case, so declining returns one that is already
      // finished.
      return []() -> QCoro::Task<void> { co_return; }();
    }
    ImportSubscriptionDialogOptions options;
    options.initialFree = free;
    return showImportSubscriptionDialog(self, *owner, std::move(options));
  };
  QPointer<FreeSubscriptionCatalog> catalog(&freeSubscriptionsProvider(container));
  // Asked afresh at each call, so a catalog that becomes available later is noticed.
  host.freeAvailable = [catalog] { return catalog && catalog->available(); };
  host.startWithoutFree = [self] {
    if (self) {
      PageNavigator::go(self, QStringLiteral("/nodes"));
    }
  };
  host.setRefresherActive = [refresher](bool active) {
    if (refresher) {
      refresher->setActive(active);
    }
  };
  QPointer<QWidget> translator(this);
  // The gate passes Chinese first and English second, while tr() takes English first, so the
  // lambda swaps them.
  m_gate = new FreeOnboardingGate(
      child, std::move(host),
      [translator](const QString &zh, const QString &en) { return DesktopI18nContext(translator.data()).tr(en, zh); },
      this);
  layout->addWidget(m_gate);
}

} // namespace zarv
