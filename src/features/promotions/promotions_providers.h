/*
 * Declares the container key that ties registration and lookup together; the forward declarations
 * suffice because only references are used.
 */
#pragma once

// The promotions page's repository.

namespace zarv {

class AppContainer;
class PromotionRepository;

struct PromotionRepositoryProviderKey {
  using Type = PromotionRepository;
  static constexpr const char *name = "promotionRepositoryProvider";
};

void registerPromotionsProviders(AppContainer &container);

PromotionRepository &promotionRepositoryProvider(AppContainer &container);

} // namespace zarv
