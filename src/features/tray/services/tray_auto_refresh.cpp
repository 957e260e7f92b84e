/*
 * Turns change signals from storage and the providers into calls of TrayService::scheduleRefresh.
 * The changed values are not passed along, because the rebuild reads the current state when it
 * runs. A language change first sets the active language and then asks for a refresh. The
 * constructor does all the work; afterwards the object only keeps the connections alive, and
 * destroying it ends them.
 */
#include "features/tray/services/tray_auto_refresh.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/tray/services/tray_service.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"

namespace zarv {

TrayAutoRefresh::TrayAutoRefresh(TrayService &tray, AppContainer &container) : m_tray(tray) {
  auto schedule = [this] { m_tray.scheduleRefresh(); };
  // The box reports changes by key, so other settings are filtered out here and cost no rebuild.
  connect(appStorageProvider(container).box(), &Box::keyChanged, this, [schedule](const QString &key) {
    if (setting::systemProxyEnabled.is(key)) {
      schedule();
    }
  });
  connect(&mihomoStateProvider(container), &MihomoStateNotifier::changed, this, schedule);
  connect(&currentNodeIdProvider(container), &CurrentNodeId::changed, this, schedule);
  connect(&nodesProvider(container), &NodesNotifier::changed, this, schedule);
  connect(&subscriptionsProvider(container), &SubscriptionsNotifier::changed, this, schedule);
  connect(&currentNodeGroupIdProvider(container), &ValueNotifierBase::changed, this, schedule);
  connect(&nodeGroupsProvider(container), &NodeGroupsNotifier::changed, this, schedule);
  connect(&activePolicyIdProvider(container), &ValueNotifierBase::changed, this, schedule);
  connect(&policyListProvider(container), &PolicyListNotifier::changed, this, schedule);
  // Texts without a view follow the interface language; the menu is one of them.
  AppLanguageNotifier &language = appLanguageProvider(container);
  auto follow = [schedule](const QString &code) {
    // An empty code leaves the active language as it was and asks for nothing.
    if (!code.isEmpty()) {
      // Set before the refresh is asked for, since the rebuild takes its texts' language from
      // AppI18n::activeLanguage().
      AppI18n::setActiveLanguage(AppI18n::normalize(code));
      schedule();
    }
  };
  connect(&language, &AppLanguageNotifier::changed, this, follow);
  // The signal only covers later changes, so the present value is applied once by hand. A refresh
  // that runs before the tray's init() ends without touching the icon or menu.
  follow(language.value());
}

} // namespace zarv
