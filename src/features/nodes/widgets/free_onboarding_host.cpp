/*
 * Places the first-use gate around a page and hands it the functions it needs: the stored state,
 * the test for an existing setup and the action for the user's choice. The stored state is a
 * single key of the storage box, which goes from "pending" to "complete". Nothing here runs these
 * functions; the gate receives them and they read storage and the notifiers at the time of the
 * call.
 */
#include "features/nodes/widgets/free_onboarding_host.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/free_subscriptions/widgets/free_onboarding_gate.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

QCoro::Task<void> waitForList(NodesNotifier *nodes) {
  // A list already present ends the wait even during a reload, and so does any phase other than
  // loading. The loop tests again after each signal, since a change need not mean that loading is
  // over.
  while (!nodes->hasList() && nodes->phase() == NodesNotifier::Phase::loading) {
    co_await qCoro(nodes, &NodesNotifier::changed);
  }
}

QCoro::Task<void> waitForGroups(NodeGroupsNotifier *groups) {
  while (groups->phase() == NodeGroupsNotifier::Phase::loading) {
    co_await qCoro(groups, &NodeGroupsNotifier::changed);
  }
}

} // namespace

FreeOnboardingHost::FreeOnboardingHost(AppContainer &container, std::function<void(bool)> openImport, QWidget *child,
                                       QWidget *parent)
    : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("free-onboarding-host"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  AppStorage *storage = &appStorageProvider(container);
  NodesNotifier *nodes = &nodesProvider(container);
  SubscriptionsNotifier *subscriptions = &subscriptionsProvider(container);
  FreeOnboardingFlow::Host host;
  host.pending = [storage] {
    const std::optional<OrderedJson> stored = storage->box()->get(QLatin1String(kFreeOnboardingKey));
    // A missing key or a value of another type counts as not pending; the type test comes first
    // because get() throws on a non-string.
    return stored && stored->is_string() && stored->get<std::string>() == "pending";
  };
  host.markComplete = [storage]() -> QCoro::Task<void> {
    storage->box()->put(QLatin1String(kFreeOnboardingKey), OrderedJson("complete"));
    co_return;
  };
  NodeGroupsNotifier *groups = &nodeGroupsProvider(container);
  host.hasExistingSetup = [nodes, groups, subscriptions]() -> QCoro::Task<bool> {
    co_await waitForList(nodes);
    co_await waitForGroups(groups);
    // Read only after both waits, so that a list still loading is not taken for an empty one. One
    // entry of any kind is enough.
    co_return !nodes->nodes().isEmpty() || !groups->groups().isEmpty() || !subscriptions->subscriptions().isEmpty();
  };
  QPointer<FreeOnboardingHost> self(this);
  host.choose = [self, openImport](bool free) -> QCoro::Task<void> {
    if (self && openImport) {
      openImport(free);
    }
    co_return;
  };
  // The gate passes Chinese first and pickCurrent() takes English first, hence the swap.
  m_gate = new FreeOnboardingGate(child, std::move(host),
                                  [](const QString &zh, const QString &en) { return AppI18n::pickCurrent(en, zh); }, this);
  layout->addWidget(m_gate);
}

} // namespace zarv
