#pragma once

// The free-subscription providers: the transport, the one catalog (flushed
// at creation and every 120 s), the sidebar's free-import hand-over and its
// test workflow.

#include "features/free_subscriptions/models/sidebar_free_import.h"
#include "features/free_subscriptions/providers/sidebar_free_import_workflow.h"

#include <functional>
#include <optional>

namespace zarv {

class AppContainer;
class FreeSubscriptionCatalog;
class ZarvFreeTransport;
template <typename T> class ValueNotifier;

struct FreeTransportProviderKey {
  using Type = const ZarvFreeTransport;
  static constexpr const char *name = "freeTransportProvider";
};
struct FreeSubscriptionsProviderKey {
  using Type = FreeSubscriptionCatalog;
  static constexpr const char *name = "freeSubscriptionsProvider";
};
struct SidebarFreeImportProviderKey {
  using Type = ValueNotifier<std::optional<SidebarFreeImportRequest>>;
  static constexpr const char *name = "sidebarFreeImportProvider";
};
struct SidebarFreeImportWorkflowProviderKey {
  using Type = SidebarFreeImportWorkflow;
  static constexpr const char *name = "sidebarFreeImportWorkflowProvider";
};

inline constexpr int kFreeOutboxFlushSeconds = 120;

// The workflow reaches the node store through `nodeAccess`, which the
// composition root builds from the node providers.
void registerFreeSubscriptionsProviders(
    AppContainer &container, std::function<SidebarFreeImportWorkflow::Functions(AppContainer &)> nodeAccess);

const ZarvFreeTransport &freeTransportProvider(AppContainer &container);
FreeSubscriptionCatalog &freeSubscriptionsProvider(AppContainer &container);
ValueNotifier<std::optional<SidebarFreeImportRequest>> &sidebarFreeImportProvider(AppContainer &container);
SidebarFreeImportWorkflow &sidebarFreeImportWorkflowProvider(AppContainer &container);

} // namespace zarv
