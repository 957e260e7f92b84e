/*
 * Wires the promotions repository into the container: registration stores a factory that passes in
 * the API client, the app storage and a loader for the list under the system's asset root, and the
 * accessor looks the repository up by the same key.
 */
#include "features/promotions/promotions_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/auth/auth_providers.h"
#include "features/promotions/services/promotion_repository.h"
#include "mihomo/mihomo_paths.h"

namespace zarv {

void registerPromotionsProviders(AppContainer &container) {
  container.registerProvider<PromotionRepositoryProviderKey>([](AppContainer &c) {
    return std::make_unique<PromotionRepository>(apiClientProvider(c), appStorageProvider(c),
                                                 PromotionRepository::assetLoader(MihomoPaths::system().assetRoot));
  });
}

PromotionRepository &promotionRepositoryProvider(AppContainer &container) {
  return container.get<PromotionRepositoryProviderKey>();
}

} // namespace zarv
